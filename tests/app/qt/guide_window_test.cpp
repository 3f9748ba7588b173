// The window in the states the operator's guide shows — the port list, a run, a failed run, the
// error box, a port that has gone — each checked, then pictured when LUMARA_PICTURES_DIR names a
// folder: the guide's pictures are these (scripts/pictures). ctest runs it at 96 dpi and, with
// QT_SCALE_FACTOR=1.5, at 144. The port field is held to its width here: a gone port's mark
// whole, a long name shortened in its middle, greyed when gone, the whole name in its tooltip.
// The bench is a fake one (TGuideBench): no port is opened.

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QtTest>

#include "ComComboBox.h"
#include "FilenameEdit.h"
#include "GuideBench.h"
#include "PlatformTexts.h"
#include "UnitMain.h"
#include "link/BlockTransfer.h"

using lumara::test::TGuideBench;

namespace {

const std::string kUsb = "/dev/ttyUSB0";
const std::string kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3-if00-port0";

// What the port field shows: the text of its line edit, that text's colour, and the room the
// line edit gives it (its width less its margins and the 2 pixels it keeps on either side; the
// recorded rectangle is a pixel wider on either side than the room).
struct TLabelRecorder {
    void Read(const QComboBox* selector) {
        const QLineEdit* edit = selector->lineEdit();
        text = edit->text();
        colour = edit->palette().color(QPalette::Text);
        const QMargins margins = edit->textMargins();
        const int room = edit->width() - margins.left() - margins.right() - 2 * 2 - 1;
        field = QRect(0, 0, room + 2, edit->height());
    }

    QString text;
    QColor colour;
    QRect field;
};

template <typename T>
T* Child(QWidget& form, const char* name) {
    return form.findChild<T*>(QLatin1String(name));
}

TComComboBox* Selector(QWidget& form) {
    return Child<TComComboBox>(form, "ComComboBox1");
}

QString Log(QWidget& form) {
    return Child<QPlainTextEdit>(form, "Memo1")->toPlainText();
}

void Pick(TForm1& form, const std::string& port) {
    TComComboBox* selector = Selector(form);
    for (int i = 0; i < selector->count(); ++i) {
        if (selector->PortAt(i) == QString::fromStdString(port)) {
            selector->setCurrentIndex(i);
            emit selector->activated(i);
        }
    }
}

// Saves `window` with the top-level widgets `over` it (a drop-down, a message box) where they
// are, as LUMARA_PICTURES_DIR/NAME.png; nothing without the variable.
void Picture(QWidget& window, const QString& name, const QList<QWidget*>& over = {}) {
    const QString folder = qEnvironmentVariable("LUMARA_PICTURES_DIR");
    if (folder.isEmpty()) {
        return;
    }
    QTest::qWait(50);  // whatever is left to paint
    QRect all = window.geometry();
    for (const QWidget* widget : over) {
        all |= widget->geometry();
    }
    const qreal scale = window.devicePixelRatioF();
    QPixmap picture((QSizeF(all.size()) * scale).toSize());
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.drawPixmap(window.geometry().topLeft() - all.topLeft(), window.grab());
    for (QWidget* widget : over) {
        const QPoint at = widget->geometry().topLeft() - all.topLeft();
        painter.drawPixmap(at, widget->grab());
        if (qobject_cast<QDialog*>(widget) != nullptr) {  // a box has no frame of its own here
            painter.setPen(widget->palette().color(QPalette::Dark));
            painter.drawRect(QRect(at, widget->size()).adjusted(0, 0, -1, -1));
        }
    }
    painter.end();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(picture.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Whether `shown` is `whole` with its middle cut out for "…", as much kept of its start as of its
// end or one character more.
bool CutInItsMiddle(const QString& shown, const QString& whole) {
    const QStringList ends = shown.split(QStringLiteral("…"));
    return ends.size() == 2 && !ends[0].isEmpty() && whole.startsWith(ends[0]) &&
           whole.endsWith(ends[1]) && ends[0].size() - ends[1].size() <= 1 &&
           ends[0].size() >= ends[1].size() && ends[0].size() + ends[1].size() < whole.size();
}

// The guide's window over its bench (a serial port on board and an FTDI adapter), shown, the
// port field's label recorded.
struct TGuideWindow {
    explicit TGuideWindow(std::vector<std::string> ports = {"/dev/ttyS0", kUsb},
                          const std::string& start = "/dev/ttyS0", const char* trustedKey = nullptr)
        : bench(std::move(ports), start,
                {{kUsb, {"0403", "6001", "FTDI", "FT232R USB UART", "A10K3Z7Q"}}}),
          form(Trusting(bench, trustedKey)) {
        form.show();
    }
    // The guide's bench whose window trusts `key` (none: no key is trusted).
    static lumara::app::TWindowSystem Trusting(TGuideBench& bench, const char* key) {
        if (key != nullptr) {
            bench.Trust(key);
        }
        return bench.System();
    }

    // Once shown: the adapter picked and the firmware named in the file field, as for a run.
    bool ReadyToRun() {
        if (!QTest::qWaitForWindowExposed(&form)) {
            return false;
        }
        Pick(form, kUsb);
        Child<TFilenameEdit>(form, "FilenameEdit1")->setText(TGuideBench::kFirmware);
        return true;
    }

    TGuideBench bench;
    TLabelRecorder label;
    TForm1 form;
};

// Runs the start button's handler and takes the window's events until the run has ended.
void RunToTheEnd(TForm1& form) {
    QTest::mouseClick(Child<QPushButton>(form, "StartBtn"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Log(form).contains(QStringLiteral("Закрываем")), 10000);
}

}  // namespace

class GuideWindowTest : public QObject {
    Q_OBJECT

private slots:
    void thePortList();
    void aRun();
    void aFailedRun();
    void aSignedRun();
    void aRefusedFile_data();
    void aRefusedFile();
    void theErrorBox();
    void aPortThatHasGone();
    void aLongNameInTheField();
    void theLogsMenuInTheSystemsLanguage();
};

void GuideWindowTest::thePortList() {
    TGuideWindow guide;
    QVERIFY(guide.ReadyToRun());
    TForm1& form = guide.form;
    TComComboBox* selector = Selector(form);
    selector->showPopup();
    QAbstractItemView* list = selector->view();
    QTRY_VERIFY(list->isVisible());
    QCOMPARE(list->model()->rowCount(), 2);
    QCOMPARE(list->model()->index(1, 0).data().toString(),
             QStringLiteral("/dev/ttyUSB0 — FTDI FT232R USB UART (A10K3Z7Q)"));
    Picture(form, QStringLiteral("port-list"), {list->window()});
    selector->hidePopup();
}

void GuideWindowTest::aRun() {
    TGuideWindow guide;
    QVERIFY(guide.ReadyToRun());
    TForm1& form = guide.form;
    RunToTheEnd(form);
    QCOMPARE(Log(form), QStringLiteral("Открываем /dev/ttyUSB0\n"
                                       "Открыт файл lumara-2.4.hex , прочитано 6144 байт\n"
                                       "Файл загружен.\n"
                                       "Закрываем /dev/ttyUSB0"));
    const QProgressBar* bar = Child<QProgressBar>(form, "ProgressBar1");
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(guide.bench.link->sends.size(), std::size_t(24));
    Picture(form, QStringLiteral("run"));
}

void GuideWindowTest::aFailedRun() {
    TGuideWindow guide;
    QVERIFY(guide.ReadyToRun());
    TForm1& form = guide.form;
    // The device takes 9 blocks, then says nothing.
    guide.bench.link->replies.assign(9, lumara::kAccepted);
    guide.bench.link->replies.push_back(std::nullopt);
    RunToTheEnd(form);
    QVERIFY2(Log(form).endsWith(QStringLiteral("Ошибка: нет ответа от устройства\n"
                                               "Закрываем /dev/ttyUSB0")),
             qPrintable(Log(form)));
    const QProgressBar* bar = Child<QProgressBar>(form, "ProgressBar1");
    QVERIFY(bar->value() > 0 && bar->value() < bar->maximum());
    Picture(form, QStringLiteral("run-failed"));
}

// With the maker's key installed, the run says whose signature the file carries.
void GuideWindowTest::aSignedRun() {
    TGuideWindow guide({"/dev/ttyS0", kUsb}, "/dev/ttyS0", TGuideBench::kMakerKey);
    guide.bench.Sign();
    QVERIFY(guide.ReadyToRun());
    TForm1& form = guide.form;
    RunToTheEnd(form);
    QCOMPARE(Log(form), QStringLiteral("Открываем /dev/ttyUSB0\n"
                                       "Подпись производителя верна: ключ CFDF57CF3961FD7B, "
                                       "«ЛУМАРА-М, версия 2.4»\n"
                                       "Открыт файл lumara-2.4.hex , прочитано 6144 байт\n"
                                       "Файл загружен.\n"
                                       "Закрываем /dev/ttyUSB0"));
    QCOMPARE(guide.bench.link->sends.size(), std::size_t(24));
    Picture(form, QStringLiteral("run-signed"));
}

// Each way a file is refused for its signature: one error line, the device given nothing, the
// progress bar not shown.
void GuideWindowTest::aRefusedFile_data() {
    QTest::addColumn<QString>("picture");
    QTest::addColumn<bool>("signedByMaker");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("otherMakersKey");
    QTest::addColumn<QString>("error");
    QTest::newRow("changed") << QStringLiteral("refused-changed") << true << true << false
                             << QStringLiteral(
                                    "подпись не сходится с файлом: файл изменён после "
                                    "того, как его подписали");
    QTest::newRow("unsigned") << QStringLiteral("refused-unsigned") << false << false << false
                              << QStringLiteral(
                                     "файл не подписан: нет файла подписи "
                                     "lumara-2.4.hex.minisig");
    QTest::newRow("another maker") << QStringLiteral("refused-untrusted") << true << false << true
                                   << QStringLiteral(
                                          "файл подписан ключом CFDF57CF3961FD7B, "
                                          "которому здесь не доверяют");
}

void GuideWindowTest::aRefusedFile() {
    QFETCH(QString, picture);
    QFETCH(bool, signedByMaker);
    QFETCH(bool, changed);
    QFETCH(bool, otherMakersKey);
    QFETCH(QString, error);
    TGuideWindow guide({"/dev/ttyS0", kUsb}, "/dev/ttyS0",
                       otherMakersKey ? TGuideBench::kOtherKey : TGuideBench::kMakerKey);
    if (signedByMaker) {
        guide.bench.Sign();
    }
    if (changed) {
        guide.bench.ChangeOneDigit();
    }
    QVERIFY(guide.ReadyToRun());
    TForm1& form = guide.form;
    RunToTheEnd(form);
    QCOMPARE(Log(form), QStringLiteral("Открываем /dev/ttyUSB0\nОшибка: ") + error +
                            QStringLiteral("\nЗакрываем /dev/ttyUSB0"));
    QVERIFY(guide.bench.link->sends.empty());
    QVERIFY(!Child<QProgressBar>(form, "ProgressBar1")->isVisible());
    Picture(form, picture);
}

void GuideWindowTest::theErrorBox() {
    TGuideWindow guide;
    QVERIFY(guide.ReadyToRun());
    TForm1& form = guide.form;
    // The adapter pulled out just before the press, as Linux says it.
    guide.bench.link->openError =
        "Не удалось открыть порт /dev/ttyUSB0: No such file or directory. Есть порты: /dev/ttyS0";
    QString shown;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        watch.stop();
        shown = box->text();
        Picture(form, QStringLiteral("error-box"), {box});
        box->accept();
    });
    watch.start(50);
    QTest::mouseClick(Child<QPushButton>(form, "StartBtn"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 5000);
    QCOMPARE(shown, QStringLiteral("Не удалось открыть порт /dev/ttyUSB0: No such file or "
                                   "directory. Есть порты: /dev/ttyS0."));
}

void GuideWindowTest::aPortThatHasGone() {
    TGuideWindow guide;
    QVERIFY(guide.ReadyToRun());
    TForm1& form = guide.form;
    TLabelRecorder& label = guide.label;
    TComComboBox* selector = Selector(form);
    label.Read(selector);
    QCOMPARE(label.text, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(selector->toolTip(), QStringLiteral("/dev/ttyUSB0"));
    const QColor black = label.colour;

    guide.bench.ports = {"/dev/ttyS0"};
    selector->Refresh();
    label.Read(selector);
    // Whole and greyed, in the field as in the drop-down.
    const QString gone = QStringLiteral("/dev/ttyUSB0 — отключён");
    QCOMPARE(selector->toolTip(), gone);
    QCOMPARE(selector->itemText(selector->currentIndex()), gone);
    QVERIFY2(label.text.endsWith(QStringLiteral(" — отключён")), qPrintable(label.text));
    QVERIFY(QFontMetrics(selector->font()).horizontalAdvance(label.text) <=
            label.field.width() - 2);
    QCOMPARE(label.colour, form.palette().color(QPalette::Disabled, QPalette::Text));
    QVERIFY(label.colour != black);
    qInfo("the field shows \"%s\" in %d pixels", qPrintable(label.text), label.field.width() - 2);
    Picture(form, QStringLiteral("port-gone"));
}

void GuideWindowTest::aLongNameInTheField() {
    TGuideWindow guide({"/dev/ttyS0", kById}, kById);
    QVERIFY(QTest::qWaitForWindowExposed(&guide.form));
    TForm1& form = guide.form;
    TLabelRecorder& label = guide.label;
    TComComboBox* selector = Selector(form);
    const QFontMetrics metrics(selector->font());
    const QString whole = QString::fromStdString(kById);
    // Present: both ends of the name, the middle cut.
    label.Read(selector);
    QVERIFY2(CutInItsMiddle(label.text, whole), qPrintable(label.text));
    QVERIFY(metrics.horizontalAdvance(label.text) <= label.field.width() - 2);
    QCOMPARE(selector->toolTip(), whole);
    Picture(form, QStringLiteral("port-long-name"));

    // Gone: the mark whole after what is left of the name.
    guide.bench.ports = {"/dev/ttyS0"};
    selector->Refresh();
    label.Read(selector);
    const QString mark = QStringLiteral(" — отключён");
    QVERIFY2(label.text.endsWith(mark), qPrintable(label.text));
    QVERIFY2(CutInItsMiddle(label.text.chopped(mark.size()), whole), qPrintable(label.text));
    QVERIFY(metrics.horizontalAdvance(label.text) <= label.field.width() - 2);
    QCOMPARE(selector->toolTip(), whole + QStringLiteral(" — отключён"));
    qInfo("the field shows \"%s\" in %d pixels", qPrintable(label.text), label.field.width() - 2);
    Picture(form, QStringLiteral("port-long-name-gone"));
}

// Qt's own texts in the window as the program takes them, for the system's language (ctest runs
// this under a Russian locale): the log's context menu after a run, pictured as log-menu.png.
void GuideWindowTest::theLogsMenuInTheSystemsLanguage() {
    if (QLocale().language() != QLocale::Russian) {
        QSKIP("the system's language is not Russian (ctest sets LC_ALL=ru_RU.UTF-8)");
    }
    const std::unique_ptr<QTranslator> texts = InstallPlatformTexts(QLocale());
    QVERIFY2(texts != nullptr, "no qtbase_ru.qm: the package qt6-translations-l10n is missing");
    TGuideWindow guide;
    QVERIFY(guide.ReadyToRun());
    TForm1& form = guide.form;
    RunToTheEnd(form);
    QPlainTextEdit* log = Child<QPlainTextEdit>(form, "Memo1");
    QStringList items;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || !menu->isVisible()) {
            return;
        }
        watch.stop();
        for (const QAction* action : menu->actions()) {
            if (!action->isSeparator() && action->isVisible()) {
                items << action->text();
            }
        }
        Picture(form, QStringLiteral("log-menu"), {menu});
        menu->close();
    });
    watch.start(50);
    // As a right click in the log does: the menu pops up and stays until it is closed.
    const QPoint at = log->viewport()->rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, log->viewport()->mapToGlobal(at));
    QApplication::sendEvent(log->viewport(), &click);
    QTRY_VERIFY_WITH_TIMEOUT(!items.isEmpty(), 5000);
    QCOMPARE(items, QStringList({QStringLiteral("&Копировать\tCtrl+C"),
                                 QStringLiteral("Выделить всё\tCtrl+A")}));
}

QTEST_MAIN(GuideWindowTest)
#include "guide_window_test.moc"
