// Whole update runs through the real window against the simulated device on a pseudo-terminal.
// The port is always picked in the selector first: no test here starts a run on the window's
// default port, which may be this machine's console.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "DeviceSimulator.h"
#include "FilenameEdit.h"
#include "Firmware.h"
#include "Lateness.h"
#include "NetServers.h"
#include "UnitMain.h"
#include "link/ComPort.h"

using lumara::devsim::TDeviceSimulator;
using lumara::devsim::TReplyScript;

namespace {

// A port no machine has: opening it fails.
const char kMissingPort[] = "/nonexistent/ttyLUMARA0";

// The firmware image used by the runs: blocks of 3, 1, 4, 0 and 20 payload bytes.
std::vector<std::uint8_t> Image() {
    const std::vector<std::vector<std::uint8_t>> payloads = {{0xAA, 0xBB, 0xCC},
                                                             {0x11},
                                                             {0x01, 0x02, 0x03, 0x04},
                                                             {},
                                                             std::vector<std::uint8_t>(20, 0x5A)};
    std::vector<std::uint8_t> image;
    for (const auto& payload : payloads) {
        image.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
        image.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
        image.insert(image.end(), payload.begin(), payload.end());
    }
    return image;
}
constexpr int kFirstBlockEnd = 5;

// Two blocks of 8 KiB payload, 0.71 s each on a line at 115200 baud; or the largest block, 5.7 s.
std::vector<std::uint8_t> LongImage(bool largest) {
    const std::vector<std::size_t> payloads =
        largest ? std::vector<std::size_t>{0xFFFF} : std::vector<std::size_t>{0x2000, 0x2000};
    return lumara::test::ChainImage(payloads);
}

QByteArray HexText(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
        .toHex()
        .toUpper();
}

// What the window shows at one pass of the run's message pump.
struct TSample {
    bool startEnabled;
    bool selectorEnabled;
    bool fileEnabled;    // the file field
    bool browseEnabled;  // its browse button
    bool barVisible;
    bool windowVisible;
    bool focusOnWindow;  // no control of the window has the keyboard focus
    int value;
    int maximum;
};

// The window over a real link, the simulated device serving its port, and a firmware file.
class TRig {
public:
    // `servers`: device servers' ports (rfc2217://127.0.0.1:…) listed beside the device's.
    explicit TRig(TReplyScript script = {}, const std::vector<std::uint8_t>& image = Image(),
                  std::vector<std::string> servers = {})
        : m_sim(script), m_servers(servers) {
        m_sim.Start();
        servers.insert(servers.end(), {kMissingPort, m_sim.PortPath()});
        form = std::make_unique<TForm1>(lumara::MakeComPort(lumara::DefaultPortName()),
                                        std::move(servers));
        form->SetErrorBox([this](QWidget*, const QString& caption, const QString& text) {
            boxCaptions << caption;
            boxTexts << text;
        });
        QFile file(firmware());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(HexText(image));
        }
        connect();
    }
    ~TRig() {
        form.reset();
        m_sim.Stop();
    }

    QString firmware() const { return m_dir.filePath(QStringLiteral("fw.hex")); }
    QString simPort() const { return QString::fromStdString(m_sim.PortPath()); }
    TDeviceSimulator& sim() { return m_sim; }

    template <typename T>
    T* child(const char* name) const {
        return form->findChild<T*>(QLatin1String(name));
    }
    QComboBox* selector() const { return child<QComboBox>("ComComboBox1"); }
    QPushButton* start() const { return child<QPushButton>("StartBtn"); }
    TFilenameEdit* fileField() const { return form->findChild<TFilenameEdit*>(); }
    QProgressBar* bar() const { return child<QProgressBar>("ProgressBar1"); }
    QStringList log() const {
        const QString text = child<QPlainTextEdit>("Memo1")->toPlainText();
        return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
    }

    // Picks `port` in the selector with the keyboard, as the operator would.
    void pick(const QString& port) {
        const int target = selector()->findText(port);
        for (int i = 0; i < 10 && selector()->currentIndex() != target; ++i) {
            QTest::keyClick(selector(),
                            selector()->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
        }
    }

    // Presses the start button: with the mouse, or with Enter on the focused button. Refuses to
    // start on anything but the ports this test owns.
    void pressStart(bool withEnter = false) {
        const std::string port = form->ComPort1().Port();
        if (port != m_sim.PortPath() && port != kMissingPort &&
            std::find(m_servers.begin(), m_servers.end(), port) == m_servers.end()) {
            qFatal("refusing to start a run on %s", port.c_str());
        }
        samples.clear();
        held.clear();
        if (withEnter) {
            QTest::keyClick(form->windowHandle(), Qt::Key_Return);
        } else {
            QTest::mouseClick(start(), Qt::LeftButton);
        }
    }

    std::unique_ptr<TForm1> form;
    QStringList boxCaptions;
    QStringList boxTexts;
    std::vector<TSample> samples;
    // At each pass of the pump before the upload: whether the port held still.
    std::vector<bool> held;
    // Runs at each pass of the message pump during a run, after the sample is taken.
    std::function<void()> onPump;

private:
    void connect() {
        // A zero timer fires whenever events are processed: during a run, that is the pump.
        m_pump.setInterval(0);
        QObject::connect(&m_pump, &QTimer::timeout, [this] {
            if (!form || !form->Running()) {
                return;
            }
            if (start()->isEnabled() || !bar()->isVisible()) {
                // The port opening, the file opening and its reading, on the run's worker thread:
                // the port holds still (the button, until the file is open, stays, and a click on
                // it starts nothing).
                held.push_back(!selector()->isEnabled());
                return;
            }
            samples.push_back({start()->isEnabled(), selector()->isEnabled(),
                               fileField()->isEnabled(), fileField()->Button()->isEnabled(),
                               bar()->isVisible(), form->isVisible(),
                               form->focusWidget() == nullptr, bar()->value(), bar()->maximum()});
            if (onPump) {
                onPump();
            }
        });
        m_pump.start();
    }

    TDeviceSimulator m_sim;
    std::vector<std::string> m_servers;
    QTemporaryDir m_dir;
    QTimer m_pump;
};

QStringList Expected(const QStringList& lines, const TRig& rig) {
    QStringList out;
    for (QString line : lines) {
        out << line.replace(QLatin1String("%port"), rig.simPort())
                   .replace(QLatin1String("%file"), rig.firmware());
    }
    return out;
}

const int kImageSize = int(Image().size());
const int kFileChars = 2 * kImageSize;

}  // namespace

class UpdateWindowTest : public QObject {
    Q_OBJECT

private slots:
    void run_data();
    void run();
    void twoRunsInARowAppend();
    void selectorCannotChangeThePortDuringTheUpload();
    void fileFieldAndBrowseButtonAreOffDuringTheUpload();
    void answersAllThroughALongRun_data();
    void answersAllThroughALongRun();
    void closingDuringTheUploadLetsTheRunFinish();
    void aModalLoopMidBlockDoesNotPauseTheLine();
    void portThatCannotBeOpenedReachesTheErrorBox();
    void answersWhileAPortIsSlowToOpen();
};

void UpdateWindowTest::run_data() {
    QTest::addColumn<int>("silentFrom");  // simulated device stops answering at this block
    QTest::addColumn<bool>("missingFile");
    QTest::addColumn<QStringList>("log");  // a line ending in "*" is matched as a prefix
    QTest::addColumn<bool>("barShown");
    QTest::addColumn<int>("barValue");
    QTest::addColumn<int>("accepted");  // bytes the device accepted

    const QString opened = QStringLiteral("Открыт файл %file , прочитано %1 байт").arg(kFileChars);
    QTest::newRow("upload") << 0 << false
                            << QStringList{"Открываем %port", opened, "Файл загружен.",
                                           "Закрываем %port"}
                            << true << kImageSize << kImageSize;
    QTest::newRow("device falls silent at the second block")
        << 2 << false
        << QStringList{"Открываем %port", opened, "Ошибка: нет ответа от устройства",
                       "Закрываем %port"}
        << true << kFirstBlockEnd << kFirstBlockEnd;
    QTest::newRow("missing firmware file")
        << 0 << true << QStringList{"Открываем %port", "Ошибка: *", "Закрываем %port"} << false << 0
        << 0;
}

void UpdateWindowTest::run() {
    QFETCH(int, silentFrom);
    QFETCH(bool, missingFile);
    QFETCH(QStringList, log);
    QFETCH(bool, barShown);
    QFETCH(int, barValue);
    QFETCH(int, accepted);

    TReplyScript script;
    script.silentFrom = silentFrom;
    TRig rig(script);
    rig.form->show();
    rig.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.form.get()));
    rig.pick(rig.simPort());
    QCOMPARE(rig.form->ComPort1().Port(), rig.sim().PortPath());
    rig.form->findChild<TFilenameEdit*>()->setText(missingFile ? rig.firmware() + ".none"
                                                               : rig.firmware());
    QCOMPARE(QApplication::focusWidget(), rig.start());

    rig.pressStart(/*withEnter=*/true);

    // A line ending in "*" stands for any text, line breaks of the system's error text included.
    QStringList pattern;
    for (const QString& line : Expected(log, rig)) {
        pattern << (line.endsWith(QLatin1Char('*'))
                        ? QRegularExpression::escape(line.chopped(1)) + QStringLiteral(".*?")
                        : QRegularExpression::escape(line));
    }
    const QRegularExpression whole(
        QLatin1Char('^') + pattern.join(QLatin1Char('\n')) + QLatin1Char('$'),
        QRegularExpression::DotMatchesEverythingOption);
    const QString shown = rig.log().join(QLatin1Char('\n'));
    QVERIFY2(whole.match(shown).hasMatch(), qPrintable(shown));
    const std::vector<std::uint8_t> image = Image();
    QCOMPARE(rig.sim().Accepted(),
             std::vector<std::uint8_t>(image.begin(), image.begin() + accepted));

    QCOMPARE(rig.bar()->isVisible(), barShown);
    if (barShown) {
        QCOMPARE(rig.bar()->minimum(), 0);
        QCOMPARE(rig.bar()->maximum(), kImageSize);
        QCOMPARE(rig.bar()->value(), barValue);
        // The pump ran during the upload, with the button and the selector disabled.
        QVERIFY(!rig.samples.empty());
    } else {
        QVERIFY(rig.samples.empty());
    }
    for (const bool still : rig.held) {
        QVERIFY(still);
    }
    int previous = 0;
    for (const TSample& sample : rig.samples) {
        QVERIFY(!sample.startEnabled);
        QVERIFY(!sample.selectorEnabled);
        QVERIFY(!sample.fileEnabled);
        QVERIFY(!sample.browseEnabled);
        QVERIFY(sample.barVisible);
        QCOMPARE(sample.maximum, kImageSize);
        QVERIFY(sample.value >= previous && sample.value < kImageSize);
        previous = sample.value;
    }
    QVERIFY(rig.start()->isEnabled());
    QVERIFY(rig.selector()->isEnabled());
    QVERIFY(rig.fileField()->isEnabled());
    QVERIFY(rig.fileField()->Button()->isEnabled());
    QVERIFY(!rig.form->ComPort1().Connected());
    QVERIFY(rig.boxTexts.isEmpty());
    if (barShown) {
        // The button gave the focus to the window itself when disabled and did not get it back.
        for (const TSample& sample : rig.samples) {
            QVERIFY(sample.focusOnWindow);
        }
        QCOMPARE(QApplication::focusWidget(), nullptr);
        QCOMPARE(QApplication::activeWindow(), rig.form.get());
    } else {
        QCOMPARE(QApplication::focusWidget(), rig.start());
    }
}

void UpdateWindowTest::twoRunsInARowAppend() {
    TRig rig;
    rig.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.form.get()));
    rig.pick(rig.simPort());
    rig.form->findChild<TFilenameEdit*>()->setText(rig.firmware());
    rig.pressStart();
    const QStringList first = rig.log();
    rig.pressStart();

    const QStringList one = Expected(
        {"Открываем %port", QStringLiteral("Открыт файл %file , прочитано %1 байт").arg(kFileChars),
         "Файл загружен.", "Закрываем %port"},
        rig);
    QCOMPARE(first, one);
    QCOMPARE(rig.log(), one + one);
    const std::vector<std::uint8_t> image = Image();
    std::vector<std::uint8_t> twice = image;
    twice.insert(twice.end(), image.begin(), image.end());
    QCOMPARE(rig.sim().Accepted(), twice);
    QVERIFY(rig.bar()->isVisible());
    QCOMPARE(rig.bar()->value(), kImageSize);
    QVERIFY(!rig.samples.empty());
}

void UpdateWindowTest::selectorCannotChangeThePortDuringTheUpload() {
    TRig rig;
    rig.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.form.get()));
    rig.pick(rig.simPort());
    rig.form->findChild<TFilenameEdit*>()->setText(rig.firmware());
    std::vector<std::string> portsDuringUpload;
    rig.onPump = [&rig, &portsDuringUpload] {
        // The operator tries to pick the other port between two blocks.
        QTest::keyClick(rig.selector(), Qt::Key_Up);
        portsDuringUpload.push_back(rig.form->ComPort1().Port());
    };
    rig.pressStart();

    QVERIFY(!portsDuringUpload.empty());
    for (const std::string& port : portsDuringUpload) {
        QCOMPARE(port, rig.sim().PortPath());
    }
    QCOMPARE(rig.sim().Accepted(), Image());
    QCOMPARE(rig.log().value(2), QStringLiteral("Файл загружен."));
    // Usable again after the run.
    QVERIFY(rig.selector()->isEnabled());
}

void UpdateWindowTest::fileFieldAndBrowseButtonAreOffDuringTheUpload() {
    TRig rig;
    rig.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.form.get()));
    rig.pick(rig.simPort());
    TFilenameEdit* field = rig.fileField();
    field->setText(rig.firmware());
    field->setFocus(Qt::OtherFocusReason);
    int dialogs = 0;
    field->SetFileDialog([&dialogs](QWidget*, const lumara::app::TFileDialogSetup&) {
        ++dialogs;
        return std::optional<QString>(QStringLiteral("/tmp/other.hex"));
    });
    int tries = 0;
    rig.onPump = [&] {
        // The operator clicks the browse button, presses Alt+Down in the field, types into it.
        ++tries;
        QTest::mouseClick(field->Button(), Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_Down, Qt::AltModifier);
        QTest::keyClick(rig.form->windowHandle(), Qt::Key_Down, Qt::AltModifier);
        QTest::keyClicks(field, QStringLiteral("x"));
        field->DoClick();
    };
    // Pressed with the mouse, the focus still in the field: it leaves the field for the window.
    QTest::mouseClick(rig.start(), Qt::LeftButton);

    QVERIFY(tries > 0);
    QCOMPARE(dialogs, 0);
    QCOMPARE(field->text(), rig.firmware());
    QCOMPARE(rig.sim().Accepted(), Image());
    for (const TSample& sample : rig.samples) {
        QVERIFY(!sample.fileEnabled);
        QVERIFY(!sample.browseEnabled);
        QVERIFY(sample.focusOnWindow);
    }
    // Usable again after the run.
    QVERIFY(field->isEnabled());
    QVERIFY(field->Button()->isEnabled());
    QTest::mouseClick(field->Button(), Qt::LeftButton);
    QCOMPARE(dialogs, 1);
}

// The window takes its events all through a run whose waits last seconds: 8 KiB blocks on a line
// at 115200 baud, the first one rejected 8 times (6.4 s on the line), a device that never
// answers, a close asked for during the run, which waits for its end, and the largest block to a
// device that never answers. A timer of 5 ms stands for the desktop: the longest time between two
// of its ticks is the longest the window went without taking its events.
void UpdateWindowTest::answersAllThroughALongRun_data() {
    QTest::addColumn<int>("rejections");  // of the first block
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("closeDuringRun");
    QTest::addColumn<bool>("largest");     // the largest block instead of two of 8 KiB
    QTest::addColumn<QString>("verdict");  // the run's third line
    const QString noReply = QStringLiteral("Ошибка: нет ответа от устройства");
    QTest::newRow("first block rejected 8 times")
        << 8 << false << false << false << QStringLiteral("Файл загружен.");
    QTest::newRow("silent device") << 0 << true << false << false << noReply;
    QTest::newRow("closed during the run") << 0 << true << true << false << noReply;
    QTest::newRow("largest block to a silent device") << 0 << true << false << true << noReply;
}

void UpdateWindowTest::answersAllThroughALongRun() {
    QFETCH(int, rejections);
    QFETCH(bool, silent);
    QFETCH(bool, closeDuringRun);
    QFETCH(bool, largest);
    QFETCH(QString, verdict);

    TReplyScript script;
    script.baud = 115200;
    script.rejectCount = rejections;
    script.rejectBlock = 1;
    script.silentFrom = silent ? 1 : 0;
    const std::vector<std::uint8_t> image = LongImage(largest);
    TRig rig(script, image);
    rig.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.form.get()));
    rig.pick(rig.simPort());
    rig.fileField()->setText(rig.firmware());
    if (closeDuringRun) {
        rig.onPump = [&rig] { rig.form->close(); };
    }

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    int ticks = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = qMax(longest, now - last);
        last = now;
        ++ticks;
    });
    lumara::test::TLateness lateness;
    probe.start();
    clock.start();
    rig.pressStart();
    longest = qMax(longest, clock.nsecsElapsed() - last);
    probe.stop();
    lateness.Stop();

    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double pause = double(longest) / 1e9;
    std::printf(
        "%s: run of %.2f s, the longest pause of the window %.3f s (%d ticks; the machine "
        "ran a thread up to %.3f s late)\n",
        QTest::currentDataTag(), seconds, pause, ticks, lateness.LongestSeconds());
    QCOMPARE(rig.log().value(2), verdict);
    QCOMPARE(rig.sim().Accepted(), silent ? std::vector<std::uint8_t>{} : image);
    // The line's time: a silent device's largest block is given up once the pty has taken its
    // last byte (the pty holds up to 20 KiB of it unread) and the allowance for that has run out.
    QVERIFY2(seconds > (!silent ? 6.5 : largest ? 6.0 : 1.7), "the line's time");
    // 0.25 s, and what the machine itself ran a thread late meanwhile (a loaded machine).
    QVERIFY2(pause <= 0.25 + lateness.LongestSeconds(),
             qPrintable(QStringLiteral("%1 s without an event").arg(pause)));
    QCOMPARE(rig.form->isVisible(), !closeDuringRun);
}

void UpdateWindowTest::closingDuringTheUploadLetsTheRunFinish() {
    TRig rig;
    rig.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.form.get()));
    rig.pick(rig.simPort());
    rig.form->findChild<TFilenameEdit*>()->setText(rig.firmware());
    bool closeAsked = false;
    rig.onPump = [&rig, &closeAsked] {
        if (!closeAsked) {
            closeAsked = true;
            rig.form->close();
        }
    };
    rig.pressStart();

    QVERIFY(closeAsked);
    QVERIFY(rig.samples.size() >= 2);
    for (const TSample& sample : rig.samples) {
        QVERIFY(sample.windowVisible);  // the window stays while blocks are still being sent
    }
    QVERIFY(!rig.form->isVisible());  // and closes once the run has returned
    QCOMPARE(rig.sim().Accepted(), Image());
    QCOMPARE(rig.log().size(), 4);
    QCOMPARE(rig.log().constLast(), QStringLiteral("Закрываем ") + rig.simPort());
}

// A modal loop entered mid-block (a menu held open, a drag out of the log, the window moved) holds
// back at most the next block: the largest block, 5.7 s on a line at 115200 baud, goes on at the
// line's speed while the log's context menu is held open for 3 s in the middle of it, and the
// device sees no pause inside the block longer than 250 ms (it drops a block after one).
void UpdateWindowTest::aModalLoopMidBlockDoesNotPauseTheLine() {
    TReplyScript script;
    script.baud = 115200;
    const std::vector<std::uint8_t> image = LongImage(/*largest=*/true);
    TRig rig(script, image);
    rig.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.form.get()));
    rig.pick(rig.simPort());
    rig.fileField()->setText(rig.firmware());
    bool opened = false;
    qint64 heldMs = 0;
    std::uint64_t bytesWhenOpened = 0;
    std::uint64_t bytesWhenClosed = 0;
    rig.onPump = [&] {
        if (opened || rig.sim().Stats().bytesReceived < 8192) {
            return;
        }
        opened = true;
        bytesWhenOpened = rig.sim().Stats().bytesReceived;
        std::unique_ptr<QMenu> menu(
            rig.child<QPlainTextEdit>("Memo1")->createStandardContextMenu());
        QTimer::singleShot(3000, Qt::PreciseTimer, menu.get(), &QMenu::close);
        QElapsedTimer held;
        held.start();
        menu->exec(rig.form->mapToGlobal(QPoint(40, 220)));
        heldMs = held.elapsed();
        bytesWhenClosed = rig.sim().Stats().bytesReceived;
    };
    lumara::test::TLateness lateness;
    rig.pressStart();
    lateness.Stop();

    const double gap = std::chrono::duration<double>(rig.sim().Stats().longestGapInBlock).count();
    // What the machine ran a thread late meanwhile, the device's own included.
    const double late =
        std::max(lateness.LongestSeconds(),
                 std::chrono::duration<double>(rig.sim().Stats().longestLate).count());
    std::printf(
        "menu held %.2f s mid-block: %llu bytes at the device meanwhile, the longest "
        "pause inside the block %.3f s (the machine ran a thread up to %.3f s late)\n",
        double(heldMs) / 1e3, static_cast<unsigned long long>(bytesWhenClosed - bytesWhenOpened),
        gap, late);
    QVERIFY(opened);
    QVERIFY(heldMs >= 2950);
    QCOMPARE(rig.log().value(2), QStringLiteral("Файл загружен."));
    QCOMPARE(rig.sim().Accepted(), image);
    // 3 s of a 115 200-baud line carry 34 560 bytes: most of them went while the menu was open.
    QVERIFY(bytesWhenClosed - bytesWhenOpened > 30000);
    QVERIFY2(gap <= 0.25 + late,
             qPrintable(QStringLiteral("%1 s without a byte inside the block").arg(gap)));
}

void UpdateWindowTest::portThatCannotBeOpenedReachesTheErrorBox() {
    TRig rig;
    rig.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.form.get()));
    rig.pick(QString::fromLatin1(kMissingPort));
    QCOMPARE(rig.form->ComPort1().Port(), std::string(kMissingPort));
    rig.form->findChild<TFilenameEdit*>()->setText(rig.firmware());
    rig.pressStart();

    // The link's message, then the ports this machine has (or that it has none), and the full
    // stop the box adds after them.
    QCOMPARE(rig.boxTexts.size(), 1);
    const QString& text = rig.boxTexts[0];
    QVERIFY2(text.startsWith(QStringLiteral(
                 "Не удалось открыть порт /nonexistent/ttyLUMARA0: No such file or directory. ")),
             qPrintable(text));
    QVERIFY2(text.endsWith(QLatin1Char('.')) && !text.endsWith(QStringLiteral("..")),
             qPrintable(text));
    QCOMPARE(rig.boxCaptions, QStringList{QStringLiteral("app_update_window_test")});
    QVERIFY(rig.log().isEmpty());
    QVERIFY(!rig.bar()->isVisible());
    QVERIFY(rig.start()->isEnabled());
    QVERIFY(rig.selector()->isEnabled());
    QVERIFY(!rig.form->ComPort1().Connected());
    QVERIFY(rig.sim().Accepted().empty());

    // The window carries on: the next run on the device's port goes through.
    rig.pick(rig.simPort());
    rig.pressStart();
    QCOMPARE(rig.log().value(2), QStringLiteral("Файл загружен."));
}

// A device server that takes the connection and never answers the negotiation: the port's open
// waits out the negotiation's limit (3 s) on the run's worker thread while the window takes its
// events; a second press meanwhile starts no second run; the open's error goes to the error box.
void UpdateWindowTest::answersWhileAPortIsSlowToOpen() {
    lumara::test::TRfc2217Server server({.answerOptions = false});
    TRig rig({}, Image(), {server.Name()});
    rig.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.form.get()));
    rig.pick(QString::fromStdString(server.Name()));
    QCOMPARE(rig.form->ComPort1().Port(), server.Name());
    rig.fileField()->setText(rig.firmware());

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    int ticks = 0;
    bool pressedAgain = false;
    bool heldStill = true;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = qMax(longest, now - last);
        last = now;
        ++ticks;
        heldStill = heldStill && !rig.selector()->isEnabled();
        if (!pressedAgain && now > 500'000'000) {
            pressedAgain = true;
            QTest::mouseClick(rig.start(), Qt::LeftButton);
        }
    });
    lumara::test::TLateness lateness;
    probe.start();
    clock.start();
    rig.pressStart();
    longest = qMax(longest, clock.nsecsElapsed() - last);
    probe.stop();
    lateness.Stop();

    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double pause = double(longest) / 1e9;
    std::printf(
        "a port slow to open: %.2f s, the longest pause of the window %.3f s (%d ticks; "
        "the machine ran a thread up to %.3f s late)\n",
        seconds, pause, ticks, lateness.LongestSeconds());
    QVERIFY2(seconds > 2.5, "the open waited out the negotiation");
    QVERIFY(pressedAgain);
    QVERIFY(heldStill);
    QVERIFY2(pause <= 0.25 + lateness.LongestSeconds(),
             qPrintable(QStringLiteral("%1 s without an event").arg(pause)));
    QCOMPARE(rig.boxTexts.size(), 1);
    QVERIFY2(rig.boxTexts[0].contains(QString::fromStdString(server.Name())),
             qPrintable(rig.boxTexts[0]));
    QVERIFY(rig.log().isEmpty());
    const std::vector<std::string> requests = server.Requests();
    QCOMPARE(std::count(requests.begin(), requests.end(), std::string("CONNECT")), 1);
    QVERIFY(rig.start()->isEnabled());
    QVERIFY(rig.selector()->isEnabled());
    QVERIFY(rig.fileField()->isEnabled());
}

QTEST_MAIN(UpdateWindowTest)
#include "update_window_test.moc"
