#include <exception>

#include <QApplication>
#include <QIcon>

#include "AppTitle.h"
#include "Exception.h"
#include "UnitMain.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/lumara/lumara-update.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("lumara-update"));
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
