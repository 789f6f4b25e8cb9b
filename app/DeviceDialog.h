// What the input and output device dialogs share: a fixed dialog centred on the screen, with one
// page "Audio" holding the device list, the callback method, the sample rate, the chain's latency,
// and "OK" and "Cancel". Each showing lists the system's devices afresh (a device plugged in or
// removed shows at once) and selects the device in use, found by its name. OK applies and stores
// the choice; Cancel, Escape and the window's close button change nothing.
#pragma once

#include "OnAirChain.h"
#include "SoundDevices.h"

#include <QDialog>
#include <cstdint>
#include <optional>
#include <vector>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QRadioButton;

namespace vantrel {

class TDeviceDialog : public QDialog {
    Q_OBJECT
public:
    // The dialogs' own style rules, kept under every skin.
    static QString OwnStyleRules();

    // The entries of the device list at the last showing, in its order.
    const std::vector<SoundDevice>& ListedDevices() const { return devices_; }

protected:
    struct Captions {
        const char* title;
        const char* deviceGroup;
        const char* deviceHint;
        const char* callbackGroup;
    };
    TDeviceDialog(const char* name, DeviceFamily family, const Captions& captions);

    // Shows the device in use: the list afresh with `present` selected (no entry when it is not
    // listed), its callback mode (any other than window or thread leaves the buttons as they
    // are), `sampleRate` (Hz; a rate the group does not offer checks none) and the chain's
    // `latency`.
    void ShowDevice(const DeviceChoice& present, TMMCBMode mode, std::int32_t sampleRate,
                    LatencyMode latency);
    // The chosen entry's device number; nothing when no entry is chosen.
    std::optional<TMMDeviceId> ChosenDevice() const;
    TMMCBMode ChosenCallbackMode() const;
    LatencyMode ChosenLatencyMode() const;
    // The checked rate in hertz; nothing when none is checked.
    std::optional<std::int32_t> ChosenSampleRate() const;

    // On showing: ShowDevice for the dialog's device.
    virtual void FormShow() = 0;
    // Applies the choice to the dialog's device and stores it.
    virtual void OkClick() = 0;

    void showEvent(QShowEvent* event) override;

    QGroupBox* rg_sample = nullptr;

private:
    QWidget* buildAudioPage(const Captions& captions);
    QGroupBox* buildDeviceGroup(const Captions& captions, QWidget* parent);
    QGroupBox* buildCallbackGroup(const Captions& captions, QWidget* parent);
    QGroupBox* buildSampleRateGroup(QWidget* parent);
    QGroupBox* buildLatencyGroup(QWidget* parent);

    const DeviceFamily family_;
    std::vector<SoundDevice> devices_;
    QComboBox* PlayCombo = nullptr;
    QRadioButton* radioWindow = nullptr;
    QRadioButton* radioThread = nullptr;
    QButtonGroup* rates_ = nullptr;
    QRadioButton* radioSafe = nullptr;
    QRadioButton* radioLowLatency = nullptr;
};

} // namespace vantrel
