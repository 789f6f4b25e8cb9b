#include "MMEQ.h"

#include "EqualizerHarness.h"
#include "SampleSource.h"
#include "Spectrum.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

using namespace test;

// --- Response --------------------------------------------------------------------------------

constexpr double TonesAmplitude = 0.008; // each of up to 61 tones: room for +12 dB
// Long enough for the longest kernel to settle (a third of a second) and then some.
constexpr double SettleSeconds = 0.4;

double centreOf(std::size_t band) {
    const auto& layout = spectrum::defaultEqualizerLayout();
    return std::sqrt(static_cast<double>(layout[band].lower) * layout[band].upper);
}

// Stereo frames of the sum of sines at `frequencies` (phases spread to keep the peak low), the
// right channel a quarter period behind the left. Each sine turns by complex multiplication.
Samples tones(const std::vector<double>& frequencies, std::uint32_t rate, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<spectrum::Signal> channels(2, spectrum::Signal(frames, 0.0));
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        const std::complex<double> step =
            std::polar(1.0, 2 * std::numbers::pi * frequencies[i] / rate);
        std::complex<double> phasor = std::polar(TonesAmplitude, static_cast<double>(i * i));
        for (std::size_t n = 0; n < frames; ++n, phasor *= step) {
            channels[0][n] += phasor.imag();
            channels[1][n] -= phasor.real();
        }
    }
    return spectrum::interleave({spectrum::toPcm16(channels[0]), spectrum::toPcm16(channels[1])});
}

// The change (dB) the equalizer makes to each of `frequencies`, measured on both channels
// together once its kernel has settled, over `windowSeconds`; the largest deviation from
// `expectedDb` comes first in the pair, its frequency second.
std::pair<double, double> worstToneDeviation(OpenEqualizer& open, std::uint32_t rate,
                                             const std::vector<double>& frequencies,
                                             double windowSeconds, double expectedDb) {
    const Samples in = tones(frequencies, rate, SettleSeconds + windowSeconds);
    const Samples out = open.push(in);
    const auto settled = static_cast<std::ptrdiff_t>(SettleSeconds * rate);
    std::pair<double, double> worst{0.0, 0.0};
    for (std::size_t c = 0; c < 2; ++c) {
        spectrum::Signal before = spectrum::channelOf(in, 2, c);
        spectrum::Signal after = spectrum::channelOf(out, 2, c);
        before.erase(before.begin(), before.begin() + settled);
        after.erase(after.begin(), after.begin() + settled);
        for (const double f : frequencies) {
            const double change = 20 * std::log10(spectrum::toneAmplitude(after, f, rate) /
                                                  spectrum::toneAmplitude(before, f, rate));
            if (std::abs(change - expectedDb) > std::abs(worst.first))
                worst = {change - expectedDb, f};
        }
    }
    return worst;
}

// One band at +12 or -12 dB, the others at 0: a tone at its centre changes by the gain within
// 1 dB, tones two bands away by less than 3 dB; for every band below half the sample rate.
TEST(EqualizerResponse, EveryBandAloneReachesItsGainAtItsCentreAndSparesBandsTwoAway) {
    for (const std::uint32_t rate : {22050u, 44100u, 48000u, 96000u}) {
        OpenEqualizer open(2, rate);
        open.addLayoutBands(std::vector<float>(31, 0.0f));
        std::string worstCentre = "0", worstAway = "0";
        double worstCentreDb = 0, worstAwayDb = 0;
        for (std::size_t band = 0; band < 31 && centreOf(band) < rate / 2.0; ++band) {
            std::vector<double> away;
            for (const std::size_t other : {band - 2, band + 2})
                if (other < 31 && centreOf(other) < rate / 2.0)
                    away.push_back(centreOf(other));
            for (const float gain : {12.0f, -12.0f}) {
                const std::string what = "band " + std::to_string(band + 1) + " at " +
                                         std::to_string(static_cast<int>(gain)) + " dB";
                open.eq.Filters().Band(static_cast<int>(band))->SetValue(2, gain);
                const double centre =
                    worstToneDeviation(open, rate, {centreOf(band)}, 0.3, gain).first;
                EXPECT_LE(std::abs(centre), 1.0) << rate << " Hz: " << what;
                if (std::abs(centre) > std::abs(worstCentreDb)) {
                    worstCentreDb = centre;
                    worstCentre = std::to_string(centre) + " dB, " + what;
                }
                if (!away.empty()) {
                    const auto aside = worstToneDeviation(open, rate, away, 0.3, 0.0);
                    EXPECT_LT(std::abs(aside.first), 3.0)
                        << rate << " Hz: " << what << ", " << aside.second << " Hz";
                    if (std::abs(aside.first) > std::abs(worstAwayDb)) {
                        worstAwayDb = aside.first;
                        worstAway = std::to_string(aside.first) + " dB, " + what;
                    }
                }
                open.eq.Filters().Band(static_cast<int>(band))->SetValue(2, 0);
            }
        }
        RecordProperty("centre_error_" + std::to_string(rate), worstCentre);
        RecordProperty("two_away_" + std::to_string(rate), worstAway);
    }
}

// Every band at one gain: tones at every band centre and halfway between (in octaves) change
// by that gain; at 0 dB within 0.1 dB, otherwise within 1 dB (no comb between the bands).
TEST(EqualizerResponse, AllBandsAtOneGainBlendIntoThatGainFromTheFirstCentreToTheLast) {
    std::vector<double> frequencies;
    for (std::size_t band = 0; band < 31; ++band) {
        frequencies.push_back(centreOf(band));
        if (band < 30)
            frequencies.push_back(std::sqrt(centreOf(band) * centreOf(band + 1)));
    }
    for (const std::uint32_t rate : {44100u, 48000u}) {
        for (const float gain : {0.0f, -12.0f, 6.0f, 12.0f}) {
            OpenEqualizer open(2, rate);
            open.addLayoutBands(std::vector<float>(31, gain));
            const auto worst = worstToneDeviation(open, rate, frequencies, 1.2, gain);
            EXPECT_LE(std::abs(worst.first), gain == 0 ? 0.1 : 1.0)
                << rate << " Hz, all at " << gain << " dB: " << worst.first << " dB off at "
                << worst.second << " Hz";
            RecordProperty(
                "all_at_" + std::to_string(static_cast<int>(gain)) + "_" + std::to_string(rate),
                std::to_string(worst.first) + " dB at " + std::to_string(worst.second) + " Hz");
        }
    }
}

// All bands at 0 dB: the output is the input, GetLatencyFrames() later, to within 2 steps, at
// either latency.
TEST(EqualizerResponse, FlatBandsNullAgainstTheDelayedInput) {
    for (const bool lowLatency : {false, true}) {
        for (const std::uint32_t rate : {22050u, 44100u, 48000u, 96000u}) {
            OpenEqualizer open(2, rate, lowLatency);
            open.addLayoutBands(std::vector<float>(31, 0.0f));
            const Samples in = stereoPinkNoise(rate);
            const Samples out = open.push(in, lowLatency ? 512 : 4000);
            const auto delay = static_cast<std::size_t>(2 * open.eq.GetLatencyFrames());
            int worst = 0;
            for (std::size_t i = 0; i + delay < in.size(); ++i)
                worst = std::max(worst, std::abs(out[i + delay] - in[i]));
            EXPECT_LE(worst, 2) << rate << " Hz" << (lowLatency ? ", low latency" : "");
            RecordProperty(std::string(lowLatency ? "low_latency_" : "") + "null_lsb_" +
                               std::to_string(rate),
                           worst);
        }
    }
}

// An impulse comes out with its peak exactly the reported latency later, flat or shaped, at
// either latency.
TEST(EqualizerResponse, ImpulsePeakSitsAtTheReportedLatency) {
    std::vector<float> preset, bass(31, 0.0f), treble(31, 0.0f);
    for (int band = 0; band < 31; ++band)
        preset.push_back(static_cast<float>((band * 7) % 25 - 12));
    std::fill(bass.begin(), bass.begin() + 6, 12.0f);
    std::fill(treble.end() - 6, treble.end(), 12.0f);
    for (const bool lowLatency : {false, true}) {
        for (const std::vector<float>& gains :
             {std::vector<float>(31, 0.0f), preset, bass, treble}) {
            OpenEqualizer open(2, Rate, lowLatency);
            open.addLayoutBands(gains);
            Samples impulse(2 * Rate / 2, 0);
            impulse[0] = impulse[1] = 8000;
            const Samples out = open.push(impulse);
            const auto peak = std::max_element(
                out.begin(), out.end(), [](int a, int b) { return std::abs(a) < std::abs(b); });
            EXPECT_EQ((peak - out.begin()) / 2, open.eq.GetLatencyFrames())
                << "gains from " << gains.front() << " to " << gains.back()
                << (lowLatency ? ", low latency" : "");
        }
    }
    EXPECT_EQ(OpenEqualizer(2, Rate, true).eq.GetLatencyFrames(), EqualizerLowLatencyFrames);
}

// A shaped curve through the short delay is the same curve: once the curve has faded in from
// flat, the output equals the whole block's output moved earlier by the difference in delay, to
// within rounding.
TEST(EqualizerResponse, LowLatencyGivesTheSameOutputEarlier) {
    std::vector<float> gains;
    for (int band = 0; band < 31; ++band)
        gains.push_back(static_cast<float>((band * 7) % 25 - 12));
    const Samples in = stereoPinkNoise(Rate);
    Samples outputs[2];
    std::int32_t delays[2];
    for (const bool lowLatency : {false, true}) {
        OpenEqualizer open(2, Rate, lowLatency);
        open.addLayoutBands(gains);
        outputs[lowLatency] = open.push(in, 512);
        delays[lowLatency] = open.eq.GetLatencyFrames();
    }
    const auto earlier = static_cast<std::size_t>(2 * (delays[false] - delays[true]));
    const std::size_t settled = 2 * 2 * 4096; // past the curve's fade-in from flat, stereo
    int worst = 0;
    for (std::size_t i = settled; i + earlier < in.size(); ++i)
        worst = std::max(worst, std::abs(outputs[true][i] - outputs[false][i + earlier]));
    EXPECT_LE(worst, 2);
}

// The latency is chosen while the filter rests: it cannot change under a running stream.
TEST(EqualizerProperties, LowLatencyChangesOnlyWhileTheFilterRests) {
    TMMEqualizer eq;
    eq.SetLowLatency(true);
    EXPECT_EQ(eq.GetLatencyFrames(), EqualizerLowLatencyFrames);
    const TWaveFormatEx format = pcm(16, 2);
    eq.SetWaveFormat(&format);
    eq.NotifyOpened();
    EXPECT_THROW(eq.SetLowLatency(false), EMMEqualizerError);
    EXPECT_TRUE(eq.GetLowLatency());
    eq.NotifyClosed();
    eq.SetLowLatency(false);
    EXPECT_EQ(eq.GetLatencyFrames(), FFTFilterLatencyFrames);
    eq.SetEnabled(false);
    EXPECT_EQ(eq.GetLatencyFrames(), 0);
}

// A slider moved a step per buffer while a tone plays at its band's centre: the output stays a
// sine whose level glides, with no step in it (a step would leave the sine's recurrence
// y[n+1] = 2 cos(w) y[n] - y[n-1] by about its size), and the level of the last position holds
// from one block after the latency on.
TEST(EqualizerSliders, AMovingSliderGlidesWithoutClicksAndArrivesWithinOneBlock) {
    constexpr std::uint32_t rate = 48000;
    constexpr std::size_t band = 17; // 1002 Hz
    constexpr int buffer = 256;
    OpenEqualizer open(2, rate);
    open.addLayoutBands(std::vector<float>(31, 0.0f));
    const double frequency = centreOf(band);
    const Samples in =
        spectrum::interleave({spectrum::toPcm16(spectrum::sine(rate, frequency, rate, 0.15)),
                              spectrum::toPcm16(spectrum::sine(rate, frequency, rate, 0.15))});
    const std::vector<float> positions = {1, 2, 3, 4,  5,  6,  7,   8,  9,  10, 11, 12, 9,
                                          6, 3, 0, -3, -6, -9, -12, -8, -4, 0,  4,  6};
    Samples out = in;
    const std::size_t frames = rate / buffer * buffer;
    const std::size_t firstMove = rate / 4;
    std::size_t lastMove = 0;
    for (std::size_t frame = 0, step = 0; frame < frames; frame += buffer) {
        if (frame >= firstMove && step < positions.size()) {
            open.eq.Filters().Band(static_cast<int>(band))->SetValue(2, positions[step++]);
            lastMove = frame;
        }
        PWaveHdr header = allocateBuffer(4 * buffer);
        std::memcpy(header->wh.lpData, out.data() + 2 * frame, 4 * buffer);
        header->wh.dwBytesRecorded = 4 * buffer;
        open.eq.BufferReady(header);
        std::memcpy(out.data() + 2 * frame, header->wh.lpData, 4 * buffer);
        freeBuffer(header);
    }
    const double feedback = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double worstStep = 0;
    for (std::size_t n = rate / 8; n + 1 < frames; ++n)
        worstStep = std::max(worstStep,
                             std::abs(out[2 * (n + 1)] - feedback * out[2 * n] + out[2 * (n - 1)]));
    EXPECT_LT(worstStep, 30.0) << "largest departure from a sine, in 16-bit steps";

    const std::size_t arrived =
        lastMove + static_cast<std::size_t>(open.eq.GetLatencyFrames() + FFTFilterBlockFrames);
    spectrum::Signal before = spectrum::channelOf(in, 2, 0);
    spectrum::Signal after = spectrum::channelOf(out, 2, 0);
    before.erase(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(arrived));
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(arrived));
    before.resize(frames - arrived);
    after.resize(frames - arrived);
    EXPECT_NEAR(20 * std::log10(spectrum::toneAmplitude(after, frequency, rate) /
                                spectrum::toneAmplitude(before, frequency, rate)),
                positions.back(), 0.5);
}

// A disabled band holds its centre at 0 dB amid bands at +12 dB; enabled again it counts.
TEST(EqualizerResponse, ADisabledBandHoldsItsCentreAtZeroDecibels) {
    OpenEqualizer open;
    open.addLayoutBands(std::vector<float>(31, 12.0f));
    TMMEQFilter& band = *open.eq.Filters().Band(15);
    band.SetEnabled(false);
    EXPECT_LE(std::abs(worstToneDeviation(open, Rate, {centreOf(15)}, 0.2, 0.0).first), 1.0);
    EXPECT_LE(std::abs(worstToneDeviation(open, Rate, {centreOf(12)}, 0.2, 12.0).first), 1.0);
    band.SetEnabled(true);
    EXPECT_LE(std::abs(worstToneDeviation(open, Rate, {centreOf(15)}, 0.2, 12.0).first), 1.0);
}

// --- Passing through -------------------------------------------------------------------------

TEST(EqualizerPassing, DisabledPassesBitExactAndEnabledFiltersOnPushAndPull) {
    OpenEqualizer open;
    open.eq.Filters().Add(new TMMEQFilter(100, 5000, 12));
    open.eq.SetEnabled(false);
    const Samples in = stereoPinkNoise(20000);
    EXPECT_EQ(open.push(in, 4000), in);

    // The pull path, from a source upstream.
    const Samples block(in.begin(), in.begin() + 2048);
    test::SampleSource source(block);
    const TWaveFormatEx stereo = pcm(16, 2);
    source.SetWaveFormat(&stereo);
    source.SetOutput(&open.eq);
    PWaveHdr buffer = allocateBuffer(4096);
    bool more = false;
    open.eq.BufferLoad(buffer, more);
    EXPECT_EQ(std::memcmp(buffer->wh.lpData, block.data(), 4096), 0);

    // Enabled again, the pull path filters as the push path does.
    open.eq.SetEnabled(true);
    open.eq.BufferLoad(buffer, more);
    OpenEqualizer pushed;
    pushed.eq.Filters().Add(new TMMEQFilter(100, 5000, 12));
    pushed.eq.ResetFilter(); // starts on the band's kernel, as the other did, without a fade
    const Samples expected = pushed.push(block, 4096);
    EXPECT_NE(expected, block);
    EXPECT_EQ(std::memcmp(buffer->wh.lpData, expected.data(), 4096), 0);
    freeBuffer(buffer);
}

// Switching Enabled drops what the filter held: the stream after it comes out as from a filter
// that never saw the earlier audio.
TEST(EqualizerPassing, SwitchingEnabledStartsTheFilterAfresh) {
    const Samples first = stereoPinkNoise(300); // not a whole block: stays in the filter
    const Samples second = stereoPinkNoise(4096);
    OpenEqualizer switched;
    switched.push(first);
    switched.eq.SetEnabled(false);
    switched.eq.SetEnabled(true);
    OpenEqualizer fresh;
    EXPECT_EQ(switched.push(second), fresh.push(second));
}

// --- Properties and formats ------------------------------------------------------------------

TEST(EqualizerProperties, FFTLengthAndSampleRateAreClamped) {
    TMMEqualizer eq;
    EXPECT_EQ(eq.GetFFTLength(), 256);
    EXPECT_EQ(eq.GetSampleRate(), 4000);
    struct Case {
        std::int32_t set, expected;
    };
    for (const Case c : {Case{5000, 4096}, Case{3000, 2048}, Case{7, 8}, Case{-1, 8}}) {
        eq.SetFFTLength(c.set);
        EXPECT_EQ(eq.GetFFTLength(), c.expected) << c.set;
    }
    eq.SetSampleRate(200000);
    EXPECT_EQ(eq.GetSampleRate(), 100000);
    eq.SetSampleRate(100);
    EXPECT_EQ(eq.GetSampleRate(), 4000);
}

TEST(EqualizerProperties, RefusesFormatsItCannotFilter) {
    TMMEqualizer eq;
    TWaveFormatEx adpcm = pcm(16, 2);
    adpcm.wFormatTag = 2;
    for (const TWaveFormatEx& format : {pcm(8, 2), pcm(16, 4), adpcm, pcm(16, 2, 3999)}) {
        try {
            eq.SetWaveFormat(&format);
            ADD_FAILURE() << "accepted " << format.wBitsPerSample << " bits, " << format.nChannels
                          << " channels";
        } catch (const EMMEqualizerError& error) {
            EXPECT_STREQ(error.what(), "Invalid WaveFormat");
        }
    }
    EXPECT_EQ(eq.GetWaveFormat(), nullptr);
    const TWaveFormatEx mono = pcm(16, 1, 22050);
    eq.SetWaveFormat(&mono);
    EXPECT_EQ(eq.GetSampleRate(), 22050);
}

TEST(EqualizerProperties, ChangesOfBandsAndListsReportOnceEach) {
    TMMEqualizer eq;
    int changes = 0;
    eq.OnChange = [&](TMMEqualizer*) {
        ++changes;
    };
    eq.Filters().Add(new TMMEQFilter(100, 200, 3));
    EXPECT_EQ(changes, 1);
    eq.Filters().Band(0)->SetValue(2, 6);
    EXPECT_EQ(eq.Filters().Band(0)->GetGain(), 6);
    EXPECT_EQ(changes, 2);
    eq.Filters().Band(0)->SetValues(100, 200, 6); // unchanged
    EXPECT_EQ(changes, 2);

    TMMEqualizer other;
    for (int i = 0; i < 5; ++i)
        other.Filters().Add(new TMMEQFilter(100.0f * i, 100.0f * i + 50, 1.0f * i));
    other.Filters().Band(3)->SetEnabled(false);
    eq.SetFilters(other.Filters());
    EXPECT_EQ(changes, 3);
    ASSERT_EQ(eq.Filters().Count(), 5);
    EXPECT_NE(eq.Filters().Band(3), other.Filters().Band(3));
    EXPECT_FALSE(eq.Filters().Band(3)->GetEnabled());
    EXPECT_EQ(eq.Filters().Band(4)->GetF2(), 450);

    other.SetDescription("Copy");
    other.SetFFTLength(1024);
    other.SetWindow(fwBlackman);
    other.SetChannel(chRight);
    other.SetEnabled(false);
    other.SetSampleRate(48000);
    eq.Assign(other);
    EXPECT_EQ(eq.GetDescription(), "Copy");
    EXPECT_EQ(eq.GetFFTLength(), 1024);
    EXPECT_EQ(eq.GetWindow(), fwBlackman);
    EXPECT_EQ(eq.GetChannel(), chRight);
    EXPECT_FALSE(eq.GetEnabled());
    EXPECT_EQ(eq.GetSampleRate(), 48000);
    EXPECT_EQ(eq.Filters().Count(), 5);
}

// --- Band list stream ------------------------------------------------------------------------

std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (const int value : values)
        text.push_back(static_cast<char>(value));
    return text;
}

// "Untitled", FFTLength 512, one enabled band 20 ... 25 Hz at 0 dB.
const std::string exampleList = bytes({'E', 'Q', 'U', 0, 1, 8, 0, 0, 0}) + "Untitled" +
                                bytes({0, 2, 0, 0, 1, 0, 11}) + "TMMEQFilter" +
                                bytes({1, 0, 0, 0xA0, 0x41, 0, 0, 0xC8, 0x41, 0, 0, 0, 0});

TEST(EqualizerBandList, ReadsAndWritesTheStoredLayoutByteForByte) {
    ASSERT_EQ(exampleList.size(), 48u);
    TMMEqualizer eq;
    std::istringstream in(exampleList);
    eq.Filters().ReadData(in);
    EXPECT_EQ(eq.GetDescription(), "Untitled");
    EXPECT_EQ(eq.GetFFTLength(), 512);
    ASSERT_EQ(eq.Filters().Count(), 1);
    const TMMEQFilter& band = *eq.Filters().Band(0);
    EXPECT_EQ(band.GetF1(), 20);
    EXPECT_EQ(band.GetF2(), 25);
    EXPECT_EQ(band.GetGain(), 0);
    EXPECT_TRUE(band.GetEnabled());
    std::ostringstream out;
    eq.Filters().WriteData(out);
    EXPECT_EQ(out.str(), exampleList);
}

TEST(EqualizerBandList, SurvivesAStreamRoundTrip) {
    TMMEqualizer eq;
    eq.SetDescription("Speech, warm");
    eq.SetFFTLength(1024);
    const auto& layout = spectrum::defaultEqualizerLayout();
    for (std::size_t i = 0; i < layout.size(); ++i)
        eq.Filters().Add(new TMMEQFilter(static_cast<float>(layout[i].lower),
                                         static_cast<float>(layout[i].upper),
                                         static_cast<float>(i) - 12.5f));
    eq.Filters().Band(7)->SetEnabled(false);
    std::ostringstream stored;
    eq.Filters().WriteData(stored);

    TMMEqualizer loaded;
    int changes = 0;
    loaded.OnChange = [&](TMMEqualizer*) {
        ++changes;
    };
    std::istringstream in(stored.str());
    loaded.Filters().ReadData(in);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(loaded.GetDescription(), "Speech, warm");
    EXPECT_EQ(loaded.GetFFTLength(), 1024);
    ASSERT_EQ(loaded.Filters().Count(), 31);
    for (int i = 0; i < 31; ++i) {
        const TMMEQFilter& a = *eq.Filters().Band(i);
        const TMMEQFilter& b = *loaded.Filters().Band(i);
        EXPECT_EQ(a.GetF1(), b.GetF1());
        EXPECT_EQ(a.GetF2(), b.GetF2());
        EXPECT_EQ(a.GetGain(), b.GetGain());
        EXPECT_EQ(a.GetEnabled(), b.GetEnabled());
    }
    std::ostringstream again;
    loaded.Filters().WriteData(again);
    EXPECT_EQ(again.str(), stored.str());
}

TEST(EqualizerBandList, EmptyListIsValid) {
    TMMEqualizer eq;
    eq.Filters().Add(new TMMEQFilter(1, 2, 3));
    std::istringstream in(bytes({'E', 'Q', 'U', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
    eq.Filters().ReadData(in);
    EXPECT_EQ(eq.Filters().Count(), 0);
    EXPECT_EQ(eq.GetFFTLength(), 256);
    EXPECT_EQ(eq.GetDescription(), "Untitled");
}

TEST(EqualizerBandList, DamagedStreamsRaiseAndKeepWhatTheListHeld) {
    TMMEqualizer eq;
    eq.Filters().Add(new TMMEQFilter(1, 2, 3));
    int changes = 0;
    eq.OnChange = [&](TMMEqualizer*) {
        ++changes;
    };

    std::string objMagic = exampleList;
    objMagic.replace(0, 3, "OBJ");
    std::istringstream wrongMagic(objMagic);
    try {
        eq.Filters().ReadData(wrongMagic);
        ADD_FAILURE() << "accepted OBJ magic";
    } catch (const EStreamError& error) {
        EXPECT_STREQ(error.what(), "Invalid Object stream");
    }
    ASSERT_EQ(eq.Filters().Count(), 1);
    EXPECT_EQ(eq.Filters().Band(0)->GetGain(), 3);

    // Two bands, the second of a class nobody registered: the first stays.
    std::string unknownClass = exampleList + bytes({7}) + "TMMNone";
    unknownClass[13 + 8] = 2;
    std::istringstream unknown(unknownClass);
    try {
        eq.Filters().ReadData(unknown);
        ADD_FAILURE() << "accepted an unknown class";
    } catch (const EClassNotFound& error) {
        EXPECT_STREQ(error.what(), "Class <TMMNone> not registered");
    }
    ASSERT_EQ(eq.Filters().Count(), 1);
    EXPECT_EQ(eq.Filters().Band(0)->GetF2(), 25);

    std::istringstream cut(exampleList.substr(0, 40));
    EXPECT_THROW(eq.Filters().ReadData(cut), EReadError);
    EXPECT_EQ(eq.Filters().UpdateCount(), 0);
    EXPECT_EQ(changes, 3); // every attempt ended its update once
}

} // namespace
} // namespace vantrel
