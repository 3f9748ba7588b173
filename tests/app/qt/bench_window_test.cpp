// The window on a bench: a port plugged in and pulled out while the window is open (a real
// lumara-devsim whose link comes and goes in the folder the window's list reads), then picked and
// flashed; the bench remembered from one start to the next; a firmware file dropped on the
// window. No test here lets the window's link reach a port of this machine: the port lists are
// read from a folder of the test's own, and the default port does not exist.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <QAbstractItemView>
#include <QScreen>
#include <QSettings>

#include "ComComboBox.h"
#include "FilenameEdit.h"
#include "Files.h"
#include "FlashRig.h"
#include "MemorySettings.h"
#include "Process.h"
#include "SettingsStore.h"
#include "UnitMain.h"
#include "link/ComPort.h"
#include "link/ports/posix_port_list.h"
#include "link/ports/posix_port_watch.h"

namespace fs = std::filesystem;

namespace {

// The default port of these windows: no machine has it.
const char kNoPort[] = "/nonexistent/ttyLUMARA0";

// Five blocks: payloads of 3, 1, 4, 0 and 20 bytes.
std::string ImageBytes() {
    std::string image;
    for (const int size : {3, 1, 4, 0, 20}) {
        image += char(size >> 8);
        image += char(size & 0xFF);
        image += std::string(std::size_t(size), char(0x40 + size));
    }
    return image;
}

std::string Hex(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toHex().toUpper().toStdString();
}

// A machine of the test's own: its /dev is a folder here (its pts a link to the system's, where
// lumara-devsim's terminals are) and its /sys/class/tty an empty folder, so that the window lists
// exactly the simulators' links made in that folder.
class TBench {
public:
    TBench() {
        fs::create_directories(dev());
        fs::create_directories(sys());
        fs::create_directory_symlink("/dev/pts", dev() / "pts");
        firmware = dir.Write("fw.hex", Hex(ImageBytes()));
    }

    fs::path dev() const { return dir.Path() / "dev"; }
    fs::path sys() const { return dir.Path() / "sys"; }
    std::string port(const std::string& name) const { return (dev() / name).string(); }

    lumara::app::TWindowSystem system(bool watch = true) {
        lumara::app::TWindowSystem machine;
        machine.listPorts = [this] { return lumara::FindSerialPorts(sys(), dev()); };
        machine.describePort = [](const std::string&) { return lumara::TAdapterInfo{}; };
        machine.makeLink = [](const std::string& port) { return lumara::MakeComPort(port); };
        machine.defaultPort = kNoPort;
        if (watch) {
            machine.watchPorts = [this] { return lumara::WatchPortFolder(dev()); };
        }
        machine.settings = store;
        return machine;
    }

    // lumara-devsim serving a link `name` in the bench's /dev, the blocks it accepts to a file.
    std::unique_ptr<lumara::test::TProcess> plug(const std::string& name) {
        auto sim = std::make_unique<lumara::test::TProcess>(
            std::vector<std::string>{lumara::test::TFlashTarget::FromEnvironment().devsim, "--link",
                                     port(name), "-o", received(name)},
            dir.File(name + ".out"), dir.File(name + ".err"));
        sim->FirstLine();  // its terminal: the link is there
        return sim;
    }
    std::string received(const std::string& name) const { return dir.File(name + ".bin"); }

    lumara::test::TTempDir dir;
    std::string firmware;
    std::shared_ptr<lumara::app::TSettingsStore> store =
        std::make_shared<lumara::test::TMemorySettings>();
};

TComComboBox* Selector(TForm1& form) {
    return form.findChild<TComComboBox*>(QStringLiteral("ComComboBox1"));
}

QStringList Entries(TForm1& form) {
    QStringList entries;
    for (int i = 0; i < Selector(form)->count(); ++i) {
        entries << Selector(form)->itemText(i);
    }
    return entries;
}

QString Log(TForm1& form) {
    return form.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->toPlainText();
}

// Picks `port` with the keyboard, as the operator would.
void Pick(TForm1& form, const QString& port) {
    TComComboBox* selector = Selector(form);
    selector->setFocus();
    int target = -1;
    for (int i = 0; i < selector->count(); ++i) {
        if (selector->PortAt(i) == port) {
            target = i;
        }
    }
    for (int i = 0; i < 10 && selector->currentIndex() != target; ++i) {
        QTest::keyClick(selector, selector->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    }
}

// Presses the start button, refusing to run on anything but the bench's own ports.
void Start(TForm1& form, const TBench& bench) {
    const std::string port = form.ComPort1().Port();
    if (port.rfind(bench.dev().string() + "/", 0) != 0) {
        qFatal("refusing to start a run on %s", port.c_str());
    }
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("StartBtn")), Qt::LeftButton);
}

// Waits, taking the window's events, until `done` or `limit`; the time it took.
template <typename Done>
qint64 WaitFor(Done done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(1);
    }
    return clock.elapsed();
}

void SendDrop(QWidget* target, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (enter.isAccepted()) {
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
    }
}

}  // namespace

class BenchWindowTest : public QObject {
    Q_OBJECT

private slots:
    void aPortPluggedInIsListedPickedAndFlashedAndMarkedWhenPulledOut();
    void aRestartRestoresThePortAndTheFile();
    void aDroppedFileFillsTheFieldButNotDuringARun();
    void theDropDownDescribesTheAdapters();
};

void BenchWindowTest::aPortPluggedInIsListedPickedAndFlashedAndMarkedWhenPulledOut() {
    TBench bench;
    TForm1 form(bench.system());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(Entries(form), QStringList{});
    const QString port = QString::fromStdString(bench.port("ttyV7"));

    // Plugged in: listed without a click.
    auto sim = bench.plug("ttyV7");
    const qint64 listedAfter = WaitFor([&] { return Entries(form).contains(port); }, 1000);
    qInfo("plugged-in port listed after %lld ms", listedAfter);
    QCOMPARE(Entries(form), QStringList{port});
    QCOMPARE(Selector(form)->currentIndex(), -1);  // nothing is picked for the operator

    Pick(form, port);
    QCOMPARE(QString::fromStdString(form.ComPort1().Port()), port);
    form.findChild<TFilenameEdit*>()->setText(QString::fromStdString(bench.firmware));
    Start(form, bench);
    WaitFor([&] { return Log(form).contains(QStringLiteral("Закрываем")); }, 10000);
    QVERIFY2(Log(form).contains(QStringLiteral("Файл загружен.")), qPrintable(Log(form)));

    // Pulled out: the device's link goes, and the field says so instead of showing another port.
    auto other = bench.plug("ttyV8");
    QCOMPARE(sim->Stop(), 0);
    QCOMPARE(lumara::test::ReadWholeFile(bench.received("ttyV7")), ImageBytes());
    const QString gone = port + QStringLiteral(" — отключён");
    const qint64 goneAfter = WaitFor([&] { return Entries(form).contains(gone); }, 1000);
    qInfo("pulled-out port marked after %lld ms", goneAfter);
    const QString otherPort = QString::fromStdString(bench.port("ttyV8"));
    QCOMPARE(Entries(form), (QStringList{gone, otherPort}));
    QCOMPARE(Selector(form)->currentIndex(), 0);
    QCOMPARE(QString::fromStdString(form.ComPort1().Port()), port);

    // Plugged in again under its name: chosen again, as it was.
    sim = bench.plug("ttyV7");
    WaitFor([&] { return Entries(form).contains(port); }, 1000);
    QCOMPARE(Entries(form), (QStringList{port, otherPort}));
    QCOMPARE(Selector(form)->currentIndex(), 0);

    // The other one pulled out: taken out of the list.
    QCOMPARE(other->Stop(), 0);
    WaitFor([&] { return Entries(form).size() == 1; }, 1000);
    QCOMPARE(Entries(form), QStringList{port});
}

void BenchWindowTest::aRestartRestoresThePortAndTheFile() {
    TBench bench;
    // Qt's settings of this user (ctest points them into the build folder), emptied first.
    QSettings(QStringLiteral("LUMARA"), QStringLiteral("lumara-update")).clear();
    bench.store = std::make_shared<TQtSettingsStore>();
    auto sim = bench.plug("ttyV1");
    auto other = bench.plug("ttyV2");
    const QString port = QString::fromStdString(bench.port("ttyV2"));
    const QString file = QStringLiteral("\"%1\"").arg(QString::fromStdString(bench.firmware));
    {
        TForm1 first(bench.system(/*watch=*/false));
        // A first start: the default port (not listed here, so nothing shown), no file.
        QCOMPARE(first.ComPort1().Port(), std::string(kNoPort));
        QCOMPARE(Selector(first)->currentIndex(), -1);
        QCOMPARE(first.findChild<TFilenameEdit*>()->text(), QString());
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        Pick(first, port);
        first.findChild<TFilenameEdit*>()->setText(file);
        Start(first, bench);
        WaitFor([&] { return Log(first).contains(QStringLiteral("Закрываем")); }, 10000);
        QVERIFY2(Log(first).contains(QStringLiteral("Файл загружен.")), qPrintable(Log(first)));
    }
    QCOMPARE(other->Stop(), 0);
    QCOMPARE(lumara::test::ReadWholeFile(bench.received("ttyV2")), ImageBytes());
    // Written where Qt keeps this user's settings, for the next start of the program.
    const QString stored = QString::fromStdString(lumara::test::ReadWholeFile(
        QSettings(QStringLiteral("LUMARA"), QStringLiteral("lumara-update"))
            .fileName()
            .toStdString()));
    QVERIFY2(stored.contains(QStringLiteral("port=") + port), qPrintable(stored));

    // Its port is not there now: the default port, the file as it was.
    {
        TForm1 second(bench.system(/*watch=*/false));
        QCOMPARE(second.ComPort1().Port(), std::string(kNoPort));
        QCOMPARE(Selector(second)->currentIndex(), -1);
        QCOMPARE(second.findChild<TFilenameEdit*>()->text(), file);
    }
    // Back again: the port and the file of the last run.
    other = bench.plug("ttyV2");
    TForm1 third(bench.system(/*watch=*/false));
    QCOMPARE(QString::fromStdString(third.ComPort1().Port()), port);
    QCOMPARE(Selector(third)->PortAt(Selector(third)->currentIndex()), port);
    QCOMPARE(third.findChild<TFilenameEdit*>()->text(), file);
}

void BenchWindowTest::aDroppedFileFillsTheFieldButNotDuringARun() {
    TBench bench;
    auto sim = bench.plug("ttyV3");
    const std::string spaced = bench.dir.Write("my fw.hex", Hex(ImageBytes()));
    TForm1 form(bench.system(/*watch=*/false));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TFilenameEdit* field = form.findChild<TFilenameEdit*>();

    // On the window, or on the field (which passes it to the window).
    SendDrop(&form, {QUrl::fromLocalFile(QString::fromStdString(bench.firmware))});
    QCOMPARE(field->text(), QString::fromStdString(bench.firmware));
    SendDrop(field, {QUrl::fromLocalFile(QString::fromStdString(spaced))});
    QCOMPARE(field->text(), QStringLiteral("\"%1\"").arg(QString::fromStdString(spaced)));
    // Two files, or a folder: the field stays.
    SendDrop(&form, {QUrl::fromLocalFile(QString::fromStdString(bench.firmware)),
                     QUrl::fromLocalFile(QString::fromStdString(spaced))});
    SendDrop(&form, {QUrl::fromLocalFile(QString::fromStdString(bench.dir.Path().string()))});
    QCOMPARE(field->text(), QStringLiteral("\"%1\"").arg(QString::fromStdString(spaced)));

    // During a run a drop changes nothing: the run reads the file it was started with.
    Pick(form, QString::fromStdString(bench.port("ttyV3")));
    field->setText(QString::fromStdString(bench.firmware));
    int dropsDuringRun = 0;
    QTimer pump;
    pump.setInterval(0);
    QObject::connect(&pump, &QTimer::timeout, [&] {
        if (form.Running()) {
            ++dropsDuringRun;
            SendDrop(&form, {QUrl::fromLocalFile(QString::fromStdString(spaced))});
        }
    });
    pump.start();
    Start(form, bench);
    WaitFor([&] { return Log(form).contains(QStringLiteral("Закрываем")); }, 10000);
    pump.stop();
    QVERIFY(dropsDuringRun > 0);
    QCOMPARE(field->text(), QString::fromStdString(bench.firmware));
    QVERIFY2(Log(form).contains(QStringLiteral("Файл загружен.")), qPrintable(Log(form)));
    QCOMPARE(sim->Stop(), 0);
    QCOMPARE(lumara::test::ReadWholeFile(bench.received("ttyV3")), ImageBytes());
    // After the run it is taken again.
    SendDrop(&form, {QUrl::fromLocalFile(QString::fromStdString(spaced))});
    QCOMPARE(field->text(), QStringLiteral("\"%1\"").arg(QString::fromStdString(spaced)));
}

void BenchWindowTest::theDropDownDescribesTheAdapters() {
    TBench bench;
    auto ftdi = bench.plug("ttyUSB0");
    auto plain = bench.plug("ttyS0");
    lumara::app::TWindowSystem machine = bench.system(/*watch=*/false);
    machine.describePort = [&bench](const std::string& port) {
        return port == bench.port("ttyUSB0")
                   ? lumara::TAdapterInfo{"0403", "6001", "FTDI", "FT232R USB UART", "A10K3Z7Q"}
                   : lumara::TAdapterInfo{};
    };
    const QString usb = QString::fromStdString(bench.port("ttyUSB0"));
    const QString uart = QString::fromStdString(bench.port("ttyS0"));
    TForm1 form(machine);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Pick(form, usb);
    TComComboBox* selector = Selector(form);
    QCOMPARE(Entries(form),
             (QStringList{uart, usb + QStringLiteral(" — FTDI FT232R USB UART (A10K3Z7Q)")}));
    QCOMPARE(selector->PortAt(1), usb);
    QCOMPARE(QString::fromStdString(form.ComPort1().Port()), usb);

    // Where the run asks for pictures (a run under Xvfb): the window, then the screen with the
    // list open.
    const QByteArray shots = qgetenv("LUMARA_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        QTest::qWait(200);
        form.grab().save(QString::fromUtf8(shots) + QStringLiteral("/qt-port-field.png"));
    }
    selector->showPopup();
    QAbstractItemView* list = selector->view();
    QTRY_VERIFY(list->isVisible());
    // Wide enough for the longest description, wider than the field.
    QVERIFY(list->width() >= list->sizeHintForColumn(0));
    QVERIFY(list->width() > selector->width());
    if (!shots.isEmpty()) {
        QTest::qWait(200);
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(shots) +
                                                             QStringLiteral("/qt-port-list.png"));
    }
    selector->hidePopup();
}

QTEST_MAIN(BenchWindowTest)
#include "bench_window_test.moc"
