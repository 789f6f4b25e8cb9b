/*
 * Builds the help dialog for the wave player window: two read-only pages of numbered steps, one on
 * rendering a file through the equalizer and one on recording what goes on air, held in a tab
 * widget. The dialog is a tool window that stays on top, and it does not keep the program running
 * once the main windows close.
 */
#include "WaveFileHelp.h"

#include "Palette.h"

#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vantrel {

namespace {

constexpr const char* RefreshSteps =
    "1. Press the W key on the main window: the player window opens (W closes it again).\n\n"
    "2. Load a WAV or MP3 file with the eject button, or drop it onto the window.\n\n"
    "3. On the main window, tick \"AUTO CORRECT \" and \"Activate Compressor / Limiter\".\n\n"
    "4. Press \"Save to mp3 file with EQ settings\" (or \"Save to wav file with EQ "
    "settings\").\n\n"
    "5. The program now records in trigger mode, without sound and faster than real time, "
    "into a file ending \"_EQ\" beside the source file. The progress bar shows how far it "
    "is; Cancel throws the render away, the stop key ends it early and keeps what was "
    "rendered.\n\n"
    "6. Untick both boxes before you play the result, or you hear it corrected twice.";

constexpr const char* RecordSteps =
    "1. On the main window, tick \"AUTO CORRECT \" and \"Activate Compressor / Limiter\".\n\n"
    "2. Choose the recording file with \"Select here Recording File\".\n\n"
    "3. Press the red record button: Sonavel goes on air and records what it plays.\n\n"
    "4. Stop the recording with the stop button; the file is then in place.\n\n"
    "5. Untick both boxes before you play the recording, or you hear it corrected twice.";

// The text is read as UTF-8, and the page is parented to the tab widget, which then owns and
// deletes it.
QPlainTextEdit* page(const char* text, QWidget* parent) {
    auto* edit = new QPlainTextEdit(QString::fromUtf8(text), parent);
    edit->setReadOnly(true);
    edit->setFont(look::captionFont(13));
    return edit;
}

} // namespace

TfHelp::TfHelp(QWidget* parent) : QDialog(parent) {
    setObjectName("fHelp");
    setWindowTitle("Direct help for the Wave Player or Refresher");
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Without this, closing the help as the last visible window could quit the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    setPalette(look::consolePalette());
    auto* pages = new QTabWidget(this);
    // The trailing spaces in the tab titles are kept, so each tab is drawn wider than its words.
    pages->addTab(page(RefreshSteps, pages), "How to Refresh a file              ");
    pages->addTab(page(RecordSteps, pages), "How to record a file   ");
    auto* column = new QVBoxLayout(this);
    column->addWidget(pages);
    resize(560, 380);
}

} // namespace vantrel
