// Where a fader's values lie along its height, shared by the fader and the scales beside it so
// that a scale's marks line up with the fader caps.
#pragma once

#include <algorithm>

namespace vantrel {

struct FaderGeometry {
    static constexpr int CapHeight = 14; // pixels
    static constexpr int Margin = CapHeight / 2 + 2;

    int height;  // of the control, pixels
    int minimum; // value at the bottom
    int maximum; // value at the top

    int top() const { return Margin; }
    int bottom() const { return height - 1 - Margin; }
    // The y of the centre of the cap at `value`.
    int yFor(int value) const {
        if (maximum == minimum)
            return bottom();
        return top() + (maximum - value) * (bottom() - top()) / (maximum - minimum);
    }
    // The value whose cap centre lies nearest to `y`.
    int valueAt(int y) const {
        const int travel = std::max(1, bottom() - top());
        const int steps = maximum - minimum;
        const int fromTop = std::clamp(y - top(), 0, travel);
        return maximum - (fromTop * steps + travel / 2) / travel;
    }
};

} // namespace vantrel
