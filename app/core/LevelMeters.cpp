/*
 * Sets up the chain's eight TMMLevel meters and the file window's two from constant design tables,
 * and keeps the looks and scales the widgets draw from. The two connectors' refresh events drive
 * the averaged meters, which show an envelope computed from their peak meters' rings of block
 * peaks. The input meters' overflow events are counted and passed on through OnInputOverload.
 * ApplyChanges carries meter setup changes into the meters and looks. The destructor clears every
 * handler the constructor set, since each one captures this.
 */
#include "LevelMeters.h"

#include <algorithm>

namespace vantrel {

namespace {

// Every meter's sensitivity, every scale's foot and the design levelScaler all use this one value.
constexpr std::int32_t DesignSensitivity = -52; // dB
// ApplyChanges touches only these four meters for decay, sensitivity, spacing and colours, so the
// averaged meters keep their design values for those settings.
constexpr std::array<MeterId, 4> PeakMeters = {MMLevelInL, MMLevelInR, MMLevelOutL, MMLevelOutR};

struct MeterDesign {
    MeterLook look;
    std::int32_t peakDelay; // ticks, see TMMLevel
    std::int32_t peakSpeed;
    std::int32_t decay;
};

// Peak meters have yellow lower bars, black unlit top spots, spot spacing 1 and a two-spot peak
// marker; peak delay 40, peak speed 10, decay 7.
constexpr MeterDesign peakMeter(StoredColour top, std::int32_t point1, std::int32_t point2) {
    return {{StoredYellow, StoredYellow, top, StoredBlack, point1, point2, 1, 2}, 40, 10, 7};
}

// Averaged meters have white lower bars, no spot spacing and a one-spot peak marker; peak delay
// 20, peak speed 20, decay 10.
constexpr MeterDesign averagedMeter(StoredColour top, StoredColour inactiveTop, std::int32_t point1,
                                    std::int32_t point2) {
    return {{StoredWhite, StoredWhite, top, inactiveTop, point1, point2, 0, 1}, 20, 20, 10};
}

// The design table, in MeterId order.
constexpr std::array<MeterDesign, MeterCount> Design = {
    peakMeter(StoredRed, 90, 92),                    // MMLevelInL
    peakMeter(StoredRed, 92, 92),                    // MMLevelInR
    averagedMeter(StoredRed, StoredRed, 92, 92),     // MMLevel5
    averagedMeter(StoredRed, StoredRed, 92, 92),     // MMLevel6
    peakMeter(StoredYellow, 99, 99),                 // MMLevelOutL
    peakMeter(StoredYellow, 98, 99),                 // MMLevelOutR
    averagedMeter(StoredWhite, StoredBlack, 98, 99), // MMLevel4
    averagedMeter(StoredWhite, StoredBlack, 98, 99), // MMLevel3
};

// The file window's meters: money green, yellow from 81 %.
constexpr StoredColour StoredMoneyGreen = 0xc0dcc0;
// The meter setup never changes these values, because ApplyChanges reaches only levels_, looks_
// and scales_.
constexpr MeterDesign FileMeterDesign = {
    {StoredMoneyGreen, StoredYellow, StoredYellow, StoredBlack, 81, 82, 1, 2}, 40, 10, 7};

// Indexed by ScaleId, just as Design is indexed by MeterId.
constexpr std::array<ScaleLook, ScaleCount> ScaleDesign = {{
    {95, 95, DesignSensitivity}, // ScaleL
    {75, 82, DesignSensitivity}, // MMLevelScale1
    {98, 99, DesignSensitivity}, // MMLevelScale2
}};

// Ring positions 2 ... 58; the factors weigh rising and falling peaks.
constexpr std::int32_t FirstAveragedPosition = 2;
// The rising factor is above 1 and the falling factor below 1. AveragedEnvelope applies them as e
// = (e - x) * factor + x.
constexpr long double RisingFactor = 1.0094186827L;
constexpr long double FallingFactor = 0.99997L;

} // namespace

// ApplyChanges compares these values against the settings that are read later. Note that it writes
// decay + 2 to the meters, so a decay of 6 sets 8.
MeterSettings DesignMeterSettings() {
    MeterSettings design;
    design.overloadLevel = 2;
    design.levelScaler = DesignSensitivity;
    design.decay = 6;
    design.overloadPoint = 79;
    design.spacing = 1;
    design.peaks = 1;
    design.colourLow = StoredYellow;
    design.colourMid = StoredYellow;
    design.colourTop = StoredRed;
    return design;
}

// Once a positive peak has been seen, e stays negative and every later step takes the rising
// factor: the result weighs the later positions less.
std::int32_t AveragedEnvelope(const TMMLevel& source) {
    // Starting from 0, zero peaks take the falling factor and leave e at 0; the first non-zero
    // peak drives e below 0.
    float e = 0;
    const auto& peaks = source.BlockPeaks();
    // Runs in storage order from position 2 through RingEnd, skipping positions 0 and 1 and
    // ignoring where BlockPos stands.
    for (std::int32_t i = FirstAveragedPosition; i <= TMMLevel::RingEnd; ++i) {
        const float x = static_cast<float>(std::abs(peaks[static_cast<std::size_t>(i)]));
        const long double factor = x > e ? RisingFactor : FallingFactor;
        // With peaks of 10000: the first step gives (0 - 10000) * 1.0094186827 + 10000 ≈ -94.19,
        // and the second gives ≈ -189.26.
        e = static_cast<float>((static_cast<long double>(e) - x) * factor + x);
    }
    // The float-to-int conversion truncates toward zero.
    return static_cast<std::int32_t>(e);
}

// levels_ is filled in MeterId order, so applyDesign can pair Design[i] with levels_[i].
LevelMeters::LevelMeters(OnAirChain& chain)
    : chain_(chain), levels_{&chain.MMLevelInL, &chain.MMLevelInR,  &chain.MMLevel5,
                             &chain.MMLevel6,   &chain.MMLevelOutL, &chain.MMLevelOutR,
                             &chain.MMLevel4,   &chain.MMLevel3} {
    applyDesign();
    // Connector 1 refreshes the output averages and connector 2 the input averages.
    chain_.MMConnector1.OnTrigger = [this](TMMConnector*) {
        ShowOutputAverages();
    };
    chain_.MMConnector2.OnTrigger = [this](TMMConnector*) {
        ShowInputAverages();
    };
    // Only the two input meters report overloads. The flag tells the handler which channel
    // overloaded.
    for (const MeterId input : {MMLevelInL, MMLevelInR}) {
        const bool left = input == MMLevelInL;
        levels_[input]->OnGainOverflow = [this, left](TMMLevel*) {
            if (OnInputOverload)
                OnInputOverload(left);
        };
        // Only a PCM overflow counts as a clipped block; a gain overflow only fires the event.
        levels_[input]->OnPcmOverflow = [this, left](TMMLevel*) {
            ++held_.clippedBlocks;
            if (OnInputOverload)
                OnInputOverload(left);
        };
    }
}

LevelMeters::~LevelMeters() {
    chain_.MMConnector1.OnTrigger = nullptr;
    chain_.MMConnector2.OnTrigger = nullptr;
    for (const MeterId input : {MMLevelInL, MMLevelInR}) {
        levels_[input]->OnGainOverflow = nullptr;
        levels_[input]->OnPcmOverflow = nullptr;
    }
}

namespace {

void applyMeterDesign(TMMLevel& level, const MeterDesign& design) {
    level.SetDecayMode(dmStepUp);
    level.SetLogAmp(true);
    level.SetSensitivy(DesignSensitivity);
    level.SetDecay(design.decay);
    level.SetPeakDelay(design.peakDelay);
    level.SetPeakSpeed(design.peakSpeed);
}

} // namespace

// The file meters go through the same applyMeterDesign as the other meters; their scale changes
// colour at 81 % and 82 %.
void LevelMeters::applyDesign() {
    for (std::size_t i = 0; i < MeterCount; ++i) {
        applyMeterDesign(*levels_[i], Design[i]);
        looks_[i] = Design[i].look;
    }
    scales_ = ScaleDesign;
    for (const bool left : {true, false})
        applyMeterDesign(FileLevel(left), FileMeterDesign);
    fileLook_ = FileMeterDesign.look;
    fileScale_ = {81, 82, DesignSensitivity};
}

void LevelMeters::forPeakMeters(const std::function<void(MeterId)>& change) {
    for (const MeterId meter : PeakMeters)
        change(meter);
}

// Each setting is applied only when it differs. A new sensitivity moves ScaleL and MMLevelScale2
// but not MMLevelScale1, while a new overload point moves point2 on all eight looks and on ScaleL
// and MMLevelScale1 but not MMLevelScale2.
void LevelMeters::ApplyChanges(const MeterSettings& from, const MeterSettings& to) {
    if (to.decay != from.decay)
        forPeakMeters([&](MeterId m) { levels_[m]->SetDecay(to.decay + 2); });
    if (to.levelScaler != from.levelScaler) {
        forPeakMeters([&](MeterId m) { levels_[m]->SetSensitivy(to.levelScaler); });
        scales_[ScaleL].sensitivity = to.levelScaler;
        scales_[MMLevelScale2].sensitivity = to.levelScaler;
    }
    if (to.spacing != from.spacing)
        forPeakMeters([&](MeterId m) { looks_[m].spotSpace = to.spacing; });
    // The peak marker count goes to all eight looks, averaged meters included.
    if (to.peaks != from.peaks)
        for (MeterLook& look : looks_)
            look.numPeaks = to.peaks;
    if (to.overloadPoint != from.overloadPoint) {
        for (MeterLook& look : looks_)
            look.point2 = to.overloadPoint;
        scales_[ScaleL].point2 = to.overloadPoint;
        scales_[MMLevelScale1].point2 = to.overloadPoint;
    }
    if (to.colourLow != from.colourLow)
        forPeakMeters([&](MeterId m) { looks_[m].bar1 = to.colourLow; });
    if (to.colourMid != from.colourMid)
        forPeakMeters([&](MeterId m) { looks_[m].bar2 = to.colourMid; });
    if (to.colourTop != from.colourTop)
        forPeakMeters([&](MeterId m) { looks_[m].bar3 = to.colourTop; });
}

void LevelMeters::ShowOutputAverages() {
    // MMLevel4 follows the left output and MMLevel3 the right.
    showAverage(MMLevel4, MMLevelOutL);
    showAverage(MMLevel3, MMLevelOutR);
}

void LevelMeters::ShowInputAverages() {
    showAverage(MMLevel5, MMLevelInL);
    showAverage(MMLevel6, MMLevelInR);
    // Each input refresh also folds the newest block peaks into the held values.
    holdInputPeaks();
}

namespace {

// The block peak entered last: the ring position before BlockPos, wrapping from 1 to 58.
std::int32_t latestBlockPeak(const TMMLevel& level) {
    // With BlockPos 5 it reads position 4; with BlockPos 1 it wraps to RingEnd.
    const std::int32_t position = level.BlockPos() > 1 ? level.BlockPos() - 1 : TMMLevel::RingEnd;
    return level.BlockPeaks()[static_cast<std::size_t>(position)];
}

} // namespace

void LevelMeters::holdInputPeaks() {
    // Held values only grow; they go back to zero only through ResetHeldInput.
    held_.left = std::max(held_.left, latestBlockPeak(*levels_[MMLevelInL]));
    held_.right = std::max(held_.right, latestBlockPeak(*levels_[MMLevelInR]));
}

// A disabled meter ignores new values.
void LevelMeters::showAverage(MeterId target, MeterId source) {
    if (levels_[target]->GetEnabled())
        levels_[target]->UpdateLevel(AveragedEnvelope(*levels_[source]));
}

} // namespace vantrel
