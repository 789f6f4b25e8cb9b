/*
 * Reads and writes named values in the user's Qt INI settings, opening a fresh QSettings for every
 * call. Each name is first matched against the keys already stored without regard to letter case.
 * Reads therefore find a value under any spelling, and writes reuse the spelling they find.
 * Numbers are stored as text and parsed back with trimming and a 32-bit range check. Booleans go
 * through the integer path as 0 and 1.
 */
#include "UserSettings.h"

#include <QSettings>
#include <QString>
#include <optional>

namespace vantrel {

namespace {

// The user's store, opened anew for each read and write.
class Store : public QSettings {
public:
    Store() : QSettings(QSettings::IniFormat, QSettings::UserScope, "Kelvory", "Merovane") {}
};

// The stored spelling of `name`, if the value exists in any letter case.
QString storedKey(const QSettings& settings, const std::string& name) {
    const QString wanted = QString::fromStdString(name);
    // Only the top-level keys are searched. When two spellings are stored, the one listed first
    // wins. An empty result means the value is absent.
    for (const QString& key : settings.childKeys())
        if (key.compare(wanted, Qt::CaseInsensitive) == 0)
            return key;
    return {};
}

std::optional<QString> readText(const std::string& name) {
    const Store settings;
    const QString key = storedKey(settings, name);
    if (key.isEmpty())
        return std::nullopt;
    const QVariant value = settings.value(key);
    if (!value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

std::optional<std::int32_t> readNumber(const std::string& name) {
    const std::optional<QString> text = readText(name);
    if (!text)
        return std::nullopt;
    bool isNumber = false;
    const qint64 value = text->trimmed().toLongLong(&isNumber);
    // The accepted span covers both int32 and uint32, so a value written unsigned reads back as
    // its two's complement. For example, "4294967295" gives -1 and "2147483648" gives INT32_MIN.
    // Input such as "3.5" or plain text fails, and the caller's default applies.
    if (!isNumber || value < INT32_MIN || value > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Under the spelling the value already has, so that one value never appears twice.
void write(const std::string& name, const QString& value) {
    Store settings;
    QString key = storedKey(settings, name);
    if (key.isEmpty())
        key = QString::fromStdString(name);
    settings.setValue(key, value);
    // Flushes at once, because the next call opens a new store that must see this value.
    settings.sync();
}

} // namespace

std::int32_t UserSettings::ReadInteger(const std::string& name, std::int32_t defaultValue) const {
    return readNumber(name).value_or(defaultValue);
}

bool UserSettings::ReadBool(const std::string& name, bool defaultValue) const {
    const std::optional<std::int32_t> value = readNumber(name);
    return value ? *value != 0 : defaultValue;
}

std::string UserSettings::ReadString(const std::string& name,
                                     const std::string& defaultValue) const {
    const std::optional<QString> text = readText(name);
    return text ? text->toStdString() : defaultValue;
}

void UserSettings::WriteInteger(const std::string& name, std::int32_t value) {
    write(name, QString::number(value));
}

void UserSettings::WriteBool(const std::string& name, bool value) {
    WriteInteger(name, value ? 1 : 0);
}

void UserSettings::WriteString(const std::string& name, const std::string& value) {
    write(name, QString::fromStdString(value));
}

} // namespace vantrel
