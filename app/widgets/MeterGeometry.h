// Where a level meter's spots lie along its height, shared by the meter and the scales beside
// it so that a scale's marks line up with the bars. Spots are counted from the foot; a little
// room at both ends leaves the scale's end labels whole, and the room left over lies above the
// top spot.
#pragma once

#include <algorithm>

namespace vantrel {

struct MeterGeometry {
    static constexpr int SpotHeight = 3; // pixels
    static constexpr int EndRoom = 7;    // pixels above and below the spots

    int height;    // of the meter, pixels
    int spotSpace; // pixels between spots

    int pitch() const { return SpotHeight + spotSpace; }
    int foot() const { return height - EndRoom; }
    int spots() const { return std::max(1, (height - 2 * EndRoom + spotSpace) / pitch()); }
    // The y of the top edge of spot `index` (0 at the foot).
    int spotTop(int index) const { return foot() - (index + 1) * pitch() + spotSpace; }
    // The y where a bar of `fraction` of the meter's length ends.
    double yFor(double fraction) const {
        return foot() - fraction * spots() * pitch() + spotSpace / 2.0;
    }
};

} // namespace vantrel
