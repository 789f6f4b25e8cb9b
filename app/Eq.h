// The main window "Sonavel": the console that takes the processed signal on air. It owns the
// live chain and the 31 equalizer faders, shows the on-air state, and reaches the other windows
// from its menu. What it decides lives in app/core; its handlers are a few lines each.
#pragma once

#include "AutoCorrection.h"
#include "DefaultSettings.h"
#include "DeviceSettings.h"
#include "EQBandLayout.h"
#include "EQPresets.h"
#include "EqualizerBands.h"
#include "LevelMeters.h"
#include "OnAirChain.h"
#include "SettingsFiles.h"
#include "SkinData.h"
#include "UserSettings.h"

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace vantrel {

class TFaderSlider;
class TFigureReadout;
class TLedLabel;
class TLedLamp;
class TLevelMeter;
class TLevelScale;
class TMeterClock;
class TTransportButton;
struct ProgramWindows;

// Shown when the compressor plug-in cannot be loaded.
inline constexpr const char* MissingPluginMessage =
    "Im very sorry, but this file dsp_enh.so is not in this directory.";

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int DesignWidth = 1198; // pixels; the window keeps this size
    static constexpr int DesignHeight = 487;
    static constexpr int DesignLeft = 266;
    static constexpr int DesignTop = 95;

    // `settings` is the user's store and must outlive the window; `files` names the settings
    // folder's files.
    TForm1(UserSettings& settings, SettingsFiles files);
    ~TForm1() override;

    // The other windows, created after the main window (not owned).
    // Also styles them with the skin in effect.
    void SetWindows(const ProgramWindows* windows);

    // --- What other windows use ---------------------------------------------------------------
    OnAirChain& Chain() { return chain_; }
    UserSettings& Settings() { return settings_; }
    const SettingsFiles& Files() const { return files_; }
    // Sets the faders to the preset `name` of the equalizer data file (0 dB where it holds no
    // value); every fader that moves sets its band.
    void ApplyPreset(const std::string& name);
    // Stores the faders' positions as the preset `name`. Raises "Unable to write to <path>".
    void SavePreset(const std::string& name);
    // The preset lamp shows `text` with the letters a to z in capitals.
    void SetPresetLamp(const std::string& text);
    QString PresetLampCaption() const;
    // The band layout in effect (the automatic correction reads its centres and edges).
    const EQBandLayout& BandLayout() const { return layout_; }
    // The meter settings in effect, and a change of them (each changed value reaches the
    // meters; the meter setup dialog shows them).
    const MeterSettings& MeterSetup() const { return meterSettings_; }
    void SetMeterSetup(const MeterSettings& settings);
    const LevelMeters& Meters() const { return levelMeters_; }
    // The interval of the automatic correction's scan, ms (the file window speeds it up).
    void SetScanInterval(int milliseconds) { TimScan.setInterval(milliseconds); }
    TSkinData& SkinData1() { return skinData_; }

    // --- What the file window uses ------------------------------------------------------------
    // The automatic correction's timers, which also run while a file plays or renders.
    void EnableDetectorTimer(bool enabled);
    void EnableScanTimer(bool enabled);
    // While a render runs nothing may re-link the chain: the play key and the device entries of
    // the menu are locked, and unlocked as they were afterwards.
    void LockChain(bool locked);

    // --- Controls addressed by band number, 1 ... 31 -------------------------------------------
    TFaderSlider* Slider(int band) const { return sliders_.at(band - 1); }
    QLabel* ValueLabel(int band) const { return valueLabels_.at(band - 1); }
    QLabel* FrequencyLabel(int band) const { return frequencyLabels_.at(band - 1); }

    // --- Handlers, public so that the start-up and other windows press them as a user would ---
    void btn_playClick();
    void btn_stopClick();
    void lbl_onairClick();
    void FeedbackCheck();
    void btn_eqFlatClick();
    void led_eqClick();
    void cb_compClick();
    void btn_configClick();
    void led_presetClick();
    void SliderChange(int band);
    void SaveAsDefault1Click();
    void Help1Click();
    void Homepage1Click();
    void Contact1Click();
    void Audio1Click();
    void LevelMeterSetup1Click();
    void LoadSkins1Click();
    void AboutMerovane1Click();
    void SetupAudioDriver1Click();
    void InputDevice1Click();
    void OutputDevice1Click();
    // The device dialogs, with both devices closed; afterwards both devices are found again by
    // name (showing a dialog re-reads the system's devices, which may renumber them). The
    // chain stays closed.
    void ShowInputDeviceDialog();
    void ShowOutputDeviceDialog();
    void MMLevelInOverload(bool left);
    void Timer1Timer();
    void TimerDetectTimer();
    void TimScanTimer();
    void LoudnessClick();
    void InputPeaksClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    // A meter side: its panel, the dark bridge the meters stand on and their row.
    struct MeterSide {
        QWidget* area;
        QWidget* bridge;
        QHBoxLayout* meters;
    };
    MeterSide meterSide(const char* name, const char* caption, TFigureReadout* figures,
                        QWidget* parent);
    QWidget* buildInputMeters(QWidget* parent);
    QWidget* buildOutputMeters(QWidget* parent);
    TLevelMeter* addMeter(MeterId meter, QWidget* parent);
    TLevelScale* addScale(ScaleId scale, MeterId guide, Qt::AlignmentFlag marksSide,
                          QWidget* parent);
    QWidget* buildTopPanel();
    QWidget* buildSettingsStrip();
    QWidget* buildEqualizerPanel();
    void buildMenu();

    void FormCreate();
    void FormShow();
    void FormClose();
    void readDeviceSettings();
    void readDefaultSettings();
    bool loadCompressorPlugin();
    bool restoreLastPreset();
    void goOnAirWhenSetUp();
    void writeUserSettings();
    void showSoundSetupWizard();
    // True when the dialog was confirmed with OK.
    bool showDeviceDialog(QDialog& dialog);
    void findDevicesAgain();
    void restartChain(bool metersWhenUnconfirmed);
    bool soundSetupConfirmed() const;
    void showWindow(QWidget* window);
    void showMeasurements();

    void showValue(int band, int position);
    void showTransport(bool playing);
    void showOnAirState();
    void layOutBands();
    void startAutoCorrection();
    bool autoCorrectionMeasures() const;

    UserSettings& settings_;
    const SettingsFiles files_;
    OnAirChain chain_;
    LevelMeters levelMeters_{chain_};
    TSkinData skinData_;
    const ProgramWindows* windows_ = nullptr;
    EQBandLayout layout_;
    LayoutParameters layoutParameters_;
    MeterSettings meterSettings_ = DesignMeterSettings();
    std::optional<std::string> offAirReason_; // why the last play did not go on air
    // Devices standing in for stored ones that were not connected at start-up, and the
    // messages that say so.
    AppliedDevices storedDevices_;
    bool shown_ = false;

    // Controls
    TTransportButton* btn_play = nullptr;
    TTransportButton* btn_stop = nullptr;
    QLabel* lbl_onair = nullptr;
    QLabel* lbl_status = nullptr;
    TLedLamp* MMLED1 = nullptr;
    TLedLamp* MMLED2 = nullptr;
    TLedLabel* led_eq = nullptr;
    TLedLabel* led_preset = nullptr;
    QCheckBox* cbAutoEQ = nullptr;
    QCheckBox* cb_comp = nullptr;
    QPushButton* btn_eqFlat = nullptr;
    QPushButton* btn_config = nullptr;
    QWidget* InputMeters = nullptr;  // the input meters and their scale
    QWidget* OutputMeters = nullptr; // the output meters and their scales
    std::array<TLevelMeter*, MeterCount> meters_{};
    std::array<TLevelScale*, ScaleCount> scales_{};
    TMeterClock* meterClock_ = nullptr;
    TFigureReadout* loudness_ = nullptr;   // of the output
    TFigureReadout* inputPeaks_ = nullptr; // held since the last click
    std::array<TFaderSlider*, EQBandCount> sliders_{};
    std::array<QLabel*, EQBandCount> valueLabels_{};
    std::array<QLabel*, EQBandCount> frequencyLabels_{};

    QAction* LevelMeterSetup1 = nullptr;
    QAction* LoadSkins1 = nullptr;
    QAction* SetupAudioDriver1 = nullptr;
    QAction* InputDevice1 = nullptr;
    QAction* OutputDevice1 = nullptr;
    QAction* AboutMerovane1 = nullptr;
    std::vector<QAction*> lockedEntries_; // the entries LockChain disabled

    // The automatic correction and its timers: the spectrum sampler and the once-a-second scan.
    AutoCorrection autoCorrection_;
    QTimer TimerDetect;
    QTimer TimScan;
    // Puts the overload lamps out a second after they lit.
    QTimer Timer1;
    // Takes up what the output connector measured and shows it.
    QTimer measurementTimer_;
};

} // namespace vantrel
