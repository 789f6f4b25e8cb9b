// The file window "Mp3 Player and refresher - Wave Recorder and Player ": it plays WAV and MP3
// files through the compressor and the equalizer, records what goes on air into a WAV file and
// renders (refreshes) a file through the equalizer into a new WAV or MP3 file, with a display of
// the file and two meters of what is played. Files dropped onto it load as if opened. The W key
// closes it (the main window's W key opens it). What it decides lives in FileTools; its handlers
// are a few lines each.
#pragma once

#include "FileTools.h"
#include "TransportButton.h"

#include <QTimer>
#include <QWidget>
#include <array>
#include <string>

class QDial;
class QFileDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;

namespace vantrel {

class TForm1;
class TfHelp;
class TLedLabel;
class TLevelMeter;
class TMeterClock;

inline constexpr const char* NoFileMessage = "Please, select a Wave or MP3 file!";
inline constexpr const char* NoRenderFileMessage = "Please, select a Wave or a MP3 File!!!";

class TFrmWavFile : public QWidget {
    Q_OBJECT
public:
    static constexpr int PositionInterval = 100;     // ms, the position timer
    static constexpr int RenderScanInterval = 250;   // ms, the correction's scan while rendering
    static constexpr int RenderedScanInterval = 750; // ms, and after

    explicit TFrmWavFile(TForm1& form1);
    ~TFrmWavFile() override;

    // The window's own style rules, kept under every skin.
    static QString OwnStyleRules();

    // --- What the main window uses ------------------------------------------------------------
    void SetDialogFolders(const DialogFolders& folders) { folders_ = folders; }
    const DialogFolders& GetDialogFolders() const { return folders_; }
    // The output device has started or stopped.
    void OutputStartedOrStopped();
    // The program closes: a render stops with its file finished, a recording stops with its file
    // put in place, the timers stop. Returns what the user should know, or nothing.
    std::string CloseWithProgram();

    // --- Handlers, public so that a person's clicks can be made by others ----------------------
    void btn_ejectClick();
    // Stops what runs and loads `path`, as the eject key does after its dialog.
    void OpenFile(const QString& path);
    void btn_playClick();
    void btn_pauseClick();
    void btn_stopClick();
    void bntloop1Click();
    void btn_scip_bClick();
    void btn_scip_fClick();
    void btn_Rec_FileClick();
    void btn_RecClick();
    void btn_writeClick();
    void btn_waveClick();
    void btn_cancelClick();
    void labFadeClick();
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildDisplay();
    QWidget* buildMeters(QWidget* parent);
    QWidget* buildFigures(QWidget* parent);
    std::array<QWidget*, 4> mpegFigures() const;
    QWidget* buildPositionRow();
    QWidget* buildTransport();
    QWidget* buildLevelControls();
    QWidget* buildRenderRow();
    TTransportButton* transportKey(const char* name, TTransportButton::Glyph glyph,
                                   const char* hint, void (TFrmWavFile::*handler)());
    QPushButton* pushButton(const char* name, const QString& text, void (TFrmWavFile::*handler)());
    QSpinBox* numberEdit(const char* name, int low, int high, int value);
    void buildDialogs();
    void buildTimers();

    QString chooseAudioFile();
    void LoadFile(const QString& path);
    QString chooseRecordFile();
    bool mayReplace(const std::string& path);
    void render(RenderFormat format);
    void renderEnded(const FileToolReport& report);
    void recordingEnded(const FileToolReport& report);
    void showReport(const FileToolReport& report);
    void showFileInfo(const LoadedFileInfo& info);
    void showLoadFailure(const QString& path, const std::string& why);
    void clearRecordFile();
    void updateControls();
    void showPosition();

    void wavetimerTimer();
    void Timer1Timer();
    void Timer_GaugeTimer();
    void TrackBarChange();
    void TrackBarReleased();
    void VolumeChange();
    void PanningChange();
    void DisplayDoubleClick();

    TForm1& form1_;
    FileTools tools_;
    DialogFolders folders_;
    bool dragging_ = false;  // the user holds the position slider
    bool following_ = false; // the position timer moves the slider
    std::int64_t secondsCount_ = 0;
    TfHelp* help_ = nullptr;

    // Display
    QWidget* Display = nullptr;
    TLevelMeter* meterLeft_ = nullptr;
    TLevelMeter* meterRight_ = nullptr;
    TMeterClock* meterClock_ = nullptr;
    TLedLabel* led_rate = nullptr;
    TLedLabel* led_bits = nullptr;
    TLedLabel* led_size = nullptr;
    TLedLabel* led_bitrate = nullptr;
    TLedLabel* led_stereo = nullptr;
    QLabel* lab_layer = nullptr;
    TLedLabel* led_layer = nullptr;
    QLabel* lab_frames = nullptr;
    TLedLabel* led_frames = nullptr;
    QLabel* lab_file = nullptr;
    QLabel* lab_recfile = nullptr;

    // Position
    QLabel* lab_time = nullptr;
    QLabel* lab_remain = nullptr;
    QSlider* TrackBar = nullptr;

    // Transport, loop and recording
    TTransportButton* btn_eject = nullptr;
    TTransportButton* btn_play = nullptr;
    TTransportButton* btn_pause = nullptr;
    TTransportButton* btn_stop = nullptr;
    TTransportButton* btn_scip_b = nullptr;
    TTransportButton* btn_scip_f = nullptr;
    TTransportButton* bntloop1 = nullptr;
    TTransportButton* btn_Rec = nullptr;
    QPushButton* btn_Rec_File = nullptr;
    QSpinBox* edts1 = nullptr;
    QSpinBox* edte1 = nullptr;

    // Level, panning and fade
    QSlider* Volume = nullptr;
    QDial* Panning = nullptr;
    QPushButton* labFade = nullptr;
    QSpinBox* numFade = nullptr;

    // Rendering
    QPushButton* btn_write = nullptr;
    QPushButton* btn_wave = nullptr;
    QPushButton* btn_cancel = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* lab_sec = nullptr;
    QPushButton* Button1 = nullptr;

    QFileDialog* OpenDlg = nullptr;
    QFileDialog* SaveDlg = nullptr;
    QTimer wavetimer;   // the position
    QTimer Timer1;      // seconds of rendering
    QTimer Timer_Gauge; // the render's progress
};

} // namespace vantrel
