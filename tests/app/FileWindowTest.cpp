// The file window as a person uses it, on the virtual devices: opening it with the W key, loading
// files through the open dialog and by dropping them, playing, pausing, seeking, loop play and
// the fade-out; recording what goes on air; rendering into WAV and MP3 files, cancelled or cut
// short by a full disk; and the dialogs' folders kept in "Equalizer.dat". Files are written
// and read back with sox, lame and ffmpeg.
#include "AppTestSupport.h"
#include "FileFaults.h"
#include "Spectrum.h"
#include "WaveFile.h"

#include <QDial>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <cstdio>
#include <cstring>

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

constexpr int Rate = 44100;

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// What a command printed on its standard output.
std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        text += chunk;
    pclose(pipe);
    return text;
}

// The 16-bit stereo samples ffmpeg decodes from `file` (at `rate`).
std::vector<std::int16_t> decoded(const fs::path& file, int rate = Rate) {
    const fs::path raw = file.string() + ".raw";
    EXPECT_TRUE(run("ffmpeg -v error -y -i " + quoted(file) + " -ac 2 -ar " + std::to_string(rate) +
                    " -f s16le " + quoted(raw)))
        << "ffmpeg cannot decode " << file;
    const std::string bytes = fileContent(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    fs::remove(raw);
    return samples;
}

double toneDb(const std::vector<std::int16_t>& samples, double frequency) {
    return 20 *
           std::log10(spectrum::toneAmplitude(spectrum::channelOf(samples, 2, 0), frequency, Rate));
}

// A render of `source` into `target` keeps the source's length and carries the 12 dB the fader
// of the band around 1 kHz adds, leaving the tone at 4 kHz as it was.
void expectSourceLengthAndBoost(const fs::path& source, const fs::path& target) {
    const std::vector<std::int16_t> in = decoded(source);
    const std::vector<std::int16_t> out = decoded(target);
    EXPECT_EQ(out.size(), in.size()) << "the source's length";
    EXPECT_NEAR(toneDb(out, 1002) - toneDb(in, 1002), 12.0, 1.0);
    EXPECT_NEAR(toneDb(out, 4000) - toneDb(in, 4000), 0.0, 0.5);
}

// "m:ss.mmm" (or "h:mm:ss.mmm") as the time labels show it, in ms.
std::int64_t shownMs(const QString& text) {
    const QStringList parts = text.split('.');
    std::int64_t seconds = 0;
    for (const QString& unit : parts.front().split(':'))
        seconds = seconds * 60 + unit.toInt();
    return seconds * 1000 + (parts.size() == 2 ? parts[1].toInt() : 0);
}

// Answers the file dialogs that become the active modal window as a person does: puts the file's
// path into the name field and presses Enter, or cancels when told to.
class FileDialogAnswerer {
public:
    FileDialogAnswerer() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start();
    }
    // The next dialog gets `path`; an empty path cancels it.
    void answerNext(const fs::path& path) { answers_.push_back(path); }
    // The folders the dialogs showed when they opened.
    const std::vector<std::string>& folders() const { return folders_; }

private:
    void answer() {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || answers_.empty())
            return;
        folders_.push_back(dialog->directory().absolutePath().toStdString());
        const fs::path path = answers_.front();
        answers_.erase(answers_.begin());
        if (path.empty()) {
            dialog->reject();
            return;
        }
        // Pasted rather than typed: the name field's completer would look up every keystroke.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        name->setText(QString::fromStdString(path.string()));
        QTest::keyClick(name, Qt::Key_Return);
    }

    QTimer timer_;
    std::vector<fs::path> answers_;
    std::vector<std::string> folders_;
};

class FileWindow : public ProgramWindowTest {
protected:
    FileWindow() : media_(settingsFolder().parent_path() / "media") {
        fs::create_directories(media_);
    }

    // The program started on the virtual devices, the compressor and the automatic correction
    // off (the equalizer alone shapes what is rendered), the file window opened with W.
    void startAndOpen(const std::string& output = "Null Output") {
        useVirtualDevices("Test Signal", output);
        start();
        click(control("cb_comp"));
        click(control("cbAutoEQ"));
        form().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
        QTest::keyClick(&form(), Qt::Key_W);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    }

    TFrmWavFile& window() const { return *windows->FrmWavFile; }
    template <typename Widget = QWidget> Widget* fileControl(const char* name) const {
        auto* found = window().findChild<Widget*>(name);
        if (found == nullptr)
            ADD_FAILURE() << "no control " << name << " in the file window";
        return found;
    }
    QString text(const char* name) const {
        if (auto* led = window().findChild<TLedLabel*>(name))
            return led->caption();
        return fileControl<QLabel>(name)->text();
    }
    bool engaged(const char* key) const { return fileControl<TTransportButton>(key)->isEngaged(); }
    bool enabled(const char* name) const { return fileControl(name)->isEnabled(); }
    int position() const { return fileControl<QSlider>("TrackBar")->value(); }
    OnAirChain& chain() const { return form().Chain(); }

    // `seconds` of two tones as a 16-bit stereo WAV file.
    fs::path toneWave(const std::string& name, double seconds, double first = 1002,
                      double second = 4000) {
        const fs::path file = media_ / name;
        EXPECT_TRUE(run("sox -D -n -r " + std::to_string(Rate) + " -c 2 -b 16 " + quoted(file) +
                        " synth " + std::to_string(seconds) + " sine " + std::to_string(first) +
                        " sine " + std::to_string(second) + " remix 1,2v0.5 1,2v0.5 vol 0.25"));
        return file;
    }
    fs::path toneMp3(const std::string& name, double seconds) {
        const fs::path file = media_ / name;
        EXPECT_TRUE(run("lame --quiet -b 128 " + quoted(toneWave(name + ".wav", seconds)) + " " +
                        quoted(file)));
        return file;
    }

    void openThroughTheDialog(const fs::path& file) {
        dialogs.answerNext(file);
        click(fileControl("btn_eject"));
    }
    void drop(const fs::path& file) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
        const QPoint at = window().rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window(), &dropped);
    }
    // Waits until `done`, keeping the largest position the slider showed meanwhile.
    bool playUntil(const std::function<bool()>& done, int* furthest = nullptr) {
        return waitUntil([&] {
            if (furthest != nullptr)
                *furthest = std::max(*furthest, position());
            return done();
        });
    }
    bool renderEnded() {
        return waitUntil([&] { return !enabled("btn_cancel"); });
    }
    // Temporary files a render or recording left in `folder`.
    static std::vector<std::string> temporaryFiles(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".tmp")
                names.push_back(entry.path().filename().string());
        return names;
    }

    const fs::path& media() const { return media_; }
    FileDialogAnswerer dialogs;

private:
    fs::path media_;
};

// Play, pause, seeking by the keys and the slider, volume and panning, stop; the W keys.
TEST_F(FileWindow, PlayPauseSeekAndStopAsAPersonClicksThem) {
    startAndOpen();
    EXPECT_EQ(window().windowTitle(), "Mp3 Player and refresher - Wave Recorder and Player ");
    click(fileControl("bntloop1"));
    EXPECT_EQ(boxes.takeTexts(), std::vector<std::string>{NoFileMessage});
    for (const char* key : {"btn_play", "btn_pause", "btn_scip_f", "btn_scip_b", "btn_Rec"})
        EXPECT_FALSE(enabled(key)) << key << " waits for a file";

    const fs::path file = toneWave("six.wav", 6);
    openThroughTheDialog(file);
    EXPECT_EQ(text("lab_file"), "six.wav");
    EXPECT_EQ(text("led_rate"), "44100");
    EXPECT_EQ(text("led_bits"), "16");
    EXPECT_EQ(text("led_stereo"), "STEREO");
    EXPECT_EQ(text("led_size"), QString::number(fs::file_size(file) / 1024));
    EXPECT_EQ(fileControl<QSpinBox>("edte1")->value(), 6000) << "the loop ends at the file's end";
    EXPECT_FALSE(fileControl("led_layer")->isVisible()) << "no MPEG file";

    click(fileControl("btn_play"));
    EXPECT_TRUE(engaged("btn_play"));
    EXPECT_TRUE(chain().MMWaveOut1.IsDeviceStarted());
    EXPECT_FALSE(chain().MMConnector3.GetOutput()) << "playing a file needs no writer";
    ASSERT_TRUE(playUntil([&] { return position() > 500; }));

    click(fileControl("btn_pause"));
    EXPECT_TRUE(engaged("btn_pause"));
    EXPECT_FALSE(enabled("btn_play"));
    QTest::qWait(2 * TFrmWavFile::PositionInterval);
    const int paused = position();
    QTest::qWait(300);
    EXPECT_EQ(position(), paused) << "a paused file stands still";
    click(fileControl("btn_pause"));
    EXPECT_TRUE(engaged("btn_play"));

    const int before = position();
    click(fileControl("btn_scip_f"));
    EXPECT_GE(position(), before + 600) << "a tenth of the file forward";
    click(fileControl("btn_scip_b"));
    click(fileControl("btn_scip_b"));
    EXPECT_LE(position(), before);

    // A drag seeks when it ends, and the slider follows the file again.
    auto* slider = fileControl<QSlider>("TrackBar");
    slider->setSliderDown(true);
    slider->setValue(4000);
    QTest::qWait(250);
    EXPECT_EQ(position(), 4000) << "held, the slider stays where the user put it";
    slider->setSliderDown(false);
    ASSERT_TRUE(playUntil([&] { return position() > 4200; }));
    EXPECT_EQ(shownMs(text("lab_remain")) + shownMs(text("lab_time")), 6000);

    QTest::keyClick(fileControl<QSlider>("Volume"), Qt::Key_End);
    EXPECT_EQ(chain().WavFilePlay.GetVolume(), 26500);
    fileControl<QDial>("Panning")->setValue(-16000);
    EXPECT_EQ(chain().WavFilePlay.GetPanning(), -16000);

    click(fileControl("btn_stop"));
    EXPECT_FALSE(engaged("btn_play"));
    EXPECT_FALSE(chain().MMWaveOut1.IsDeviceOpen());
    EXPECT_EQ(position(), 0);
    EXPECT_TRUE(boxes.texts().empty());

    // W closes the window even while a number edit has the focus.
    QTest::keyClick(fileControl("edts1"), Qt::Key_W);
    EXPECT_FALSE(window().isVisible());
    form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    QTest::keyClick(&form(), Qt::Key_W);
    EXPECT_TRUE(window().isVisible());
    QTest::keyClick(fileControl("TrackBar"), Qt::Key_W, Qt::ShiftModifier);
    EXPECT_FALSE(window().isVisible()) << "capital W closes it too";
}

// Loop play keeps between its edges; the fade-out ends playing; a file plays to its end and the
// keys go up.
TEST_F(FileWindow, LoopPlayFadeOutAndTheFilesEnd) {
    startAndOpen();
    openThroughTheDialog(toneWave("four.wav", 4));
    fileControl<QSpinBox>("edts1")->setValue(1000);
    fileControl<QSpinBox>("edte1")->setValue(2000);
    click(fileControl("bntloop1"));
    EXPECT_TRUE(engaged("bntloop1"));
    int furthest = 0;
    bool jumped = false;
    int last = position();
    playUntil(
        [&] {
            jumped |= position() < last;
            last = position();
            return jumped && position() > 1500;
        },
        &furthest);
    EXPECT_TRUE(jumped) << "playing went back to the loop's start";
    EXPECT_LT(furthest, 2000 + 1000) << "within a tick of the loop's end (4 times real time)";

    click(fileControl("btn_play"));
    EXPECT_FALSE(engaged("bntloop1"));
    fileControl<QSpinBox>("numFade")->setValue(500);
    ASSERT_TRUE(playUntil([&] { return position() > 500; }));
    const int fadedAt = chain().WavFilePlay.GetPosition();
    click(fileControl("labFade"));
    ASSERT_TRUE(waitUntil([&] { return !engaged("btn_play"); })) << "the fade ends playing";
    EXPECT_LT(chain().WavFilePlay.GetPosition(), fadedAt + 1000);

    click(fileControl("btn_stop"));
    click(fileControl("btn_play"));
    furthest = 0;
    ASSERT_TRUE(playUntil([&] { return !engaged("btn_play"); }, &furthest));
    EXPECT_GT(furthest, 3500) << "played to its end";
    EXPECT_TRUE(enabled("btn_play"));
    EXPECT_TRUE(boxes.texts().empty());
}

// A dropped MP3 loads as if opened and shows its frame headers; damaged in its middle, it plays
// on to its end. A file that is no audio says so on the display, without a message box.
TEST_F(FileWindow, ADroppedDamagedMp3ShowsItsFramesAndPlaysToItsEnd) {
    startAndOpen();
    const fs::path file = toneMp3("damaged.mp3", 3);
    std::string bytes = fileContent(file);
    for (std::size_t i = 0; i < 3000; ++i)
        bytes[bytes.size() / 2 + i] = static_cast<char>(i * 7919 % 251);
    writeFile(file, bytes);
    const double reference = static_cast<double>(decoded(file).size()) / 2 / Rate * 1000;

    drop(file);
    EXPECT_EQ(text("lab_file"), "damaged.mp3");
    EXPECT_EQ(text("led_layer"), "III");
    EXPECT_EQ(text("led_bitrate"), "128");
    EXPECT_EQ(text("led_stereo"), "STEREO");
    EXPECT_GT(text("led_frames").toInt(), 100);
    EXPECT_TRUE(fileControl("led_frames")->isVisible());

    click(fileControl("btn_play"));
    int furthest = 0;
    ASSERT_TRUE(playUntil([&] { return !engaged("btn_play"); }, &furthest));
    EXPECT_GT(furthest, reference - 600) << "of " << reference << " ms";
    EXPECT_TRUE(boxes.texts().empty());

    const fs::path notAudio = media() / "notes.mp3";
    writeFile(notAudio, std::string(5000, 'x'));
    drop(notAudio);
    EXPECT_TRUE(text("lab_file").startsWith("notes.mp3 cannot be played"))
        << text("lab_file").toStdString();
    EXPECT_FALSE(enabled("btn_play"));
    EXPECT_TRUE(boxes.texts().empty());
}

// Ten seconds of what goes on air, recorded through the write queue: sox reads every frame that
// passed the file meters back, and an existing file is replaced only once asked and finished.
TEST_F(FileWindow, RecordingTenSecondsOfTheLiveOutputKeepsEveryFrame) {
    startAndOpen();
    const fs::path target = media() / "take.wav";
    writeFile(target, "an older take");
    dialogs.answerNext(target);
    boxes.answerNext(QMessageBox::No);
    click(fileControl("btn_Rec_File"));
    EXPECT_EQ(boxes.takeTexts(),
              std::vector<std::string>{"take.wav already exists.\nDo you want to replace it?"});
    EXPECT_FALSE(enabled("btn_Rec"));

    dialogs.answerNext(target);
    click(fileControl("btn_Rec_File"));
    EXPECT_EQ(boxes.takeTexts().size(), 1u);
    ASSERT_TRUE(enabled("btn_Rec"));
    EXPECT_EQ(text("lab_recfile"), "Record file: take.wav");

    std::atomic<std::int64_t> passed{0};
    chain().MMConnector3.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr buffer) {
        passed += buffer->wh.dwBytesRecorded;
    };
    click(fileControl("btn_Rec"));
    EXPECT_TRUE(engaged("btn_Rec"));
    EXPECT_TRUE(chain().IsOnAir());
    ASSERT_TRUE(waitUntil([&] { return shownMs(text("lab_time")) >= 10000; }));
    EXPECT_EQ(fileContent(target), "an older take") << "replaced only once finished";
    click(fileControl("btn_stop"));
    chain().MMConnector3.OnBufferReady = nullptr;

    EXPECT_FALSE(engaged("btn_Rec"));
    EXPECT_FALSE(enabled("btn_Rec"));
    const std::int64_t frames = std::stoll(output("soxi -s " + quoted(target)));
    EXPECT_GE(frames, 10 * 48000);
    EXPECT_EQ(frames, passed.load() / 4) << "every frame, none twice";
    EXPECT_GT(std::stod(output("sox " + quoted(target) +
                               " -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}'")),
              0.02)
        << "the test signal, not silence";
    EXPECT_TRUE(temporaryFiles(media()).empty());
    EXPECT_TRUE(boxes.texts().empty());
}

// A recording that the volume cuts short (here a file size limit) is finished with what fitted,
// put in place and reported; the live chain stays on air.
TEST_F(FileWindow, ARecordingCutShortByAFullDiskIsFinishedAndReported) {
    startAndOpen();
    const fs::path target = media() / "cut.wav";
    dialogs.answerNext(target);
    click(fileControl("btn_Rec_File"));
    {
        const FileSizeLimit limit(400000);
        click(fileControl("btn_Rec"));
        ASSERT_TRUE(waitUntil([&] { return !boxes.texts().empty(); }));
    }
    const std::string message = boxes.takeTexts().front();
    EXPECT_TRUE(message.starts_with("The file reached the largest size")) << message;
    EXPECT_NE(message.find("the recording was finished early. " + target.string() + " holds 0:0"),
              std::string::npos)
        << message;
    EXPECT_FALSE(engaged("btn_Rec"));
    EXPECT_FALSE(enabled("btn_Rec"));
    EXPECT_TRUE(chain().IsOnAir());
    const std::int64_t frames = std::stoll(output("soxi -s " + quoted(target)));
    EXPECT_GT(frames, 48000);
    EXPECT_LT(frames, 400000 / 4);
    EXPECT_TRUE(temporaryFiles(media()).empty());
}

// A WAV render keeps the source's length sample for sample and carries the equalizer's curve; it
// sends nothing to the sound card.
TEST_F(FileWindow, RenderingToWavKeepsTheLengthAndCarriesTheEqualizer) {
    startAndOpen();
    clickFader(18, 12); // the band around 1 kHz
    const fs::path source = toneWave("song.wav", 3);
    openThroughTheDialog(source);
    click(fileControl("btn_wave"));
    EXPECT_FALSE(chain().MMWaveOut1.IsDeviceOpen()) << "nothing goes to the sound card";
    ASSERT_TRUE(renderEnded());
    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().front();
    EXPECT_EQ(fileControl<QProgressBar>("ProgressBar1")->value(), 100);

    const fs::path target = media() / "song_EQ.Wav";
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(text("lab_recfile"), QString::fromStdString("Record file: " + target.string()));
    expectSourceLengthAndBoost(source, target);
    EXPECT_TRUE(temporaryFiles(media()).empty());
}

// An MP3 render of 44.1 kHz material keeps its rate at 320 kbit/s, its length and the
// equalizer's curve; material below 32 kHz takes the MPEG-1 rate of its family.
TEST_F(FileWindow, RenderingToMp3KeepsTheRateTheLengthAndTheEqualizer) {
    startAndOpen();
    clickFader(18, 12); // the band around 1 kHz
    const fs::path source = toneMp3("tune.mp3", 3);
    drop(source);
    click(fileControl("btn_write"));
    ASSERT_TRUE(renderEnded());
    EXPECT_TRUE(boxes.texts().empty());
    const fs::path target = media() / "tune_EQ.Mp3";
    const auto rateAndBitrate = [](const fs::path& file) {
        return output("ffprobe -v error -show_entries stream=sample_rate,bit_rate -of csv=p=0 " +
                      quoted(file));
    };
    EXPECT_EQ(rateAndBitrate(target), "44100,320000\n");
    expectSourceLengthAndBoost(source, target);

    const fs::path low = media() / "low.wav";
    ASSERT_TRUE(
        run("sox -D -n -r 22050 -c 2 -b 16 " + quoted(low) + " synth 2 sine 1002 vol 0.25"));
    drop(low);
    click(fileControl("btn_write"));
    ASSERT_TRUE(renderEnded());
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(rateAndBitrate(media() / "low_EQ.Mp3"), "44100,320000\n");
    EXPECT_NEAR(static_cast<double>(decoded(media() / "low_EQ.Mp3").size()) / 2 / Rate, 2.0, 0.01)
        << "seconds";
}

// A file without a single sample, or one that is gone, cannot be loaded: the display says why,
// without a message box, and there is nothing to render.
TEST_F(FileWindow, EmptyOrMissingFilesSayWhyTheyCannotBePlayed) {
    startAndOpen();
    const fs::path empty = media() / "empty.wav";
    ASSERT_TRUE(run("sox -n -r 44100 -c 2 -b 16 " + quoted(empty) + " trim 0 0"));
    openThroughTheDialog(empty);
    EXPECT_EQ(text("lab_file").toStdString(), "empty.wav cannot be played: it holds no audio");
    drop(media() / "gone.wav");
    EXPECT_EQ(text("lab_file").toStdString(), "gone.wav cannot be played: the file does not exist");
    EXPECT_TRUE(boxes.texts().empty());
    click(fileControl("btn_wave"));
    EXPECT_EQ(boxes.takeTexts(), std::vector<std::string>{NoRenderFileMessage});
    EXPECT_FALSE(fs::exists(media() / "gone_EQ.Wav"));
    EXPECT_TRUE(temporaryFiles(media()).empty());
}

// A render runs beside the window: its progress moves, the keys that would re-link the chain
// rest, Cancel throws the unfinished file away and leaves what was there; the stop key ends it
// early and keeps what was rendered.
TEST_F(FileWindow, RenderingNeverBlocksTheWindowAndCancelLeavesNoHalfFile) {
    startAndOpen();
    const fs::path source = toneWave("long.wav", 240);
    openThroughTheDialog(source);
    const fs::path target = media() / "long_EQ.Wav";
    writeFile(target, "the last render");
    click(fileControl("btn_wave"));
    EXPECT_EQ(boxes.takeTexts(),
              std::vector<std::string>{"long_EQ.Wav already exists.\nDo you want to replace it?"});
    auto* progress = fileControl<QProgressBar>("ProgressBar1");
    ASSERT_TRUE(waitUntil([&] { return progress->value() > 0; })) << "progress moves";
    EXPECT_LT(progress->value(), 100);
    for (const char* key :
         {"btn_play", "btn_eject", "btn_wave", "btn_write", "btn_Rec_File", "bntloop1", "TrackBar"})
        EXPECT_FALSE(enabled(key)) << key;
    EXPECT_FALSE(control("btn_play")->isEnabled()) << "the main window's play key";
    EXPECT_TRUE(enabled("btn_cancel"));
    click(fileControl("btn_cancel"));
    EXPECT_FALSE(enabled("btn_cancel"));
    EXPECT_TRUE(control("btn_play")->isEnabled());
    EXPECT_EQ(fileContent(target), "the last render");
    EXPECT_TRUE(temporaryFiles(media()).empty());
    EXPECT_TRUE(boxes.texts().empty());

    fs::remove(target);
    click(fileControl("btn_wave"));
    ASSERT_TRUE(waitUntil([&] { return progress->value() > 0; }));
    click(fileControl("btn_stop"));
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_TRUE(boxes.takeTexts().front().starts_with("Rendering stopped at "));
    const double seconds = std::stod(output("soxi -D " + quoted(target)));
    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 239.0);
}

// An MP3 render whose file is taken away while it runs cannot be finished: the user is told so,
// nothing is left under the destination's name and the window takes the next file.
TEST_F(FileWindow, ARenderWhoseFileVanishesIsReportedAndUnlocksTheWindow) {
    startAndOpen();
    openThroughTheDialog(toneWave("long.wav", 240));
    click(fileControl("btn_write"));
    ASSERT_TRUE(waitUntil([&] { return fileControl<QProgressBar>("ProgressBar1")->value() > 0; }));
    for (const std::string& name : temporaryFiles(media()))
        fs::remove(media() / name);
    click(fileControl("btn_stop"));
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_EQ(boxes.takeTexts().front(),
              "The file could not be finished: no output file was written.");
    EXPECT_FALSE(fs::exists(media() / "long_EQ.Mp3"));
    EXPECT_FALSE(enabled("btn_cancel"));
    EXPECT_TRUE(enabled("btn_eject"));
    EXPECT_TRUE(control("btn_play")->isEnabled()) << "the main window's play key";
}

// Closing the program while a render runs finishes the render's file with what was rendered and
// says so in the closing message.
TEST_F(FileWindow, ClosingTheProgramFinishesARunningRender) {
    startAndOpen();
    openThroughTheDialog(toneWave("long.wav", 240));
    click(fileControl("btn_wave"));
    ASSERT_TRUE(waitUntil([&] { return fileControl<QProgressBar>("ProgressBar1")->value() > 0; }));
    form().close();
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_NE(boxes.texts().front().find("Rendering stopped at "), std::string::npos)
        << boxes.texts().front();
    const double seconds = std::stod(output("soxi -D " + quoted(media() / "long_EQ.Wav")));
    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 239.0);
    EXPECT_TRUE(temporaryFiles(media()).empty());
}

// A volume that takes no more (here a file size limit) leaves a finished, playable file of what
// fitted, and says what happened.
TEST_F(FileWindow, RenderingIntoAFullDiskLeavesAFinishedFileAndSaysSo) {
    startAndOpen();
    openThroughTheDialog(toneWave("big.wav", 12));
    {
        const FileSizeLimit limit(1000000);
        click(fileControl("btn_wave"));
        ASSERT_TRUE(renderEnded());
    }
    ASSERT_EQ(boxes.texts().size(), 1u);
    const std::string message = boxes.takeTexts().front();
    EXPECT_NE(message.find("largest size the volume or the system allows"), std::string::npos)
        << message;
    EXPECT_NE(message.find("finished early"), std::string::npos) << message;
    const double seconds = static_cast<double>(decoded(media() / "big_EQ.Wav").size()) / 2 / Rate;
    EXPECT_GT(seconds, 4.0);
    EXPECT_LT(seconds, 6.0);
    EXPECT_TRUE(temporaryFiles(media()).empty());
}

// The open and save dialogs start where they were last used, kept in "Equalizer.dat" from one
// run to the next; the first run's "c:\" stands for the home folder.
TEST_F(FileWindow, TheDialogsRememberTheirFolders) {
    startAndOpen();
    dialogs.answerNext({});
    click(fileControl("btn_eject"));
    ASSERT_EQ(dialogs.folders().size(), 1u);
    EXPECT_EQ(dialogs.folders()[0], QDir::homePath().toStdString());

    openThroughTheDialog(toneWave("a.wav", 1));
    dialogs.answerNext(media() / "rec.wav");
    click(fileControl("btn_Rec_File"));
    form().close();
    const ProfileFile data(settingsFile("Equalizer.dat").string());
    EXPECT_EQ(data.ReadString("OpenDlg", "InitialDir", ""), media().string());
    EXPECT_EQ(data.ReadString("SaveDlg", "InitialDir", ""), media().string());

    windows.reset();
    startAndOpen();
    dialogs.answerNext({});
    click(fileControl("btn_eject"));
    dialogs.answerNext({});
    click(fileControl("btn_Rec_File"));
    ASSERT_EQ(dialogs.folders().size(), 5u);
    EXPECT_EQ(dialogs.folders()[3], media().string());
    EXPECT_EQ(dialogs.folders()[4], media().string());
}

TEST(RenderTargets, NameTheRenderBesideItsSource) {
    EXPECT_EQ(RenderTargetName("/music/song.mp3", RenderFormat::Mp3), "/music/song_EQ.Mp3");
    EXPECT_EQ(RenderTargetName("/music/song.wav", RenderFormat::Wave), "/music/song_EQ.Wav");
    EXPECT_EQ(RenderTargetName("/music/abcd.flac", RenderFormat::Mp3), "/music/abcd._EQ.Mp3");
}

} // namespace
} // namespace vantrel::test
