/*
 * Loads Qt's own translation for a locale and hands the translator to the caller.
 */
#include "PlatformTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>

std::unique_ptr<QTranslator> InstallPlatformTexts(const QLocale& locale) {
    auto texts = std::make_unique<QTranslator>();
    if (!texts->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return nullptr;
    }
    // installTranslator takes no ownership, hence the plain pointer here.
    QCoreApplication::installTranslator(texts.get());
    return texts;
}
