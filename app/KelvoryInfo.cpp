/*
 * Builds the frameless about box: the constructor lays out the picture, title, year and the two
 * addresses in one raised frame. ShowAsSplash paints it before the event loop runs, and showEvent
 * centres it each time it appears. A left-button release on the background, a click on the picture
 * and Close all end in QWidget::close, which hides a dialog without destroying it. The same object
 * can therefore stand as the splash during start-up and be shown again later as the about box.
 */
#include "KelvoryInfo.h"

#include "MessageBoxes.h"
#include "Palette.h"
#include "ProductPicture.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantrel {

namespace {

constexpr const char* Year = "2015";

// Every text row is a centred label with its own font. It is parented to the frame, so the frame's
// layout places it and the frame owns it.
QLabel* line(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

TFrmKelvory::TFrmKelvory() {
    setObjectName("FrmKelvory");
    setWindowTitle("Programm Info");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowIcon(TProductPicture::ProgramIcon());
    // Closing the box must not end the application, because while start-up runs it can be the only
    // visible window.
    setAttribute(Qt::WA_QuitOnClose, false);
    setPalette(look::consolePalette());
    setAutoFillBackground(true);

    auto* frame = new QFrame(this);
    frame->setObjectName("Frame");
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Raised);
    frame->setLineWidth(2);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    auto* picture = new TProductPicture(frame);
    picture->setObjectName("Picture");
    // Fixed at its size hint, so the column layout neither stretches nor squeezes the picture.
    picture->setFixedSize(picture->sizeHint());
    connect(picture, &TProductPicture::clicked, this, &QWidget::close);

    auto* title = line(ProductTitle, look::captionFont(22, true), frame);
    title->setObjectName("Title");
    auto* year = line(Year, look::captionFont(13), frame);
    year->setObjectName("Year");
    auto* web = line(MakerHomepage, look::captionFont(13), frame);
    web->setObjectName("WebAddress");
    auto* mail = line(MakerMailAddress, look::captionFont(13), frame);
    mail->setObjectName("MailAddress");
    // Only the cursor changes here; nothing in this file reacts to a click on the addresses.
    for (QLabel* address : {web, mail})
        address->setCursor(Qt::PointingHandCursor);

    auto* close = new QPushButton("Close", frame);
    close->setObjectName("btn_close");
    close->setFixedWidth(110);
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(22, 20, 22, 18);
    column->setSpacing(6);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    column->addWidget(title);
    column->addWidget(year);
    column->addSpacing(4);
    column->addWidget(web);
    column->addWidget(mail);
    column->addSpacing(8);
    column->addWidget(close, 0, Qt::AlignHCenter);
    // Sizes the dialog to its finished layout once, so that showEvent centres the final size.
    adjustSize();
}

void TFrmKelvory::ShowAsSplash() {
    show();
    // repaint paints at once, without waiting. processEvents then handles pending events but
    // leaves user input queued, so a click during start-up is not acted on yet.
    repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TFrmKelvory::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CentreOnScreen(*this);
}

void TFrmKelvory::mouseReleaseEvent(QMouseEvent* event) {
    // Only the left button closes; no other button is passed on to the base class.
    if (event->button() == Qt::LeftButton)
        close();
}

} // namespace vantrel
