/*
 * Every public function goes through one helper. The helper builds a modal QMessageBox on the
 * stack and runs its exec loop, so each call blocks until the user answers. Only ShowPlainMessage
 * lets the caller choose the caption.
 */
#include "MessageBoxes.h"

#include <QMessageBox>

namespace vantrel {

namespace {

QMessageBox::StandardButton show(QWidget* parent, QMessageBox::Icon icon, const std::string& text,
                                 QMessageBox::StandardButtons buttons,
                                 const std::string& caption = ProductTitle) {
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons,
                    parent);
    // exec returns the pressed standard button as an int; it is cast back so that callers can
    // compare it.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

void ShowPlainMessage(QWidget* parent, const std::string& text, const std::string& caption) {
    show(parent, QMessageBox::NoIcon, text, QMessageBox::Ok, caption);
}

void ShowInformation(QWidget* parent, const std::string& text) {
    show(parent, QMessageBox::Information, text, QMessageBox::Ok);
}

bool AskYesNo(QWidget* parent, const std::string& text) {
    // Any answer but Yes, including closing the box, counts as No.
    return show(parent, QMessageBox::Information, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void ShowErrorMessage(QWidget* parent, const std::string& text) {
    show(parent, QMessageBox::Critical, text, QMessageBox::Ok);
}

} // namespace vantrel
