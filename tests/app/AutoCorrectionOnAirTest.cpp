// The automatic correction on air, on the virtual devices: a tilted noise played into the
// virtual cable comes out of the main window flatter; silence sends the faders home; the
// fallback chain, which plays no equalizer, leaves them alone.
#include "AppTestSupport.h"
#include "Spectrum.h"

#include <mutex>
#include <optional>

namespace vantrel::test {
namespace {

constexpr std::uint32_t Rate = 48000;
constexpr std::size_t SecondFrames = Rate;

// Serves pulls with the same stereo frames over and over.
class LoopSource : public TMMDSPComponent {
public:
    explicit LoopSource(std::vector<std::int16_t> frames) : frames_(std::move(frames)) {
        publishLinks(false, true);
    }
    void BufferLoad(PWaveHdr buffer, bool& more) override {
        auto* out = reinterpret_cast<std::int16_t*>(buffer->wh.lpData);
        const std::size_t samples = buffer->wh.dwBufferLength / 2;
        for (std::size_t i = 0; i < samples; ++i, next_ = (next_ + 1) % frames_.size())
            out[i] = frames_[next_];
        buffer->wh.dwBytesRecorded = static_cast<std::uint32_t>(samples * 2);
        more = true;
    }

private:
    const std::vector<std::int16_t> frames_;
    std::size_t next_ = 0; // sample; the playing thread's alone
};

// Keeps the left channel of what passes `component` (16-bit stereo), up to `capacity` frames.
class OutputTap {
public:
    OutputTap(TMMDSPComponent& component, std::size_t capacity) {
        left_.reserve(capacity);
        component.OnBufferReady = [this](TMMDSPComponent*, PWaveHdr buffer) {
            const auto* samples = reinterpret_cast<const std::int16_t*>(buffer->wh.lpData);
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0;
                 i < buffer->wh.dwBytesRecorded / 4 && left_.size() < left_.capacity(); ++i)
                left_.push_back(samples[2 * i]);
        };
    }
    std::size_t frames() const {
        std::lock_guard lock(mutex_);
        return left_.size();
    }
    // The per-bin level (dB) in each of the equalizer's bands of the frames from `from` on.
    std::vector<double> bandLevelsFrom(std::size_t from, std::size_t count) const {
        std::vector<std::int16_t> samples;
        {
            std::lock_guard lock(mutex_);
            samples.assign(left_.begin() + static_cast<std::ptrdiff_t>(from),
                           left_.begin() + static_cast<std::ptrdiff_t>(from + count));
        }
        std::vector<spectrum::Band> bands;
        for (const spectrum::LayoutBand& band : spectrum::defaultEqualizerLayout())
            bands.push_back({double(band.lower), double(band.upper)});
        return spectrum::bandLevelsDb(spectrum::channelOf(samples, 1, 0), Rate, bands, 8192,
                                      spectrum::BandPower::PerBin);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::int16_t> left_;
};

double standardDeviation(const std::vector<double>& values) {
    double mean = 0;
    for (const double value : values)
        mean += value / static_cast<double>(values.size());
    double sum = 0;
    for (const double value : values)
        sum += (value - mean) * (value - mean);
    return std::sqrt(sum / static_cast<double>(values.size()));
}

class AutoCorrectionOnAir : public ProgramWindowTest {
protected:
    static constexpr int ScanInterval = 200; // ms

    // The windows close (and the chain stops) before the fixture's members go.
    void TearDown() override { windows.reset(); }

    // Taps what the main window plays, from before it goes on air.
    OutputTap& tapThePlayedSignal() {
        return played.emplace(form().Chain().MMConnector3, 40 * SecondFrames);
    }

    void setBox(const char* name, bool ticked) {
        if (control<QCheckBox>(name)->isChecked() != ticked)
            click(control(name));
    }
    // Lets `scans` scans pass, with their detector ticks.
    void letScansPass(int scans) { QTest::qWait(scans * ScanInterval); }

    std::optional<OutputTap> played;
};

// The correction measures the equalized output before it steers: play starts the detector with
// the scan, and silence brings every fader back to 0.
TEST_F(AutoCorrectionOnAir, SilenceInTheCableSendsEveryFaderToZero) {
    useVirtualDevices("Virtual Cable", "Null Output");
    start();
    EXPECT_FALSE(control<QTimer>("TimerDetect")->isActive()) << "the sound setup is unconfirmed";
    form().SetScanInterval(ScanInterval);
    clickFader(2, 9);
    clickFader(30, -6);
    click(control("btn_play"));
    ASSERT_TRUE(form().Chain().IsOnAir());
    EXPECT_TRUE(control<QTimer>("TimerDetect")->isActive());
    EXPECT_TRUE(waitUntil([&] { return faderPositions() == std::vector<int>(EQBandCount, 0); }));
    EXPECT_EQ(form().ValueLabel(2)->text(), "0");
    EXPECT_TRUE(boxes.texts().empty());
}

// Mended: the fallback chain has no equalizer to steer; its spectrum detector would measure the
// uncorrected input and drive the faders to their ends.
TEST_F(AutoCorrectionOnAir, TheFallbackChainLeavesTheFadersAlone) {
    useVirtualDevices("Test Signal", "Virtual Cable");
    start();
    CableOutputInUse cable;
    ASSERT_TRUE(cable.held());
    form().SetScanInterval(ScanInterval);
    click(control("btn_eqFlat"));
    clickFader(18, 5);
    click(control("btn_play"));
    ASSERT_EQ(form().Chain().Shape(), ChainShape::Fallback);
    ASSERT_TRUE(control<QTimer>("TimScan")->isActive());
    letScansPass(5);
    std::vector<int> expected(EQBandCount, 0);
    expected[17] = 5;
    EXPECT_EQ(faderPositions(), expected);
}

// A noise rising 3 dB per octave, played into the virtual cable, goes through the main window;
// what it plays is measured in the equalizer's bands before and after the correction steered.
TEST_F(AutoCorrectionOnAir, ATiltedNoiseComesOutFlatter) {
    useVirtualDevices("Virtual Cable", "Null Output");
    start();
    setBox("cb_comp", false); // the equalizer alone shapes the sound
    setBox("cbAutoEQ", false);
    click(control("btn_eqFlat"));
    form().SetScanInterval(ScanInterval);
    OutputTap& played = tapThePlayedSignal();

    const std::vector<std::int16_t> noise =
        spectrum::toPcm16(spectrum::tiltedNoise(1 << 17, Rate, 3.0, 15, 0.05, 19));
    LoopSource source(spectrum::interleave({noise, noise}));
    const TWaveFormatEx format = stereo16(Rate);
    TMMWaveOut player;
    player.SetDeviceID(outputNamed("Virtual Cable"));
    player.SetBufferSize(8192);
    player.SetInput(&source);
    source.SetWaveFormat(&format);
    player.Start();
    click(control("btn_play"));
    ASSERT_TRUE(form().Chain().IsOnAir());

    ASSERT_TRUE(waitUntil([&] { return played.frames() >= 3 * SecondFrames; }));
    const std::vector<double> before = played.bandLevelsFrom(SecondFrames, 2 * SecondFrames);
    setBox("cbAutoEQ", true);
    letScansPass(15);
    const std::size_t settled = played.frames();
    const std::vector<int> faders = faderPositions();
    ASSERT_TRUE(waitUntil([&] { return played.frames() >= settled + 3 * SecondFrames; }));
    const std::vector<double> after =
        played.bandLevelsFrom(settled + SecondFrames, 2 * SecondFrames);
    player.Close();

    const double spreadBefore = standardDeviation(before);
    const double spreadAfter = standardDeviation(after);
    std::string positions;
    for (const int fader : faders)
        positions += std::to_string(fader) + ' ';
    RecordProperty("spread_before_db", std::to_string(spreadBefore));
    RecordProperty("spread_after_db", std::to_string(spreadAfter));
    RecordProperty("faders", positions);
    EXPECT_GT(faders.front(), 0) << "the quiet low bands are raised";
    EXPECT_LT(faders.back(), faders.front()) << "the loud high bands less";
    EXPECT_LT(spreadAfter, spreadBefore - 1.0);
    EXPECT_TRUE(boxes.texts().empty());
}

} // namespace
} // namespace vantrel::test
