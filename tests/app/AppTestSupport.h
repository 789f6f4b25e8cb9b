// What the tests of the program's windows share: one application object on Qt's offscreen
// platform, a settings folder and per-user store of each test's own (seeded with the shipped
// files), the windows created in the program's order, clicks and waits as a person makes them,
// and an answerer that reads and answers the message boxes that appear.
#pragma once

#include "FaderSlider.h"
#include "LedLabel.h"
#include "ProgramApplication.h"
#include "ProgramWindows.h"
#include "TransportButton.h"
#include "WaveDeviceHarness.h"
#include "WaveTestSupport.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vantrel::test {

// Made once and never destroyed: Qt's own statics may go first at exit.
inline TProgramApplication& application() {
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0); // a caller may ask for a real display
        return new TProgramApplication(argc, argv);
    }();
    return *app;
}

inline std::string fileContent(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Reads every message box that becomes the active modal window and answers it with the
// button chosen for it (OK or Yes unless told otherwise).
class MessageBoxAnswerer {
public:
    MessageBoxAnswerer() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start();
    }

    void answerNext(QMessageBox::StandardButton button) { answers_.push_back(button); }
    const std::vector<std::string>& texts() const { return texts_; }
    std::vector<std::string> takeTexts() { return std::exchange(texts_, {}); }

private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        texts_.push_back(box->text().toStdString());
        QMessageBox::StandardButton choice = QMessageBox::NoButton;
        if (!answers_.empty()) {
            choice = answers_.front();
            answers_.erase(answers_.begin());
        }
        QAbstractButton* button = choice != QMessageBox::NoButton ? box->button(choice) : nullptr;
        if (button == nullptr)
            button = box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)
                                                  : box->button(QMessageBox::Yes);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QTimer timer_;
    std::vector<QMessageBox::StandardButton> answers_;
    std::vector<std::string> texts_;
};

// Runs `act` on `window` once it shows, from the event loop: a modal window's showing returns
// only when it closes. The returned flag turns true once `act` has run.
inline std::shared_ptr<bool> whenShown(QWidget& window, std::function<void()> act) {
    auto acted = std::make_shared<bool>(false);
    auto* poll = new QTimer(&window);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &window, act, acted] {
        if (!window.isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        act();
        *acted = true;
    });
    poll->start();
    return acted;
}

// Picks `entry` from the drop-down list `box` as a person does: opens the list and clicks it.
inline void pickFromList(QComboBox& box, const QString& entry) {
    const int row = box.findText(entry);
    ASSERT_GE(row, 0) << "no entry " << entry.toStdString();
    box.showPopup();
    QAbstractItemView* list = box.view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    const QRect place = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, place.center());
    ASSERT_EQ(box.currentIndex(), row);
}

// Another program holding the virtual cable's output end, so that going on air there falls back
// to the meters.
class CableOutputInUse {
public:
    CableOutputInUse()
        : holder_(waveOutFunctions(), outputNamed("Virtual Cable"), stereo16(48000),
                  notifications_) {}
    bool held() const { return holder_.result() == MMSYSERR_NOERROR; }

private:
    Notifications notifications_;
    OpenDevice<WaveOutFunctions> holder_;
};

// A test of the program's windows: its own settings folder (a copy of the shipped files) and its
// own per-user store, both removed at the end.
class ProgramWindowTest : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds patience{10000};

    static void SetUpTestSuite() {
        application();
        setVirtualClockSpeed(4.0);
    }
    static void TearDownTestSuite() { setVirtualClockSpeed(1.0); }

    ProgramWindowTest()
        : root_(std::filesystem::temp_directory_path() /
                ("vantrel-app-" + std::to_string(std::random_device()()))) {
        std::filesystem::create_directories(root_ / "config");
        std::filesystem::copy(VANTREL_APP_RESOURCES, settingsFolder(),
                              std::filesystem::copy_options::recursive);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString((root_ / "config").string()));
    }
    ~ProgramWindowTest() override {
        windows.reset();
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path settingsFolder() const { return root_ / "settings"; }
    std::filesystem::path settingsFile(const std::string& name) const {
        return settingsFolder() / name;
    }

    // The virtual devices by name (a sound server's devices may come first): by default the
    // test signal in and the null output out.
    void useVirtualDevices(const std::string& input = "Test Signal",
                           const std::string& output = "Null Output") {
        store.WriteInteger(setting::DeviceIdIn, inputNamed(input));
        store.WriteInteger(setting::DeviceIdOut, outputNamed(output));
    }

    // The windows in the program's order, the main window shown (its start-up runs).
    void start() {
        windows = std::make_unique<ProgramWindows>(store, SettingsFiles(settingsFolder().string()));
        form().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));
    }

    TForm1& form() const { return *windows->Form1; }
    TFrmLoad& presetDialog() const { return *windows->FrmLoad; }
    template <typename Widget = QWidget> Widget* control(const char* name) const {
        for (QWidget* window : {static_cast<QWidget*>(windows->Form1.get()),
                                static_cast<QWidget*>(windows->FrmLoad.get())})
            if (auto* found = window->findChild<Widget*>(name))
                return found;
        ADD_FAILURE() << "no control " << name;
        return nullptr;
    }

    QAction* menuEntry(const QString& entry) const {
        for (QAction* menu : form().menuBar()->actions())
            for (QAction* action : menu->menu()->actions())
                if (action->text() == entry)
                    return action;
        ADD_FAILURE() << "no menu entry " << entry.toStdString();
        return nullptr;
    }
    // Chooses a menu entry as a person does.
    void trigger(const QString& entry) {
        if (QAction* action = menuEntry(entry))
            action->trigger();
    }

    void click(QWidget* widget, QPoint at = {}) {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier,
                          at.isNull() ? widget->rect().center() : at);
    }
    // Clicks fader `band`'s slot where `db` lies.
    void clickFader(int band, int db) {
        TFaderSlider* fader = form().Slider(band);
        const FaderGeometry geometry{fader->height(), fader->minimum(), fader->maximum()};
        click(fader, QPoint(fader->width() / 2, geometry.yFor(db)));
    }
    std::vector<int> faderPositions() const {
        std::vector<int> positions;
        for (int band = 1; band <= EQBandCount; ++band)
            positions.push_back(form().Slider(band)->value());
        return positions;
    }
    QColor onAirColour() const {
        return control<QLabel>("lbl_onair")->palette().color(QPalette::WindowText);
    }

    // When device dialog `dialog` (fDrvIn or fDrvOut) shows: runs `first` on it (to read what
    // it shows, or to set its other controls), picks `device` (none: keeps the selection) and
    // presses `button` ("btn_ok" or "btn_cancel").
    std::shared_ptr<bool> answerDeviceDialog(QDialog& dialog, const QString& device,
                                             const char* button = "btn_ok",
                                             std::function<void()> first = {}) {
        return whenShown(dialog, [this, &dialog, device, button, first] {
            if (first)
                first();
            if (!device.isEmpty())
                pickFromList(*dialog.findChild<QComboBox*>("PlayCombo"), device);
            click(dialog.findChild<QAbstractButton*>(button));
        });
    }

    // Lets the event loop run until `done` or the patience is spent; the last value of `done`.
    bool waitUntil(const std::function<bool()>& done) {
        return QTest::qWaitFor(done, static_cast<int>(patience.count()));
    }

    UserSettings store;
    MessageBoxAnswerer boxes;
    std::unique_ptr<ProgramWindows> windows;

private:
    std::filesystem::path root_;
};

} // namespace vantrel::test
