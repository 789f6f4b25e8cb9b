// The skin engine of the program's windows: a skin file is a Qt style sheet of our own, applied
// to every attached window over the console's own style. A failed load keeps the skin in
// effect. Skins name the windows' chrome (their backgrounds, panels, keys, boxes and menus) and
// never the controls tagged UnskinnedTag (the equalizer panel and the preset dialog's panel),
// which keep the console's look in every skin.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

namespace vantrel {

class TSkinData {
public:
    static constexpr int UnskinnedTag = 99;

    // Marks `widget` as left alone by every skin.
    static void LeaveUnskinned(QWidget* widget) { widget->setProperty("tag", UnskinnedTag); }

    // Styles `window` with the console's style, its `ownRules` and the skin in effect, now and
    // at every change of skin.
    void Attach(QWidget* window, const QString& ownRules = {});

    // Loads the skin file at `path` and restyles every attached window; false when the file
    // cannot be read (the skin in effect stays).
    bool SetSkinFile(const std::string& path);
    // The skin file in effect; empty for the console's own look.
    const std::string& SkinFile() const { return skinFile_; }

private:
    struct Attached {
        QPointer<QWidget> window;
        QString ownRules;
    };
    void restyle(const Attached& attached) const;

    std::vector<Attached> windows_;
    std::string skinFile_;
    QString skin_;
};

} // namespace vantrel
