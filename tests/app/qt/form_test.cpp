// The window as the operator first sees it: layout, captions, focus and tab order, the port
// selector and the file field. No run reaches a device here: the window works over a fake link.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QtTest>

#include "ComComboBox.h"
#include "FakeLink.h"
#include "FileNameRule.h"
#include "FilenameEdit.h"
#include "PlatformTexts.h"
#include "ProgressScale.h"
#include "UnitMain.h"
#include "link/ComPort.h"

using lumara::test::TFakeLink;

namespace {

// One call of the error box handler that TFixture installs. The strings are held by value, so a
// test can check them after the call has returned.
struct TErrorBoxCall {
    QString caption;
    QString text;
};

// The window over a fake link and a given port list, with its boxes and dialog recorded. The port
// names are names only: the fake link opens nothing.
struct TFixture {
    // By default the link's port is not among the listed ports, so the selector starts with
    // nothing selected. A test that needs a selected port passes the same name twice, as in
    // ({"fake0"}, "fake0").
    explicit TFixture(std::vector<std::string> ports = {"/dev/ttyUSBSIM0", "/dev/ttyACMSIM1"},
                      std::string linkPort = "/dev/ttySIM0") {
        auto fake = std::make_unique<TFakeLink>();
        fake->port = std::move(linkPort);
        // The raw pointer has to be taken before the move on the next line, which leaves `fake`
        // empty. From then on `link` owns nothing and is good only while `form` lives.
        link = fake.get();
        form = std::make_unique<TForm1>(std::move(fake), std::move(ports));
        // Both handlers capture `this`, so the fixture must stay where it was built: the tests
        // make it as a local and never move it. They also stand in for modal windows, which would
        // otherwise block a test waiting for an operator.
        form->SetErrorBox([this](QWidget*, const QString& caption, const QString& text) {
            boxes.push_back({caption, text});
        });
        edit()->SetFileDialog([this](QWidget*, const lumara::app::TFileDialogSetup& setup) {
            // The setup is recorded before the answer is given, so a cancelled dialog counts in
            // `dialogs` as well.
            dialogs.push_back(setup);
            return dialogAnswer;
        });
    }

    // Looks a control up by its object name, which makes those names part of what the tests rely
    // on. A name or type that does not match gives a null pointer, and the accessors below pass it
    // on unchecked.
    template <typename T>
    T* child(const char* name) const {
        return form->findChild<T*>(QLatin1String(name));
    }
    TFilenameEdit* edit() const { return child<TFilenameEdit>("FilenameEdit1"); }
    TComComboBox* combo() const { return child<TComComboBox>("ComComboBox1"); }
    QPushButton* start() const { return child<QPushButton>("StartBtn"); }
    QPlainTextEdit* memo() const { return child<QPlainTextEdit>("Memo1"); }
    QProgressBar* bar() const { return child<QProgressBar>("ProgressBar1"); }
    // An empty log gives a list with one empty string, not an empty list, so tests for an empty
    // log compare the memo's text instead.
    QStringList log() const { return memo()->toPlainText().split(QLatin1Char('\n')); }

    // The keyboard focus tests need an active window, not just a shown one:
    // QApplication::focusWidget() is null while no window of the program has the focus. False
    // means that the window did not become active within Qt's time limit.
    bool showActive() const {
        form->show();
        form->activateWindow();
        return QTest::qWaitForWindowActive(form.get());
    }

    TFakeLink* link = nullptr;
    std::unique_ptr<TForm1> form;
    std::vector<TErrorBoxCall> boxes;
    std::vector<lumara::app::TFileDialogSetup> dialogs;
    // What the next dialog returns: a path for a choice, nothing for Cancel. It stays set from one
    // use to the next, so a test that goes from a choice to Cancel has to reset it.
    std::optional<QString> dialogAnswer;
};

// The entries from top to bottom as shown, so comparing the result checks the order along with the
// contents.
QStringList Items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) {
        items << combo->itemText(i);
    }
    return items;
}

// True when red, green and blue are equal in every pixel that can be seen. Fully transparent
// pixels are passed over, since their stored colour does not show. An image without pixels also
// gives true.
bool AllGrey(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 0 && (c.red() != c.green() || c.green() != c.blue())) {
                return false;
            }
        }
    }
    return true;
}

int GreenPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 0 or 1. Green has to lead both other channels by more than 40,
            // so (0, 128, 0) counts while (100, 130, 100) does not, as 130 is not above 140;
            // pixels at half opacity or less are left out.
            count += c.alpha() > 128 && c.green() > c.red() + 40 && c.green() > c.blue() + 40;
        }
    }
    return count;
}

}  // namespace

class FormTest : public QObject {
    Q_OBJECT

private slots:
    void controls_data();
    void controls();
    void window();
    void logKeepsNewestLineInView();
    void progressScale();
    void emptyImageLeavesTheBarEmpty();
    void startButtonGlyph();
    void focusAndTabOrder();
    void enterOrSpaceStartsARun_data();
    void enterOrSpaceStartsARun();
    void errorBoxTakesTheFullStopRule_data();
    void errorBoxTakesTheFullStopRule();

    void portList_data();
    void portList();
    void pickingAPortSetsTheLink();
    void typedPortSetsTheLink();
    void aClickOnTheFieldShowsTheList_data();
    void aClickOnTheFieldShowsTheList();
    void typingAfterAClickReplacesTheName_data();
    void typingAfterAClickReplacesTheName();
    void closingWhileANameIsTypedShowsNoBox();
    void failedPortChangeReachesTheErrorBox();
    void machineWindow();

    void fileNameFromField_data();
    void fileNameFromField();
    void dialogStart_data();
    void dialogStart();
    void dialogAnswer_data();
    void dialogAnswer();
    void dialogOpensFromButtonAndAltDown();
    void enterAndEscapeInTheFieldDoNothing();
    void fileDialogShowsEveryFile();

    void qtTextsInRussian();
};

// ---- the form ------------------------------------------------------------------------------

void FormTest::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");  // width -1: sized to its caption
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<int>("focusPolicy");

    // Positions are relative to the form. The lower rows fit together without a gap: the bar
    // starts at 132 and is 16 high, which gives the log's top of 148, and 148 + 141 is the
    // window's height of 289. Changing one of these numbers means changing its neighbours and
    // window() too.
    QTest::newRow("Label1") << "Label1" << QRect(16, 16, -1, -1) << "Порт" << true
                            << int(Qt::NoFocus);
    // ClickFocus keeps the selector and the file field out of the Tab order while a click still
    // gives them the focus; focusAndTabOrder() relies on this difference from StrongFocus.
    QTest::newRow("ComComboBox1") << "ComComboBox1" << QRect(72, 12, 145, 21) << "" << true
                                  << int(Qt::ClickFocus);
    QTest::newRow("Label2") << "Label2" << QRect(20, 56, -1, -1) << "Файл" << true
                            << int(Qt::NoFocus);
    QTest::newRow("FilenameEdit1")
        << "FilenameEdit1" << QRect(68, 52, 297, 21) << "" << true << int(Qt::ClickFocus);
    QTest::newRow("StartBtn") << "StartBtn" << QRect(124, 92, 109, 25) << "Обновление" << true
                              << int(Qt::StrongFocus);
    QTest::newRow("ProgressBar1") << "ProgressBar1" << QRect(0, 132, 370, 16) << "" << false
                                  << int(Qt::NoFocus);
    QTest::newRow("Memo1") << "Memo1" << QRect(0, 148, 370, 141) << "" << true
                           << int(Qt::StrongFocus);
}

void FormTest::controls() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, visible);
    QFETCH(int, focusPolicy);

    TFixture f;
    // A child reports itself as visible only when its window is shown, so the visibility check
    // below needs this step first.
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    auto* control = f.form->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->parentWidget(), f.form.get());
    // A label sized to its caption depends on the font that the machine provides, so only its
    // position is fixed and its size just has to be more than nothing.
    if (geometry.width() < 0) {
        QCOMPARE(control->pos(), geometry.topLeft());
        QVERIFY(control->width() > 0 && control->height() > 0);
    } else {
        QCOMPARE(control->geometry(), geometry);
    }
    QCOMPARE(control->isVisible(), visible);
    QCOMPARE(int(control->focusPolicy()), focusPolicy);

    // Each kind of control keeps its text behind a different call. The progress bar matches none
    // of the casts, so its text stays empty, which is what its row expects.
    QString text;
    if (auto* label = qobject_cast<QLabel*>(control)) {
        text = label->text();
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        text = button->text();
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        text = edit->text();
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
        text = memo->toPlainText();
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        text = combo->currentText();
    }
    QCOMPARE(text, caption);
}

void FormTest::window() {
    TFixture f;
    TForm1& form = *f.form;
    QCOMPARE(form.objectName(), QStringLiteral("TForm1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("обновление ПО металлодетектора \"ЛУМАРА\""));
    // Equal minimum, maximum and current sizes mean that the window cannot be resized, which is
    // what lets the controls have fixed coordinates.
    QCOMPARE(form.size(), QSize(370, 289));
    QCOMPARE(form.minimumSize(), QSize(370, 289));
    QCOMPARE(form.maximumSize(), QSize(370, 289));

    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));

    QVERIFY(form.windowIcon().availableSizes().contains(QSize(32, 32)));

    QCOMPARE(form.font().pointSize(), 8);
    // The named font is missing on many machines. font() keeps the family that was asked for,
    // while QFontInfo tells which one was found, so the second branch checks the sans serif hint
    // and that a substitute is really in use.
    if (QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif"))) {
        QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    } else {
        QCOMPARE(form.font().styleHint(), QFont::SansSerif);
        QVERIFY(QFontInfo(form.font()).family() != QStringLiteral("MS Sans Serif"));
    }
    QCOMPARE(f.start()->font().pointSize(), 8);

    // Centred on the screen when first shown.
    form.show();
    // The frame around the window is known only once the window is on the screen, and the centring
    // is measured on the frame, title bar included.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QPoint offCentre = form.frameGeometry().center() - form.screen()->geometry().center();
    // Both centres are rounded to whole pixels, so a difference of up to two in all, across and
    // down together, is accepted.
    QVERIFY2(offCentre.manhattanLength() <= 2,
             qPrintable(QString::number(offCentre.x()) + "," + QString::number(offCentre.y())));

    // The log: read-only, wrapped, no scroll bars, lowest on the window.
    QPlainTextEdit* memo = f.memo();
    QVERIFY(memo->isReadOnly());
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // QRect::bottom() is the last row inside the rectangle, not the one after it: 148 + 141 - 1 =
    // 288 for the log, and 288 for a form 289 high. The next check adds 1 for the same reason: the
    // bar ends on row 147 and the log begins on 148.
    QCOMPARE(memo->geometry().bottom(), form.rect().bottom());
    QCOMPARE(f.bar()->geometry().bottom() + 1, memo->geometry().top());
    QCOMPARE(f.bar()->minimum(), 0);
    QCOMPARE(f.bar()->maximum(), 100);
    QCOMPARE(f.bar()->orientation(), Qt::Horizontal);
    // Building and showing the window must not open the port; only a run does.
    QCOMPARE(f.link->opens, 0);
}

void FormTest::logKeepsNewestLineInView() {
    TFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    // Forty lines are more than a log 141 pixels high can show, so it has to scroll.
    for (int i = 1; i <= 40; ++i) {
        f.form->Log("строка " + std::to_string(i));
    }
    // Exactly 40 also shows that the first line was not preceded by an empty one and that no line
    // break trails the last.
    QCOMPARE(f.log().size(), 40);
    QCOMPARE(f.log().constLast(), QStringLiteral("строка 40"));
    QScrollBar* scroll = f.memo()->verticalScrollBar();
    // With nothing to scroll the maximum would be 0, and the comparison below would hold as 0 == 0
    // without showing anything.
    QVERIFY(scroll->maximum() > 0);
    QCOMPARE(scroll->value(), scroll->maximum());
    // Even when the operator has scrolled back (wheel or keys), a new line brings the end back.
    scroll->setValue(0);
    f.form->Log("строка 41");
    QCOMPARE(scroll->value(), scroll->maximum());
    // The newest line lies inside the visible part of the log.
    QTextCursor last(f.memo()->document()->lastBlock());
    // cursorRect() is given in the viewport's coordinates, so it is compared with the viewport's
    // rectangle and not with the memo's.
    QVERIFY(f.memo()->viewport()->rect().contains(f.memo()->cursorRect(last)));

    // A long line is wrapped, not cut or scrolled sideways.
    f.form->Log(std::string(300, 'x'));
    // The 300 letters hold no blank, so the line can only be wrapped inside the word. A block
    // keeps one QTextLayout line for each row on the screen, hence more than one here.
    QVERIFY(f.memo()->document()->lastBlock().layout()->lineCount() > 1);
}

void FormTest::progressScale() {
    // The bar takes the shared scale's range and positions (the scale has its own table).
    TFixture f;
    // Above the range of int, which is what QProgressBar counts in, so the form has to scale it
    // down. The cast comes before the shift because shifting a 32-bit int by 40 is undefined.
    const quint64 maximum = (quint64(1) << 40) + 7;
    lumara::app::TProgressScale scale;
    // A second scale, given the same maximum, supplies the expected values. The test thus checks
    // that the form hands its numbers through the scale, and it still holds if the scale's own
    // range changes.
    const int top = scale.SetMaximum(maximum);
    f.form->SetProgress(0);
    f.form->SetProgressMax(maximum);
    f.form->SetProgress(maximum / 3);
    QCOMPARE(f.bar()->minimum(), 0);
    QCOMPARE(f.bar()->maximum(), top);
    QCOMPARE(f.bar()->value(), scale.Position(maximum / 3));
    f.form->SetProgress(maximum);
    QCOMPARE(f.bar()->value(), top);
}

void FormTest::emptyImageLeavesTheBarEmpty() {
    TFixture f;
    f.form->SetProgress(0);
    // Qt shows a bar whose minimum and maximum are both 0 as endlessly busy, so a maximum of 0
    // must not reach the bar as it is.
    f.form->SetProgressMax(0);
    // Not a busy indicator (minimum == maximum), and nothing filled.
    QVERIFY(f.bar()->maximum() > f.bar()->minimum());
    QCOMPARE(f.bar()->value(), 0);
}

void FormTest::startButtonGlyph() {
    TFixture f;
    const QIcon icon = f.start()->icon();
    QVERIFY(!icon.isNull());
    const QImage normal = icon.pixmap(QSize(16, 16), QIcon::Normal).toImage();
    const QImage disabled = icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage();
    // The picture has 256 pixels at this size; more than 20 clearly green ones show that the glyph
    // is there and coloured, so the grey disabled picture below is a real change.
    QVERIFY(GreenPixels(normal) > 20);
    QVERIFY(!AllGrey(normal));
    QVERIFY(AllGrey(disabled));
    QCOMPARE(GreenPixels(disabled), 0);
}

void FormTest::focusAndTabOrder() {
    TFixture f;
    QVERIFY(f.showActive());
    QCOMPARE(QApplication::focusWidget(), f.start());

    // The stored tab order among the controls that can take the focus: selector, file field,
    // button, log (the bar never takes it).
    QStringList chain;
    const QStringList ours{"ComComboBox1", "FilenameEdit1", "StartBtn", "Memo1", "ProgressBar1"};
    // The focus chain is a ring through all the widgets of the window, inner parts such as
    // viewports and the field's button included. Starting at the selector fixes where the order
    // begins, the name list filters out the inner parts, and fifty steps may go round more than
    // once, so a name already in `chain` is not added again.
    QWidget* w = f.combo();
    for (int i = 0; i < 50; ++i, w = w->nextInFocusChain()) {
        if (ours.contains(w->objectName()) && w->focusPolicy() != Qt::NoFocus &&
            !chain.contains(w->objectName())) {
            chain << w->objectName();
        }
    }
    // The first four names of `ours`, in that order; the fifth, the bar, is dropped by the focus
    // policy test in the loop.
    QCOMPARE(chain, QStringList(ours.mid(0, 4)));
    QCOMPARE(f.bar()->focusPolicy(), Qt::NoFocus);

    // Tab skips what is not a tab stop: only the button and the log take turns.
    QTest::keyClick(f.form->windowHandle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.memo()));
    // Keys sent to the window handle go the way of real ones, to whichever widget has the focus.
    // The second Tab comes back to the button, which shows that the two stops form a closed round.
    QTest::keyClick(f.form->windowHandle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.start()));

    // The selector and the field take the focus when clicked.
    QTest::mouseClick(f.edit(), Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.edit()));
}

void FormTest::enterOrSpaceStartsARun_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

// No file is named here, so the run fails on the file after the port has been opened. The log is
// read straight after the key without waiting, so the whole run has to be over by the time
// keyClick returns.
void FormTest::enterOrSpaceStartsARun() {
    QFETCH(int, key);
    TFixture f({"fake0"}, "fake0");
    QVERIFY(f.showActive());
    QCOMPARE(QApplication::focusWidget(), f.start());
    QTest::keyClick(f.form->windowHandle(), Qt::Key(key));
    QCOMPARE(f.link->opens, 1);
    // An empty file name fails to open: the run's three lines, the button still usable.
    // (The system's error text may add a line of its own after the "Ошибка: " line.)
    const QStringList log = f.log();
    QVERIFY(log.size() >= 3);
    QCOMPARE(log.constFirst(), QStringLiteral("Открываем fake0"));
    QVERIFY(log[1].startsWith(QStringLiteral("Ошибка: ")));
    QCOMPARE(log.constLast(), QStringLiteral("Закрываем fake0"));
    // A run that failed must leave the button ready for another try, and a file error belongs in
    // the log, not in the error box.
    QVERIFY(f.start()->isEnabled());
    QVERIFY(f.boxes.empty());
}

void FormTest::errorBoxTakesTheFullStopRule_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("atDtr");  // else at open
    QTest::addColumn<QString>("shown");

    // The rows cover both sides of the rule: a full stop is added after a letter, and nothing is
    // added after a closing bracket.
    QTest::newRow("at open, a full stop added") << "Порт занят" << false << "Порт занят.";
    QTest::newRow("at open, none after a bracket") << "порт (COM1)" << false << "порт (COM1)";
    QTest::newRow("DTR refused") << "Не удалось установить DTR" << true
                                 << "Не удалось установить DTR.";
}

void FormTest::errorBoxTakesTheFullStopRule() {
    QFETCH(QString, message);
    QFETCH(bool, atDtr);
    QFETCH(QString, shown);

    // The message is put into one of two fields of the fake, which picks the step that fails. At
    // open, the link stays unconnected and the log empty; at DTR, the port is already open, so the
    // opening line is logged and the link remains connected.
    TFixture f({"fake0"}, "fake0");
    (atDtr ? f.link->dtrError : f.link->openError) = message.toStdString();
    QTest::mouseClick(f.start(), Qt::LeftButton);

    QCOMPARE(f.boxes.size(), size_t(1));
    QCOMPARE(f.boxes[0].text, shown);
    QCOMPARE(f.boxes[0].caption, QStringLiteral("app_form_test"));
    // No line of the run's own but the opening one once the port is open; the link is left as
    // the failure left it, the button enabled.
    QCOMPARE(f.memo()->toPlainText(), atDtr ? QStringLiteral("Открываем fake0") : QString());
    QCOMPARE(f.link->connected, atDtr);
    QVERIFY(f.start()->isEnabled());
    QVERIFY(f.combo()->isEnabled());
    QVERIFY(!f.form->Running());
}

// ---- the port selector ---------------------------------------------------------------------

void FormTest::portList_data() {
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("linkPort");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("selected");

    // The names are ordered as text, not by number: "COM12" comes before "COM3" because '1' sorts
    // before '3'. The link's COM1 is not in the list, so the selection stays empty and no other
    // port takes its place.
    QTest::newRow("no COM1: nothing selected, COM12 above COM3")
        << QStringList{"COM3", "COM12"} << "COM1" << QStringList{"COM12", "COM3"} << "";
    // Here the order is decided by the letter after "tty": A, S, U, V. The ports are passed in
    // another order, so the row fails if the form keeps the order it was given.
    QTest::newRow("the link's port selected among device paths")
        << QStringList{"/dev/ttyUSBSIM0", "/dev/ttySIM0", "/dev/ttyACMSIM0", "/dev/ttyV0"}
        << "/dev/ttySIM0"
        << QStringList{"/dev/ttyACMSIM0", "/dev/ttySIM0", "/dev/ttyUSBSIM0", "/dev/ttyV0"}
        << "/dev/ttySIM0";
}

void FormTest::portList() {
    QFETCH(QStringList, ports);
    QFETCH(QString, linkPort);
    QFETCH(QStringList, listed);
    QFETCH(QString, selected);

    std::vector<std::string> names;
    for (const QString& port : ports) {
        names.push_back(port.toStdString());
    }
    TFixture f(names, linkPort.toStdString());
    QCOMPARE(Items(f.combo()), listed);
    QCOMPARE(f.combo()->currentText(), selected);
    // A device server's port is typed in.
    QVERIFY(f.combo()->isEditable());
    // Nothing is applied at start: the link keeps its port.
    QVERIFY(f.link->portsSet.empty());
    QCOMPARE(QString::fromStdString(f.link->Port()), linkPort);
}

// The list is sorted to ttyV0, ttyV1, ttyV2 and nothing is selected, so the first Down goes from
// index -1 to 0. Two more reach index 2 and one Up returns to 1.
void FormTest::pickingAPortSetsTheLink() {
    TFixture f({"/dev/ttyV1", "/dev/ttyV0", "/dev/ttyV2"}, "/dev/ttySIM0");
    QCOMPARE(f.combo()->currentIndex(), -1);
    QTest::keyClick(f.combo(), Qt::Key_Down);
    QCOMPARE(f.link->Port(), std::string("/dev/ttyV0"));
    QTest::keyClick(f.combo(), Qt::Key_Down);
    QTest::keyClick(f.combo(), Qt::Key_Down);
    QCOMPARE(f.link->Port(), std::string("/dev/ttyV2"));
    QTest::keyClick(f.combo(), Qt::Key_Up);
    // Each step of the keyboard applies its port at once, including ttyV1, which was only passed
    // through on the way to ttyV2.
    QCOMPARE(f.link->portsSet,
             (std::vector<std::string>{"/dev/ttyV0", "/dev/ttyV1", "/dev/ttyV2", "/dev/ttyV1"}));
    QVERIFY(f.boxes.empty());
}

// A device server's port typed into the field and Enter: the link's port, shown last in the list;
// a name that names no network port goes to the error box and leaves the link as it was; text
// typed and not yet entered is taken when «Обновление» is pressed.
void FormTest::typedPortSetsTheLink() {
    TFixture f({"/dev/ttyV1", "/dev/ttyV0"}, "/dev/ttyV0");
    QLineEdit* field = f.combo()->lineEdit();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("rfc2217://bench-box:2217"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(f.link->Port(), std::string("rfc2217://bench-box:2217"));
    QCOMPARE(Items(f.combo()),
             (QStringList{"/dev/ttyV0", "/dev/ttyV1", "rfc2217://bench-box:2217"}));
    QCOMPARE(f.combo()->currentIndex(), 2);
    // The field shows it fitted into its width, the whole of it in the tooltip.
    QCOMPARE(f.combo()->toolTip(), QStringLiteral("rfc2217://bench-box:2217"));
    QVERIFY(f.boxes.empty());

    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("tcp://bench-box:70000"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(f.link->Port(), std::string("rfc2217://bench-box:2217"));
    QCOMPARE(f.boxes.size(), size_t(1));
    QVERIFY(f.boxes[0].text.startsWith(
        QStringLiteral("Неверное имя сетевого порта tcp://bench-box:70000: порт 70000")));

    // Typed, not entered: the start takes it before anything else.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("tcp://[fd00::7]:4001"));
    f.link->openError = "Не удалось открыть порт";
    f.start()->click();
    QCOMPARE(f.link->portsSet.back(), std::string("tcp://[fd00::7]:4001"));
}

namespace {

// Where on the port field the operator clicks, as a share of its width: the start of the name,
// its end, past its end and the arrow.
void AddFieldClickRows() {
    QTest::addColumn<double>("across");
    QTest::newRow("on the name's first letter") << 0.05;
    QTest::newRow("on the name's last letter") << 0.45;
    QTest::newRow("past the name's end") << 0.75;
    QTest::newRow("on the arrow") << 0.95;
}

// A click on the port field as a desktop delivers it: to the window, which passes it to the
// control under the pointer.
void ClickOnTheField(const TFixture& f, double across) {
    TComComboBox* combo = f.combo();
    const QPoint at(static_cast<int>(combo->width() * across), combo->height() / 2);
    QTest::mouseClick(f.form->windowHandle(), Qt::LeftButton, {}, combo->mapTo(f.form.get(), at));
}

// Keys as a desktop delivers them: to the window, which passes them to an open drop-down first.
void TypeIntoTheWindow(const TFixture& f, const QString& text) {
    for (const QChar c : text) {
        QTest::keyClick(f.form->windowHandle(), c.toLatin1());
    }
}

}  // namespace

// A click anywhere on the port field drops the list down, as a drop-down list does: picking a
// listed port is what the operator almost always does.
void FormTest::aClickOnTheFieldShowsTheList_data() {
    AddFieldClickRows();
}

void FormTest::aClickOnTheFieldShowsTheList() {
    QFETCH(double, across);
    TFixture f({"/dev/ttyV1", "/dev/ttyV0"}, "/dev/ttyV0");
    QVERIFY(f.showActive());
    ClickOnTheField(f, across);
    QTRY_VERIFY(f.combo()->view()->isVisible());
    // Where the run asks for pictures (LUMARA_SCREENSHOT_DIR), the screen as the click left it.
    if (const QByteArray shots = qgetenv("LUMARA_SCREENSHOT_DIR");
        !shots.isEmpty() && across < 0.1) {
        QTest::qWait(200);
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            QString::fromUtf8(shots) + QStringLiteral("/qt-port-field-clicked.png"));
    }
    // A port picked from it with the keys goes to the link.
    QTest::keyClick(f.form->windowHandle(), Qt::Key_Down);
    QTest::keyClick(f.form->windowHandle(), Qt::Key_Return);
    QTRY_VERIFY(!f.combo()->view()->isVisible());
    QCOMPARE(f.link->Port(), std::string("/dev/ttyV1"));
    QVERIFY(f.boxes.empty());
}

// What is typed after a click replaces the port's name in the field, wherever the click was;
// Enter sets it on the link. Once the operator is typing, a click places the caret and the list
// stays closed.
void FormTest::typingAfterAClickReplacesTheName_data() {
    AddFieldClickRows();
}

void FormTest::typingAfterAClickReplacesTheName() {
    QFETCH(double, across);
    TFixture f({"/dev/ttyS0", "/dev/ttyV0"}, "/dev/ttyS0");
    QVERIFY(f.showActive());
    ClickOnTheField(f, across);
    TypeIntoTheWindow(f, QStringLiteral("/dev/ttyVBAR"));
    QCOMPARE(f.combo()->lineEdit()->text(), QStringLiteral("/dev/ttyVBAR"));
    QVERIFY(!f.combo()->view()->isVisible());
    ClickOnTheField(f, 0.05);
    QVERIFY(!f.combo()->view()->isVisible());
    QTest::keyClick(f.form->windowHandle(), Qt::Key_End);
    TypeIntoTheWindow(f, QStringLiteral("0"));
    QTest::keyClick(f.form->windowHandle(), Qt::Key_Return);
    QCOMPARE(f.link->Port(), std::string("/dev/ttyVBAR0"));
    QVERIFY(f.boxes.empty());
}

// The window closed while the field holds a name that names no port: the focus leaving the field
// as the window goes shows no error box after it.
void FormTest::closingWhileANameIsTypedShowsNoBox() {
    TFixture f({"/dev/ttyV0"}, "/dev/ttyV0");
    QVERIFY(f.showActive());
    ClickOnTheField(f, 0.5);
    TypeIntoTheWindow(f, QStringLiteral("tcp://"));
    QCOMPARE(f.combo()->lineEdit()->text(), QStringLiteral("tcp://"));
    QVERIFY(f.form->close());
    QVERIFY(!f.form->isVisible());
    QCOMPARE(f.boxes.size(), size_t(0));
}

void FormTest::failedPortChangeReachesTheErrorBox() {
    TFixture f({"/dev/ttyV0"}, "/dev/ttySIM0");
    // Can be set after the form is built because the form applies no port at start; the first
    // attempt is the key press below. The text has no full stop, and the box is expected to add
    // one.
    f.link->setPortError = "Не удалось открыть порт /dev/ttyV0";
    QTest::keyClick(f.combo(), Qt::Key_Down);
    QCOMPARE(f.boxes.size(), size_t(1));
    QCOMPARE(f.boxes[0].text, QStringLiteral("Не удалось открыть порт /dev/ttyV0."));
}

void FormTest::machineWindow() {
    // The window as the program makes it; nothing is opened or applied to the port.
    TForm1 form;
    QCOMPARE(form.ComPort1().Port(), lumara::DefaultPortName());
    QVERIFY(!form.ComPort1().Connected());
    auto* combo = form.findChild<QComboBox*>(QStringLiteral("ComComboBox1"));
    QStringList expected;
    // Read from the machine again, so the test works with any set of ports, or none. It needs the
    // set to stay the same between the building of the form and this call.
    for (const std::string& port : lumara::ListSerialPorts()) {
        expected << QString::fromStdString(port);
    }
    QCOMPARE(Items(combo), expected);
    QCOMPARE(combo->currentText(),
             expected.contains(QString::fromStdString(lumara::DefaultPortName()))
                 ? QString::fromStdString(lumara::DefaultPortName())
                 : QString());
}

// ---- the file field ------------------------------------------------------------------------

void FormTest::fileNameFromField_data() {
    QTest::addColumn<QString>("text");  // %1: a folder holding "fw new.hex" and "fw.hex"
    QTest::addColumn<QString>("expected");

    // The whole text is taken as the name when such a file exists, blanks and all.
    QTest::newRow("existing path with a blank, unquoted") << "%1/fw new.hex"
                                                          << "%1/fw new.hex";
    // Quotes mark where the name begins and ends, and they are not part of the result.
    QTest::newRow("existing path with a blank, quoted") << "\"%1/fw new.hex\""
                                                        << "%1/fw new.hex";
    // With no such file, the name ends at the first blank: "fw old.hex" gives "fw", whether or not
    // a file of that name exists.
    QTest::newRow("missing path with a blank") << "%1/fw old.hex"
                                               << "%1/fw";
    QTest::newRow("existing path then more words") << "%1/fw.hex  copy"
                                                   << "%1/fw.hex";
    // The path leads back to the folder itself, which exists but is not a file, so it too is cut
    // at the first blank, the one in "fw new.hex".
    QTest::newRow("a folder is not a file") << "%1/fw new.hex/.."
                                            << "%1/fw";
    QTest::newRow("empty") << ""
                           << "";
}

void FormTest::fileNameFromField() {
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Only the existence of the files matters, so they are left empty. Each is closed when its
    // QFile goes out of scope at the end of the turn.
    for (const char* name : {"fw new.hex", "fw.hex"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    TFixture f;
    // QString::arg() warns when the text has no place marker, as in the "empty" row, so it is
    // called only where there is one.
    f.edit()->setText(text.contains(QLatin1String("%1")) ? text.arg(dir.path()) : text);
    const QString want =
        expected.contains(QLatin1String("%1")) ? expected.arg(dir.path()) : expected;
    QCOMPARE(f.edit()->FileName(), want);
    // A run takes its file name through the form, so both ways of asking must agree.
    QCOMPARE(QString::fromStdString(f.form->FileName()), want);
}

void FormTest::dialogStart_data() {
    QTest::addColumn<QString>("previous");  // chosen in an earlier use ("" for none)
    QTest::addColumn<QString>("text");      // %1: a folder holding "sub dir/"
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("fileName");

    // A folder taken from the field keeps its closing slash, while the one kept from an earlier
    // choice, in the last row, has none.
    QTest::newRow("folder exists") << ""
                                   << "%1/fw.hex"
                                   << "%1/"
                                   << "fw.hex";
    QTest::newRow("quoted folder with a blank") << ""
                                                << "\"%1/sub dir/fw.hex\""
                                                << "%1/sub dir/"
                                                << "fw.hex";
    // "old.hex" is never created; only its folder exists. That is enough, because the earlier
    // choice is used for its folder alone, while the name still comes from the field.
    QTest::newRow("missing folder keeps the previous one, takes the name") << "%1/sub dir/old.hex"
                                                                           << "%1/none/fw.hex"
                                                                           << "%1/sub dir"
                                                                           << "fw.hex";
}

void FormTest::dialogStart() {
    QFETCH(QString, previous);
    QFETCH(QString, text);
    QFETCH(QString, directory);
    QFETCH(QString, fileName);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub dir")));
    const auto fill = [&dir](const QString& s) {
        return s.contains(QLatin1String("%1")) ? s.arg(dir.path()) : s;
    };

    TFixture f;
    // The earlier use goes through the dialog itself, because it is a choice made there that sets
    // the folder to fall back on.
    if (!previous.isEmpty()) {
        f.dialogAnswer = fill(previous);
        f.edit()->DoClick();
    }
    // From here on the dialog answers Cancel, so the last check can show that the text is left
    // alone.
    f.dialogAnswer.reset();
    f.edit()->setText(fill(text));
    f.edit()->DoClick();

    QVERIFY(!f.dialogs.empty());
    const lumara::app::TFileDialogSetup& setup = f.dialogs.back();
    QCOMPARE(setup.title, QStringLiteral("Список"));
    // Qt takes the last pair of brackets as the pattern and the rest as the caption, so the
    // operator reads (*.*) while the pattern applied is *.
    QCOMPARE(setup.filter, QStringLiteral("Все файлы (*.*) (*)"));
    QCOMPARE(QDir::fromNativeSeparators(setup.directory), fill(directory));
    QCOMPARE(setup.fileName, fileName);
    QCOMPARE(f.edit()->text(), fill(text));  // Cancel leaves the text
}

void FormTest::dialogAnswer_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("text");

    // None of these paths has to exist: the answer is put into the field as it came, with quotes
    // added when there is a blank in the folder or in the name.
    QTest::newRow("no blank") << "/srv/fw/fw.hex"
                              << "/srv/fw/fw.hex";
    QTest::newRow("blank in the folder") << "/srv/my fw/fw.hex"
                                         << "\"/srv/my fw/fw.hex\"";
    QTest::newRow("blank in the name") << "/srv/fw/fw 2.hex"
                                       << "\"/srv/fw/fw 2.hex\"";
    QTest::newRow("cyrillic with a blank") << "/srv/Мои файлы/прошивка.hex"
                                           << "\"/srv/Мои файлы/прошивка.hex\"";
}

void FormTest::dialogAnswer() {
    QFETCH(QString, chosen);
    QFETCH(QString, text);

    TFixture f;
    // The focus starts on the button so that its move to the field after a choice can be seen.
    QVERIFY(f.showActive());
    QCOMPARE(QApplication::focusWidget(), f.start());
    f.edit()->setText(QStringLiteral("previous.hex"));
    f.dialogAnswer = chosen;
    QTest::mouseClick(f.edit()->Button(), Qt::LeftButton);
    QCOMPARE(f.edit()->text(), text);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.edit()));
    // The run reads the chosen path back without the quotes.
    QCOMPARE(f.edit()->FileName(), chosen);

    // The next use starts in the chosen file's folder when the field names nothing usable.
    f.edit()->clear();
    f.dialogAnswer.reset();
    f.edit()->DoClick();
    // The first entry is the click on the field's button and the second the cancelled DoClick()
    // above.
    QCOMPARE(f.dialogs.size(), size_t(2));
    QCOMPARE(QDir::fromNativeSeparators(f.dialogs[1].directory), QFileInfo(chosen).path());
}

void FormTest::dialogOpensFromButtonAndAltDown() {
    TFixture f;
    QVERIFY(f.showActive());
    // The field refuses drops itself, so Qt offers them to the parent, and the window handles them
    // in one place.
    QVERIFY(!f.edit()->acceptDrops());
    QCOMPARE(f.edit()->Button()->focusPolicy(), Qt::NoFocus);
    QVERIFY(!f.edit()->Button()->icon().availableSizes().isEmpty());
    // The button sits inside the field at its right end.
    const QRect button = f.edit()->Button()->geometry();
    QVERIFY(f.edit()->rect().contains(button));
    // right() is the last column inside the button, so in a field 297 wide it has to be 293 or
    // more.
    QVERIFY(f.edit()->width() - button.right() <= 4);

    QTest::mouseClick(f.edit()->Button(), Qt::LeftButton);
    QCOMPARE(f.dialogs.size(), size_t(1));
    // Gives the field the focus, without which the keys sent to the window would go to the start
    // button. The click lands on the text, clear of the button at the right end, and must not open
    // the dialog.
    QTest::mouseClick(f.edit(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::keyClick(f.form->windowHandle(), Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(f.dialogs.size(), size_t(2));
    // Down without Alt must not open the dialog, so the count stays at 2.
    QTest::keyClick(f.form->windowHandle(), Qt::Key_Down);
    QCOMPARE(f.dialogs.size(), size_t(2));
}

void FormTest::enterAndEscapeInTheFieldDoNothing() {
    // The selected port is the link's own, so a run started by mistake would show up in `opens`
    // and in the log.
    TFixture f({"fake0"}, "fake0");
    QVERIFY(f.showActive());
    QTest::mouseClick(f.edit(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("fw.hex"));
    QCOMPARE(f.edit()->text(), QStringLiteral("fw.hex"));
    QTest::keyClick(f.form->windowHandle(), Qt::Key_Return);
    // The keypad's Enter has a key code of its own, apart from Key_Return, so it is tried
    // separately. Escape follows because it closes a QDialog by default.
    QTest::keyClick(f.form->windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(f.form->windowHandle(), Qt::Key_Escape);
    QCOMPARE(f.edit()->text(), QStringLiteral("fw.hex"));
    QCOMPARE(f.link->opens, 0);
    QVERIFY(f.form->isVisible());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.edit()));
    QVERIFY(f.memo()->toPlainText().isEmpty());
}

void FormTest::fileDialogShowsEveryFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char* name : {"firmware", "fw.hex", "notes.txt"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QFileDialog dialog;
    // The checks below look inside the dialog for its combo box and file model, which exist only
    // in Qt's own dialog, not in the system's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    lumara::app::ConfigureFileOpenDialog(
        dialog, {QStringLiteral("Список"), lumara::app::FileFilter(), dir.path(),
                 QStringLiteral("fw.hex")});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Список"));
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(dialog.fileMode(), QFileDialog::AnyFile);  // a new name may be typed
    QCOMPARE(dialog.directory().path(), dir.path());
    // With no default suffix, a name typed without an extension is used as typed.
    QCOMPARE(dialog.defaultSuffix(), QString());

    // This is the object name that Qt gives the filter list inside its dialog, hence the null
    // check before it is used.
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types != nullptr);
    QCOMPARE(Items(types), QStringList{QStringLiteral("Все файлы (*.*)")});

    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model != nullptr);
    // The bare * also matches names without a dot; as a real pattern, *.* would leave "firmware"
    // out.
    QCOMPARE(model->nameFilters(), QStringList{QStringLiteral("*")});
    const QModelIndex folder = model->index(dir.path());
    // QFileSystemModel reads a folder in the background, so the count starts lower and has to be
    // waited for.
    QTRY_COMPARE(model->rowCount(folder), 3);  // "firmware" has no extension and is listed
}

// ---- Qt's own texts ------------------------------------------------------------------------

// On a Russian desktop the texts Qt draws itself — the log's context menu, the file dialog's
// buttons — are Russian too, from Qt's translations as the program loads them. (The error box's
// one button reads "OK" in Russian too.)
void FormTest::qtTextsInRussian() {
    const std::unique_ptr<QTranslator> texts =
        InstallPlatformTexts(QLocale(QLocale::Russian, QLocale::Russia));
    QVERIFY2(texts != nullptr,
             "no qtbase_ru.qm in Qt's translations folder: the package "
             "qt6-translations-l10n is missing (scripts/deps installs it)");

    TFixture f;
    const std::unique_ptr<QMenu> menu(f.memo()->createStandardContextMenu());
    QStringList menuTexts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->isVisible()) {
            menuTexts << action->text();
        }
    }
    QCOMPARE(menuTexts, QStringList({QStringLiteral("&Копировать\tCtrl+C"),
                                     QStringLiteral("Выделить всё\tCtrl+A")}));

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    lumara::app::ConfigureFileOpenDialog(
        dialog, {QStringLiteral("Список"), lumara::app::FileFilter(), QDir::tempPath(), {}});
    const auto* buttons = dialog.findChild<QDialogButtonBox*>();
    QVERIFY(buttons != nullptr);
    QStringList dialogButtons;
    for (const QAbstractButton* button : buttons->buttons()) {
        dialogButtons << button->text();
    }
    QCOMPARE(dialogButtons, QStringList({QStringLiteral("&Открыть"), QStringLiteral("Отмена")}));
}

// Makes the QApplication that widgets need and runs the slots. The moc output is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(FormTest)
#include "form_test.moc"
