#pragma once

#include <memory>

#include <QLocale>
#include <QTranslator>

// Qt's own texts in the window — the log's context menu, the file dialog's and the message box's
// buttons — in the language of `locale`, from Qt's translations (qtbase_*.qm in Qt's translations
// folder; Debian's package qt6-translations-l10n, which the .deb recommends). The translator stays
// installed in the application while the returned object lives. Null, and the texts stay English,
// where Qt has no translation for that language or it is not installed.
std::unique_ptr<QTranslator> InstallPlatformTexts(const QLocale& locale);
