#include <exception>

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "AppTitle.h"
#include "Exception.h"
#include "UnitMain.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/lumara/lumara-update.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("lumara-update"));
    // The file dialog and the message box speak the system's language where Qt has it.
    QTranslator platformTexts;
    if (platformTexts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&platformTexts);
    }
    try {
        TForm1 form;  // fills the port selector; fails when the port list cannot be read
        form.show();
        return QApplication::exec();
    } catch (const std::exception& error) {
        ShowErrorBox(nullptr,
                     lumara::app::ApplicationTitle(QCoreApplication::applicationFilePath()),
                     QString::fromStdString(lumara::ErrorBoxText(lumara::ErrorMessage(error))));
        return 1;
    }
}
