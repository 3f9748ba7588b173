#include <cstdio>
#include <exception>
#include <memory>

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QLineEdit>
#include <QLocale>

#include "ComComboBox.h"
#include "Exception.h"
#include "PlatformTexts.h"
#include "StartButton.h"
#include "UnitMain.h"

namespace {

// With LUMARA_REPORT_FIRST_PAINT set, says "painted" on stdout once the window has first been
// painted (the benchmark's measure of start-up), then each port its list holds ("port
// /dev/ttyV0"), the one chosen ("chosen /dev/ttyV0") and the file field's text ("file ..."):
// scripts/check-run sees so what the demo's window offers.
class TFirstPaintReporter final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_reported) {
            m_reported = true;
            std::puts("painted");
            if (const auto* ports = watched->findChild<TComComboBox*>()) {
                for (int i = 0; i < ports->count(); ++i) {
                    std::printf("port %s\n", ports->PortAt(i).toUtf8().constData());
                }
                if (ports->currentIndex() >= 0) {
                    std::printf("chosen %s\n",
                                ports->PortAt(ports->currentIndex()).toUtf8().constData());
                }
            }
            if (const auto* file =
                    watched->findChild<QLineEdit*>(QStringLiteral("FilenameEdit1"))) {
                std::printf("file %s\n", file->text().toUtf8().constData());
            }
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_reported = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/lumara/lumara-update.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("lumara-update"));
    // The file dialog, the message box and the log's menu speak the system's language where Qt
    // has it.
    const std::unique_ptr<QTranslator> platformTexts = InstallPlatformTexts(QLocale());
    try {
        TForm1 form;  // fills the port selector; fails when the port list cannot be read
        TFirstPaintReporter paintReporter;
        if (qEnvironmentVariableIsSet("LUMARA_REPORT_FIRST_PAINT")) {
            form.installEventFilter(&paintReporter);
        }
        form.show();
        form.ReportTrustProblem();
        return QApplication::exec();
    } catch (const std::exception& error) {
        const lumara::app::TErrorBoxText box = lumara::app::ErrorBoxFor(
            QCoreApplication::applicationFilePath().toStdString(), lumara::ErrorMessage(error));
        ShowErrorBox(nullptr, QString::fromStdString(box.caption),
                     QString::fromStdString(box.text));
        return 1;
    }
}
