// The automatic correction: how it counts the detector's peaks, how a scan steers the bands, and
// the same through the real window's timers with a spectrum put into its spectrum detector.
#include "AutoCorrection.h"

#include "AppTestSupport.h"

#include <cmath>
#include <numbers>
#include <optional>

namespace vantrel::test {
namespace {

template <typename T> using PerBand = std::array<T, EQBandCount>;

// `value` for the bands first ... last of a per-band table.
template <typename T> struct Bands {
    int first;
    int last;
    T value;
};

// A per-band table: `rest` everywhere but in `ranges`.
template <typename T> PerBand<T> perBand(T rest, std::initializer_list<Bands<T>> ranges) {
    PerBand<T> table;
    table.fill(rest);
    for (const Bands<T>& range : ranges)
        for (int band = range.first; band <= range.last; ++band)
            table[static_cast<std::size_t>(band - 1)] = range.value;
    return table;
}

// The peak that counts `db` whole decibels: half a decibel below, clear of the rounding.
std::int32_t peakOf(int db) {
    return static_cast<std::int32_t>(std::lround(32768 * std::pow(10.0, (db - 0.5) / 20)));
}

BandPeaks peaksOf(const PerBand<std::optional<int>>& levels) {
    BandPeaks peaks{};
    for (std::size_t band = 0; band < EQBandCount; ++band)
        peaks[band] = levels[band] ? peakOf(*levels[band]) : 0;
    return peaks;
}

std::vector<int> asVector(const BandPositions& positions) {
    return {positions.begin(), positions.end()};
}

// --- Counting and steering ------------------------------------------------------------------

TEST(AutoCorrection, CountsPeaksInWholeDecibelsRoundedToHundredthsFirst) {
    struct Case {
        std::int32_t peak;
        int level;
    };
    for (const Case c :
         {Case{0, -99}, Case{1, -90}, Case{16384, -6}, Case{3279, -19}, // -19.994
          Case{3278, -20},                                              // -19.997 rounds to -20.00
          Case{10369, -9},                                              // -9.994
          Case{10368, -10},                                             // -9.995 rounds to -10.00
          Case{31656, 0},                                               // -0.30
          Case{32767, 0}, Case{32768, 0}, Case{41720, 0}}) // a full-scale square wave's fundamental
        EXPECT_EQ(PeakLevel(c.peak), c.level) << c.peak;
}

TEST(AutoCorrection, SilenceSendsEveryBandToZero) {
    AutoCorrection correction;
    correction.Detect(BandPeaks{});
    const std::optional<BandPositions> positions = correction.Scan();
    ASSERT_TRUE(positions);
    EXPECT_EQ(asVector(*positions), std::vector<int>(EQBandCount, 0));
    EXPECT_EQ(correction.Average(), -99);
    EXPECT_EQ(correction.BandMaximum(1), -99) << "the low bands' -117 stays below the start";
}

// A band moves a fraction of its distance to the average, truncated toward zero: the fraction
// is a fifth in bands 1-7 and 25-28, a sixth in bands 8-24 and a twelfth in bands 29-31; the low
// bands 1-9 count 18 dB quieter than measured.
TEST(AutoCorrection, BandsMoveAFractionOfTheirDistanceToTheAverage) {
    struct Case {
        const char* what;
        PerBand<std::optional<int>> measured;
        int average;
        PerBand<int> positions;
    };
    const Case cases[] = {
        {"-70 and -40 against -52; -13 in sixths gives -2",
         perBand<std::optional<int>>(-46, {{1, 9, -52}, {12, 12, -40}, {14, 14, -39}}), -52,
         perBand(-1, {{1, 9, 3}, {12, 12, -2}, {14, 14, -2}, {29, 31, 0}})},
        {"a distance of 11 tells fifths, sixths and twelfths apart",
         perBand<std::optional<int>>(-40, {{1, 9, -22}, {10, 24, -19}}), -29,
         perBand(2, {{8, 9, 1}, {10, 24, -1}, {29, 31, 0}})},
        {"quiet bands are raised as far as their fraction says",
         perBand<std::optional<int>>(std::nullopt, {{2, 31, -25}}), -32,
         perBand(-1, {{1, 1, 13}, {2, 7, 2}, {8, 9, 1}, {29, 31, 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutoCorrection correction;
        correction.Detect(peaksOf(c.measured));
        const std::optional<BandPositions> positions = correction.Scan();
        ASSERT_TRUE(positions);
        EXPECT_EQ(correction.Average(), c.average);
        EXPECT_EQ(asVector(*positions), asVector(c.positions));
    }
}

// Each scan counts the loudest peak of the detector ticks since the last one; the bands' maxima
// only rise, so a quieter spectrum later moves nothing.
TEST(AutoCorrection, ScansKeepEachBandsLoudestLevelUntilReset) {
    const BandPeaks quiet = peaksOf(perBand<std::optional<int>>(-50, {}));
    const BandPeaks loud = peaksOf(perBand<std::optional<int>>(-50, {{18, 18, -20}}));
    AutoCorrection correction;
    correction.Detect(quiet);
    correction.Detect(loud);
    correction.Detect(quiet);
    const std::optional<BandPositions> first = correction.Scan();
    ASSERT_TRUE(first);
    EXPECT_EQ(correction.BandMaximum(18), -20);
    EXPECT_EQ(correction.Average(), -54);
    EXPECT_EQ((*first)[17], -5);

    correction.Detect(quiet);
    EXPECT_EQ(correction.Scan(), first) << "the maximum stays";
    EXPECT_EQ(correction.BandMaximum(18), -20);

    correction.Reset();
    EXPECT_EQ(correction.BandMaximum(18), AutoCorrection::NoMaximum);
    EXPECT_EQ(correction.Average(), 0);
}

// Mended: a scan converts only what the detector measured since the last scan; without a new
// measurement (the detector stopped, or the correction just reset) the faders stay.
TEST(AutoCorrection, AScanWithoutANewMeasurementMovesNothing) {
    AutoCorrection correction;
    EXPECT_FALSE(correction.Scan()) << "nothing measured yet";
    correction.Detect(peaksOf(perBand<std::optional<int>>(-40, {{5, 5, -10}})));
    ASSERT_TRUE(correction.Scan());
    const int average = correction.Average();
    EXPECT_FALSE(correction.Scan());
    EXPECT_FALSE(correction.Scan());
    EXPECT_EQ(correction.Average(), average);
    correction.Detect(BandPeaks{});
    correction.Reset();
    EXPECT_FALSE(correction.Scan()) << "a reset forgets the measurement too";
}

// Mended: a band at or above full scale (a clipped programme's fundamental reads above it)
// counts as 0 dB, and the scan steers every band as usual.
TEST(AutoCorrection, ABandAtOrAboveFullScaleCountsAsZeroDecibels) {
    for (const std::int32_t peak : {32768, 41720}) {
        SCOPED_TRACE(peak);
        BandPeaks peaks = peaksOf(perBand<std::optional<int>>(-31, {{1, 9, -13}}));
        peaks[14] = peak;
        AutoCorrection correction;
        correction.Detect(peaks);
        const std::optional<BandPositions> positions = correction.Scan();
        ASSERT_TRUE(positions);
        EXPECT_EQ(correction.BandMaximum(15), 0);
        EXPECT_EQ(correction.Average(), -30); // (30 * -31 + 0) / 31
        EXPECT_EQ((*positions)[14], -5);
        EXPECT_EQ((*positions)[20], 0);
        EXPECT_EQ(correction.BandMaximum(31), -31) << "the bands above it are counted too";
    }
}

// --- Through the window's timers ------------------------------------------------------------

constexpr std::uint32_t Rate = 48000;

// The main window with the correction's timers running fast, its spectrum detector behind the
// equalizer as on air, and a way to make that detector measure a spectrum of our choosing.
class AutoCorrectionWindow : public ProgramWindowTest {
protected:
    static constexpr int ScanInterval = 60;   // ms
    static constexpr int DetectInterval = 40; // ms

    void SetUp() override {
        useVirtualDevices();
        start();
        OnAirChain& chain = form().Chain();
        chain.AssembleDuplexChain();
        chain.PeakDetect.SetOutput(nullptr); // what it measures goes no further
        const TWaveFormatEx format = stereo16(Rate);
        chain.PeakDetect.SetWaveFormat(&format);
        click(control("btn_eqFlat"));
        form().SetScanInterval(ScanInterval);
        detectTimer()->setInterval(DetectInterval);
        detectTimer()->start();
        scanTimer()->start();
    }

    QTimer* scanTimer() const { return control<QTimer>("TimScan"); }
    QTimer* detectTimer() const { return control<QTimer>("TimerDetect"); }

    // The spectrum detector measures one buffer of sines, one at the bin of each band's centre
    // with the peak that counts `levels` dB (none in a silent band).
    void measure(const PerBand<std::optional<int>>& levels) {
        TMMPeakDetect& detector = form().Chain().PeakDetect;
        const auto frames = static_cast<std::size_t>(detector.GetFFTLength());
        std::vector<double> sum(frames, 0.0);
        for (int band = 1; band <= EQBandCount; ++band) {
            const std::optional<int> level = levels[static_cast<std::size_t>(band - 1)];
            if (!level)
                continue;
            const auto bin = detector.FrequencyToIndex(
                static_cast<float>(form().BandLayout().centre[static_cast<std::size_t>(band - 1)]));
            const double phase = std::numbers::pi * band * band / EQBandCount; // a low crest
            for (std::size_t i = 0; i < frames; ++i)
                sum[i] +=
                    peakOf(*level) * std::cos(2 * std::numbers::pi * bin * static_cast<double>(i) /
                                                  static_cast<double>(frames) +
                                              phase);
        }
        std::vector<std::int16_t> samples;
        for (const double value : sum) {
            ASSERT_LT(std::abs(value), 32767) << "the test spectrum clips";
            const auto sample = static_cast<std::int16_t>(std::lround(value));
            samples.insert(samples.end(), {sample, sample});
        }
        PWaveHdr buffer = allocateBuffer(static_cast<std::uint32_t>(samples.size() * 2));
        std::memcpy(buffer->wh.lpData, samples.data(), samples.size() * 2);
        buffer->wh.dwBytesRecorded = static_cast<std::uint32_t>(samples.size() * 2);
        detector.BufferReady(buffer);
        freeBuffer(buffer);
    }

    // Several scans with a detector tick before each.
    void letScansPass() { QTest::qWait(5 * (ScanInterval + DetectInterval)); }

    bool fadersAt(const PerBand<int>& positions) const {
        return faderPositions() == std::vector<int>(positions.begin(), positions.end());
    }
    // Every value label and every band shows its fader's position.
    void expectLabelsAndBandsFollowTheFaders() {
        for (int band = 1; band <= EQBandCount; ++band) {
            const int position = form().Slider(band)->value();
            EXPECT_EQ(form().ValueLabel(band)->text(), QString::number(position)) << band;
            EXPECT_FLOAT_EQ(form().Chain().EQStereo.Filters().Band(band - 1)->GetGain(),
                            static_cast<float>(position))
                << band;
        }
    }
};

// The faders clamp what the scan asks for to -12 ... 12 dB.
TEST_F(AutoCorrectionWindow, TheScanSetsEveryFaderItsLabelAndItsBand) {
    struct Case {
        const char* what;
        PerBand<std::optional<int>> measured;
        PerBand<int> faders;
    };
    const Case cases[] = {
        {"-70 and -40 against -52; -13 in sixths gives -2",
         perBand<std::optional<int>>(-46, {{1, 9, -52}, {12, 12, -40}, {14, 14, -39}}),
         perBand(-1, {{1, 9, 3}, {12, 12, -2}, {14, 14, -2}, {29, 31, 0}})},
        {"a silent band asks for 13 and gets 12",
         perBand<std::optional<int>>(std::nullopt, {{2, 31, -25}}),
         perBand(-1, {{1, 1, 12}, {2, 7, 2}, {8, 9, 1}, {29, 31, 0}})},
        {"a lone loud band asks for -14 and gets -12",
         perBand<std::optional<int>>(std::nullopt, {{20, 20, -10}}), perBand(0, {{20, 20, -12}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        click(control("btn_eqFlat"));
        measure(c.measured);
        EXPECT_TRUE(waitUntil([&] { return fadersAt(c.faders); }));
        expectLabelsAndBandsFollowTheFaders();
    }
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(AutoCorrectionWindow, SilenceSendsEveryFaderToZero) {
    clickFader(3, 9);
    clickFader(20, -6);
    measure(perBand<std::optional<int>>(std::nullopt, {}));
    EXPECT_TRUE(waitUntil([&] { return fadersAt(perBand(0, {})); }));
    expectLabelsAndBandsFollowTheFaders();
}

// Unticked, neither tick does anything; ticked again, the correction goes on from the maxima it
// kept.
TEST_F(AutoCorrectionWindow, UntickingAutoCorrectFreezesTheFaders) {
    measure(perBand<std::optional<int>>(-46, {{1, 9, -52}, {12, 12, -40}, {14, 14, -39}}));
    ASSERT_TRUE(waitUntil([&] { return form().Slider(12)->value() == -2; }));
    const std::vector<int> corrected = faderPositions();

    click(control("cbAutoEQ"));
    measure(perBand<std::optional<int>>(std::nullopt, {{20, 20, -10}}));
    letScansPass();
    EXPECT_EQ(faderPositions(), corrected);

    click(control("cbAutoEQ"));
    // Band 20's new maximum -10 lifts the average from -52 to -51; the other bands keep theirs.
    EXPECT_TRUE(waitUntil([&] {
        return fadersAt(
            perBand(0, {{1, 9, 3}, {12, 12, -1}, {14, 14, -2}, {20, 20, -6}, {25, 28, -1}}));
    }));
}

// Mended: with the detector stopped (as the file window leaves it), the scan finds nothing new
// and leaves a fader where the user put it.
TEST_F(AutoCorrectionWindow, WithoutTheDetectorTheScanMovesNothing) {
    measure(perBand<std::optional<int>>(-46, {{12, 12, -40}}));
    ASSERT_TRUE(waitUntil([&] { return form().Slider(12)->value() == -1; }));
    detectTimer()->stop();
    clickFader(12, 7);
    letScansPass();
    EXPECT_EQ(form().Slider(12)->value(), 7);
    EXPECT_TRUE(scanTimer()->isActive());
}

} // namespace
} // namespace vantrel::test
