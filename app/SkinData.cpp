/*
 * Keeps the attached windows in attach order, each with its own rules. Every restyle joins the
 * console style, the window's own rules and the skin in that order, so later rules take effect
 * over earlier ones.
 */
#include "SkinData.h"

#include "Palette.h"

#include <QFile>

namespace vantrel {

void TSkinData::Attach(QWidget* window, const QString& ownRules) {
    windows_.push_back({window, ownRules});
    restyle(windows_.back());
}

bool TSkinData::SetSkinFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    // When opening or reading fails, skin_ and skinFile_ keep their values and no window is
    // restyled.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    skin_ = QString::fromUtf8(text);
    skinFile_ = path;
    for (const Attached& attached : windows_)
        restyle(attached);
    return true;
}

void TSkinData::restyle(const Attached& attached) const {
    // QPointer becomes null when its window is destroyed, so a window that is gone is skipped
    // while its entry stays in the list.
    if (attached.window != nullptr)
        attached.window->setStyleSheet(QString(look::ConsoleStyle) + attached.ownRules + skin_);
}

} // namespace vantrel
