/*
 * Stores named strings in QSettings, opening a new QSettings object for each read or write, so no
 * settings object is held between calls.
 */
#include "SettingsStore.h"

#include <QSettings>

namespace {

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QSettings Settings() {
    return QSettings(Text(lumara::app::kSettingsVendor), Text(lumara::app::kSettingsProduct));
}

}  // namespace

std::optional<std::string> TQtSettingsStore::Read(std::string_view name) {
    const QVariant value = Settings().value(Text(name));
    // An absent name gives nothing, which differs from a stored empty string.
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

void TQtSettingsStore::Write(std::string_view name, const std::string& value) {
    QSettings settings = Settings();
    settings.setValue(Text(name), QString::fromStdString(value));
    settings.sync();
}
