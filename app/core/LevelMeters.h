// The program's level meters as the console shows them: the eight meters' display settings
// (bar colours, colour change points, spot spacing, peak markers) and the three scales', the
// data settings they start with, what each meter setup value changes, the averaged meters'
// envelope and the overload events; and the file window's two meters. The meters' data are the
// chain's TMMLevel objects; the widgets read the looks kept here.
//
// Main thread only.
#pragma once

#include "DefaultSettings.h"
#include "OnAirChain.h"

#include <array>
#include <cstdint>
#include <functional>

namespace vantrel {

// How one meter draws its bar.
struct MeterLook {
    StoredColour bar1 = StoredYellow;       // spots up to point1
    StoredColour bar2 = StoredYellow;       // spots up to point2
    StoredColour bar3 = StoredRed;          // spots above point2
    StoredColour inactiveTop = StoredBlack; // unlit spots above point2
    std::int32_t point1 = 90;               // % of the bar where colour 2 starts
    std::int32_t point2 = 92;               // % of the bar where colour 3 starts
    std::int32_t spotSpace = 1;             // pixels between spots
    std::int32_t numPeaks = 2;              // spots the held peak marker covers, 0 for none

    bool operator==(const MeterLook&) const = default;
};

// How one scale marks its meters' range.
struct ScaleLook {
    std::int32_t point1 = 95;       // % of the length where the marks' colour 2 starts
    std::int32_t point2 = 95;       // % where colour 3 starts
    std::int32_t sensitivity = -52; // dB at the foot of the scale
};

// The meters, in the order of the main window's table.
enum MeterId {
    MMLevelInL,
    MMLevelInR,
    MMLevel5,
    MMLevel6,
    MMLevelOutL,
    MMLevelOutR,
    MMLevel4,
    MMLevel3,
    MeterCount
};
enum ScaleId { ScaleL, MMLevelScale1, MMLevelScale2, ScaleCount };

// What the input has reached since the last reset: the largest block peaks (0 ... 32768) and the
// number of blocks that reached full scale.
struct HeldInputPeaks {
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int64_t clippedBlocks = 0;
};

// The meter setup dialog's own values before any settings file is read.
MeterSettings DesignMeterSettings();

// The averaged meters' envelope of a peak meter's ring of block peaks: a weighted sum of ring
// positions 2 ... 58 in storage order (constant peaks of 10000 give -7063; the meter shows the
// magnitude).
std::int32_t AveragedEnvelope(const TMMLevel& source);

class LevelMeters {
public:
    // Gives the chain's meters their design settings and takes over the connectors' refresh
    // events (the averaged meters follow their peak meters) and the input meters' overload
    // events. `chain` must outlive the meters.
    explicit LevelMeters(OnAirChain& chain);
    ~LevelMeters();
    LevelMeters(const LevelMeters&) = delete;
    LevelMeters& operator=(const LevelMeters&) = delete;

    TMMLevel& Level(MeterId meter) const { return *levels_[meter]; }
    const MeterLook& Look(MeterId meter) const { return looks_[meter]; }
    const ScaleLook& Scale(ScaleId scale) const { return scales_[scale]; }
    // The file window's two meters and their scale: green, turning yellow at the top. The meter
    // setup leaves them as they are.
    TMMLevel& FileLevel(bool left) const {
        return left ? chain_.MMLevelFileL : chain_.MMLevelFileR;
    }
    const MeterLook& FileLook() const { return fileLook_; }
    const ScaleLook& FileScale() const { return fileScale_; }

    // Runs the effect of every value of `to` that differs from `from`.
    void ApplyChanges(const MeterSettings& from, const MeterSettings& to);

    // The averaged meters of one side show the envelopes of their peak meters.
    void ShowOutputAverages();
    void ShowInputAverages();

    const HeldInputPeaks& HeldInput() const { return held_; }
    void ResetHeldInput() { held_ = {}; }

    // Fired when an input meter overloads: its bar goes beyond the meter, or a block reaches
    // full scale (true for the left channel).
    std::function<void(bool left)> OnInputOverload;

private:
    void applyDesign();
    void forPeakMeters(const std::function<void(MeterId)>& change);
    void showAverage(MeterId target, MeterId source);
    void holdInputPeaks();

    OnAirChain& chain_;
    std::array<TMMLevel*, MeterCount> levels_;
    std::array<MeterLook, MeterCount> looks_{};
    std::array<ScaleLook, ScaleCount> scales_{};
    MeterLook fileLook_;
    ScaleLook fileScale_;
    HeldInputPeaks held_;
};

} // namespace vantrel
