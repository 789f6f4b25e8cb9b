// The level meters as a person reads them: the averaged meters' envelope, the overload lamps,
// the meter setup reaching the meters and kept for the next start, the meters painting only
// while they can be seen, and the loudness readout of a reference signal.
#include "AppTestSupport.h"
#include "ColourButton.h"
#include "FigureReadout.h"
#include "LedLamp.h"
#include "LevelMeter.h"
#include "MeterClock.h"
#include "SampleSource.h"

#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <cmath>

namespace vantrel::test {
namespace {

// The sample rate of every signal built here; referenceSine also uses it to place its 1 kHz tone.
constexpr std::uint32_t Rate = 48000;

// 16-bit stereo blocks of 63 frames, each frame at `peak`.
void feedBlocks(TMMLevel& level, std::int16_t peak, int blocks) {
    TWaveFormatEx format = stereo16(Rate);
    // The format is set before any block, so each block is read as 16-bit stereo at 48000 Hz.
    level.SetPCMFormat(&format);
    // 2 * BlockFrames samples make one block of interleaved left and right samples, all at the
    // same peak.
    const std::vector<std::int16_t> block(2 * TMMLevel::BlockFrames, peak);
    for (int i = 0; i < blocks; ++i)
        level.ProcessPCMBlock(block.data());
}

TEST(AveragedEnvelope, WeighsTheRingOfBlockPeaksAsTheMetersShowIt) {
    TMMLevel level;
    EXPECT_EQ(AveragedEnvelope(level), 0) << "silence";
    // Sixty blocks of 10000 fill the ring with equal peaks.
    feedBlocks(level, 10000, 60);
    EXPECT_EQ(AveragedEnvelope(level), -7063) << "constant peaks";

    struct Case {
        int position;
        std::int32_t envelope;
    } cases[] = {{58, -94}, {2, -159}};
    for (const Case& c : cases) {
        TMMLevel single;
        feedBlocks(single, 0, 59); // position 0 and the ring filled with silence
        // Silent blocks are fed one at a time until BlockPos reports the wanted position; the one
        // loud block follows, so the two cases differ only in where that peak enters the ring.
        while (single.BlockPos() != c.position)
            feedBlocks(single, 0, 1);
        feedBlocks(single, 10000, 1);
        EXPECT_EQ(AveragedEnvelope(single), c.envelope) << "one peak at " << c.position;
    }
}

class Meters : public ProgramWindowTest {
protected:
    void SetUp() override { useVirtualDevices(); }
    // These helpers reach the meters through the form, so the tests read what the meters use
    // rather than what the dialog shows.
    TMMLevel& level(MeterId meter) const { return form().Meters().Level(meter); }
    const MeterLook& look(MeterId meter) const { return form().Meters().Look(meter); }
    QSpinBox* spin(const char* name) const { return windows->AnaSetup->findChild<QSpinBox*>(name); }
    // Types `value` into a spin box of the meter setup as a person does.
    void typeInto(const char* name, int value) {
        QSpinBox* box = spin(name);
        // Focus and select-all make the typed digits replace the old value instead of being added
        // to it; Enter then commits the value as a person's entry would.
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::number(value));
        QTest::keyClick(box, Qt::Key_Enter);
    }
    TFigureReadout* readout(const char* name) const { return control<TFigureReadout>(name); }
};

TEST_F(Meters, AnInputOverloadLightsItsLampAndTheLampsGoOutWithinASecond) {
    start();
    auto* left = control<TLedLamp>("MMLED1");
    auto* right = control<TLedLamp>("MMLED2");
    // -32768 is the most negative 16-bit sample; fed to the right input only, this block lights
    // only the right lamp.
    feedBlocks(level(MMLevelInR), -32768, 1); // a clipped block
    EXPECT_FALSE(left->isActive());
    EXPECT_TRUE(right->isActive());
    // The left lamp is lit without any block, by a bar length of twice full scale.
    level(MMLevelInL).UpdateLevel(2 * TMMLevel::FullScale); // a bar beyond the meter
    EXPECT_TRUE(left->isActive());
    const auto lit = std::chrono::steady_clock::now();
    // waitUntil polls until both lamps are out; the time since lighting is then held to 1150 ms,
    // one second with 150 ms to spare.
    EXPECT_TRUE(waitUntil([&] { return !left->isActive() && !right->isActive(); }));
    EXPECT_LE(std::chrono::steady_clock::now() - lit, std::chrono::milliseconds(1150));
    // Only the block fed on the right counts; the bar set by hand on the left does not add to the
    // third figure.
    EXPECT_EQ(readout("InputPeaks")->Figures()[2], "1") << "one clipped block";
}

TEST_F(Meters, TheDesignAndTheShippedDefaultsReachTheMeters) {
    start();
    // The meter setup the program holds must equal the one read from the shipped Default.prj.
    EXPECT_EQ(form().MeterSetup(),
              ReadMeterSettings(ProfileFile(settingsFile("Project/Default.prj").string())));
    for (const MeterId peak : {MMLevelInL, MMLevelInR, MMLevelOutL, MMLevelOutR}) {
        EXPECT_EQ(level(peak).GetDecay(), 9) << "SpinD 7 + 2";
        EXPECT_EQ(level(peak).GetSensitivy(), -60);
        EXPECT_EQ(look(peak).numPeaks, 2) << "SpinNP 1 is the dialog's own value";
        EXPECT_EQ(look(peak).point2, 81);
    }
    EXPECT_EQ(look(MMLevelInL).bar3, StoredRed);
    EXPECT_EQ(look(MMLevelOutL).bar3, StoredYellow) << "the file's red is the dialog's own";
    for (const MeterId averaged : {MMLevel3, MMLevel4, MMLevel5, MMLevel6}) {
        EXPECT_EQ(level(averaged).GetDecay(), 10);
        EXPECT_EQ(level(averaged).GetSensitivy(), -52) << "the level scaler leaves them";
        EXPECT_EQ(look(averaged).spotSpace, 0);
        EXPECT_EQ(look(averaged).numPeaks, 1);
        EXPECT_EQ(look(averaged).bar1, StoredWhite);
    }
    EXPECT_EQ(form().Meters().Scale(ScaleL).sensitivity, -60);
    EXPECT_EQ(form().Meters().Scale(MMLevelScale1).sensitivity, -52);
    EXPECT_EQ(form().Meters().Scale(MMLevelScale2).point2, 99);
    // The dialog's spin boxes show the stored values, not the values the meters use: the decay box
    // shows 7 while the peak meters hold 9.
    for (const auto& [name, value] :
         {std::pair{"MMLEDSpinDecay", 7}, std::pair{"MMLEDSpin2", -60}, std::pair{"sp_10ms", 81}})
        EXPECT_EQ(spin(name)->value(), value) << name;
    TLevelMeter* meter = control<TLevelMeter>("MMLevelOutL");
    // The spot count comes from the drawn meter's geometry and is compared with what its level
    // uses.
    EXPECT_EQ(level(MMLevelOutL).GetSpots(), meter->Geometry().spots()) << "spots from height";
    EXPECT_GT(meter->Geometry().spots(), 80) << "long enough to read at a distance";
}

TEST_F(Meters, MeterSetupValuesReachTheMetersAndAreKeptForTheNextStart) {
    start();
    trigger("Level Meter Setup");
    // The dialog must be exposed before keys are sent to its spin boxes.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(windows->AnaSetup.get()));
    EXPECT_EQ(windows->AnaSetup->windowTitle(), "Level Meter Setup ...");
    typeInto("MMLEDSpinDecay", 0);
    typeInto("MMLEDSpin2", -40);
    typeInto("ckbSpot", 3);
    typeInto("ckbPeak", 3);
    typeInto("sp_10ms", 70);
    typeInto("spn_ol", 5);
    windows->AnaSetup->findChild<TColourButton*>("cb_Top")->pick(QColor(0, 0, 255));
    EXPECT_EQ(level(MMLevelInL).GetDecay(), 2) << "decay 0 gives 2";
    EXPECT_EQ(level(MMLevelOutR).GetSensitivy(), -40);
    EXPECT_EQ(look(MMLevelInR).spotSpace, 3);
    EXPECT_EQ(look(MMLevel5).spotSpace, 0) << "spacing leaves the averaged meters";
    EXPECT_EQ(look(MMLevel3).numPeaks, 3);
    EXPECT_EQ(look(MMLevel4).point2, 70);
    EXPECT_EQ(look(MMLevelOutL).bar3, 0xff0000) << "blue, red in the low byte";
    EXPECT_EQ(look(MMLevel4).bar3, StoredWhite) << "colours leave the averaged meters";
    EXPECT_EQ(form().Meters().Scale(MMLevelScale2).sensitivity, -40);
    EXPECT_EQ(form().Meters().Scale(MMLevelScale1).point2, 70);
    const int spots = control<TLevelMeter>("MMLevelInL")->Geometry().spots();
    EXPECT_EQ(level(MMLevelInL).GetSpots(), spots) << "wider spacing, fewer spots";

    click(windows->AnaSetup->findChild<QPushButton*>("btn_close"));
    EXPECT_FALSE(windows->AnaSetup->isVisible());
    trigger("&Exit");
    // Exit writes the file with CRLF line ends, and [AnaSetup] opens it ahead of [Setup]; the
    // stored decay is the typed 0, not the 2 the meters use, and the blue pick is stored as
    // 16711680, which is 0xff0000.
    EXPECT_TRUE(fileContent(settingsFile("Project/Default.prj"))
                    .starts_with("[AnaSetup]\r\nOl_Levl=5\r\nSpinLS=-40\r\nSpinD=0\r\nLevel=70\r\n"
                                 "SpinSS=3\r\nSpinNP=3\r\ncb_low=65535\r\ncb_mid=65535\r\n"
                                 "cb_top=16711680\r\n[Setup]"))
        << fileContent(settingsFile("Project/Default.prj"));
    // Dropping the windows and starting again reads the saved file afresh, as a later run of the
    // program would.
    windows.reset();
    start();
    EXPECT_EQ(level(MMLevelInL).GetDecay(), 2);
    EXPECT_EQ(look(MMLevelOutL).bar3, 0xff0000);
    EXPECT_EQ(spin("spn_ol")->value(), 5);
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(Meters, SpinBoxesTurnBlackOnceTheSetupHasSettled) {
    start();
    trigger("Level Meter Setup");
    // Right after the dialog opens, its spin boxes are not yet marked settled; the property turns
    // true only later, so the second check has to wait for it.
    EXPECT_FALSE(spin("ckbSpot")->property("settled").toBool());
    EXPECT_TRUE(waitUntil([&] { return spin("ckbSpot")->property("settled").toBool(); }));
}

// On air the meters move and repaint; hidden, the window paints nothing.
TEST_F(Meters, MetersMoveOnAirAndPaintOnlyWhileTheWindowIsSeen) {
    // The confirmation is written to the store before start(), so the program starts with it
    // already stored.
    store.WriteInteger(setting::SoundSetupConfirmed, 1);
    start();
    TLevelMeter* meter = control<TLevelMeter>("MMLevelOutL");
    int paints = 0;
    struct PaintCounter : QObject {
        int& count;
        explicit PaintCounter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            // Each paint event adds one to the shared count; the filter returns false, so the
            // meter still paints.
            count += event->type() == QEvent::Paint;
            return false;
        }
    } counter(paints);
    meter->installEventFilter(&counter);
    // A moving bar together with more than three paints shows that the meter is live on air.
    EXPECT_TRUE(waitUntil([&] { return level(MMLevelOutL).BarLength() > 0 && paints > 3; }));
    EXPECT_TRUE(waitUntil([&] { return level(MMLevel4).BarLength() > 0; })) << "averaged";
    EXPECT_TRUE(waitUntil([&] { return level(MMLevel5).BarLength() > 0; }));

    form().hide();
    auto* clock = form().findChild<TMeterClock*>();
    EXPECT_FALSE(clock->IsRunning());
    // The short wait lets paints queued before hiding go through before the count is reset, so
    // only paints in the 400 ms hidden spell are counted.
    QTest::qWait(50);
    paints = 0;
    QTest::qWait(400);
    EXPECT_EQ(paints, 0);
    form().show();
    EXPECT_TRUE(clock->IsRunning());
    EXPECT_TRUE(waitUntil([&] { return paints > 3; }));
    // The filter is removed while counter, a local, is still in scope, because the meter outlives
    // it.
    meter->removeEventFilter(&counter);
}

// A stereo sine of 1 kHz at -23 dBFS in each channel reads -23 LUFS (EBU Tech 3341, case 1).
std::vector<std::int16_t> referenceSine(std::uint32_t frames) {
    std::vector<std::int16_t> samples(2 * frames);
    // 10^(-23/20) is about 0.0708, so the amplitude is about 2320 out of 32767.
    const double amplitude = 32767 * std::pow(10.0, -23.0 / 20);
    for (std::uint32_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * i / Rate)));
    return samples;
}

TEST(LoudnessMeter, AReferenceSineReadsMinus23Lufs) {
    LoudnessMeter meter(2, Rate);
    const std::vector<std::int16_t> sine = referenceSine(Rate * 4);
    // Four seconds of tone, 192000 frames, fill the 3 s short-term window of EBU R128 as well as
    // the 400 ms momentary one.
    meter.Add(sine.data(), Rate * 4);
    const LoudnessReading reading = meter.Reading();
    EXPECT_NEAR(reading.momentary, -23.0, 0.1);
    EXPECT_NEAR(reading.shortTerm, -23.0, 0.1);
    // The sine peaks at -23 dBFS, so its true peak also reads about -23.
    EXPECT_NEAR(reading.truePeak, -23.0, 0.2);
    meter.Reset();
    // After Reset there is no signal left to measure, so the momentary figure is not a finite
    // number.
    EXPECT_FALSE(std::isfinite(meter.Reading().momentary));
}

// The reference played into the virtual cable goes through the program, which reads it at its
// output; a click on the readout starts the measurement afresh.
TEST_F(Meters, TheLoudnessReadoutReadsAMinus23LufsReferenceAsMinus23) {
    useVirtualDevices("Virtual Cable", "Null Output");
    start();
    // These two clicks set the compressor box and every equalizer band before playing, so the
    // output can keep the reference's level.
    click(control("cb_comp"));
    click(control("btn_eqFlat"));
    const std::vector<std::int16_t> sine = referenceSine(4800); // 100 whole periods
    SampleSource source(sine);
    TMMWaveOut player;
    player.SetDeviceID(outputNamed("Virtual Cable"));
    // One buffer holds the whole sine: 4800 frames are 9600 samples, which is 19200 bytes, and
    // four such buffers are queued.
    player.SetBufferSize(static_cast<std::int32_t>(sine.size() * 2));
    player.SetNumBuffers(4);
    player.SetInput(&source);
    TWaveFormatEx format = stereo16(Rate);
    source.SetWaveFormat(&format);
    player.Start();
    click(control("btn_play"));
    TFigureReadout* loudness = readout("Loudness");
    const auto reads = [&](const QString& figure) {
        // A figure counts as read when it is within 0.3 of -23: "-22.8" passes, "-23.4" does not.
        return std::abs(figure.toDouble() + 23.0) <= 0.3;
    };
    EXPECT_TRUE(waitUntil([&] {
        return reads(loudness->Figures()[0]) && reads(loudness->Figures()[1]);
    })) << loudness->Figures().join(" ").toStdString();
    click(loudness);
    // The click resets the readout: the second figure shows dashes at once, and the later wait
    // shows the first figure reading -23 again.
    EXPECT_EQ(loudness->Figures()[1], "--.-") << "reset";
    EXPECT_TRUE(waitUntil([&] { return reads(loudness->Figures()[0]); }));
    click(control("btn_stop"));
    player.Close();
    EXPECT_TRUE(boxes.texts().empty());
}

} // namespace
} // namespace vantrel::test
