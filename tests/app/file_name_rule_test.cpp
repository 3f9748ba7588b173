// The file field's name rule, the quoting of a chosen path and the application title, as tables.

#include <QStringList>
#include <QtTest>

#include "AppTitle.h"
#include "FileNameRule.h"

using lumara::app::FileNameFromText;
using lumara::app::IsValidFileName;
using lumara::app::QuotedFileName;

// Each slot ending in _data fills the table for the slot named before that ending. Qt Test finds
// both through the slot declarations and runs the test slot once per row, so a new pair must be
// declared here as well.
class FileNameRuleTest : public QObject {
    Q_OBJECT

private slots:
    void fileNameFromText_data();
    void fileNameFromText();
    void quotedFileName_data();
    void quotedFileName();
    void validFileName_data();
    void validFileName();
    void applicationTitle_data();
    void applicationTitle();
};

void FileNameRuleTest::fileNameFromText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");

    const QStringList none;
    QTest::newRow("empty") << "" << none << "";
    QTest::newRow("only blanks") << "   " << none << "";
    QTest::newRow("one word") << "fw.hex" << none << "fw.hex";
    QTest::newRow("existing path with blanks stays whole")
        << "/home/op/My files/fw.hex" << QStringList{"/home/op/My files/fw.hex"}
        << "/home/op/My files/fw.hex";
    // With nothing at that path the text is split at its first blank, after "My". The row above
    // has the same text and differs only in its existing names.
    QTest::newRow("missing path with blanks gives its first word")
        << "/home/op/My files/fw.hex" << none << "/home/op/My";
    // The whole text is tried as a name before any trimming, so the outer blanks survive here and
    // are lost in the next row.
    QTest::newRow("existing text is taken unchanged, blanks and all")
        << " fw.hex " << QStringList{" fw.hex "} << " fw.hex ";
    QTest::newRow("leading and trailing blanks dropped") << "   fw.hex  " << none << "fw.hex";
    QTest::newRow("quoted path loses its quotes")
        << "\"C:\\My files\\fw.hex\"" << none << "C:\\My files\\fw.hex";
    QTest::newRow("text after a quoted word is ignored")
        << "\"a b.hex\" c d.hex" << none << "a b.hex";
    // Quotes may open and close within a word: the blank between c and d is kept, the one after e
    // ends the word, and the quotes themselves go.
    QTest::newRow("quoted stretch inside a word") << "ab\"c d\"e f" << none << "abc de";
    QTest::newRow("unclosed quote runs to the end") << "\"a b" << none << "a b";
    QTest::newRow("empty quotes") << "\"\" fw.hex" << none << "";
    QTest::newRow("tab separates") << "fw.hex\told.hex" << none << "fw.hex";
    QTest::newRow("line feed separates") << "fw.hex\nold.hex" << none << "fw.hex";
    // A control character ends a word just as a blank does. The escape stops at the full stop,
    // which is no hex digit.
    QTest::newRow("control character separates") << QString("fw\x01.hex") << none << "fw";
    // Cyrillic letters are bytes above 0x7F in UTF-8, negative where char is signed, and must not
    // pass for separators.
    QTest::newRow("cyrillic first word") << "прошивка.hex новая" << none << "прошивка.hex";
    QTest::newRow("cyrillic existing path stays whole")
        << "Мои файлы/прошивка.hex" << QStringList{"Мои файлы/прошивка.hex"}
        << "Мои файлы/прошивка.hex";
    QTest::newRow("existing quoted text stays quoted")
        << "\"fw.hex\"" << QStringList{"\"fw.hex\""} << "\"fw.hex\"";
    // The check has to be made on the whole text: "fw.hex" exists but "fw.hex rest" does not, so
    // the first word is taken.
    QTest::newRow("an existing first word does not make the whole text")
        << "fw.hex rest" << QStringList{"fw.hex"} << "fw.hex";
}

void FileNameRuleTest::fileNameFromText() {
    QFETCH(QString, text);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);

    const auto exists = [&existing](const std::string& name) {
        return existing.contains(QString::fromStdString(name));
    };
    QCOMPARE(QString::fromStdString(FileNameFromText(text.toStdString(), exists)), expected);
}

void FileNameRuleTest::quotedFileName_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no blank") << "/tmp/fw.hex"
                              << "/tmp/fw.hex";
    QTest::newRow("blank in folder") << "/tmp/my files/fw.hex"
                                     << "\"/tmp/my files/fw.hex\"";
    QTest::newRow("blank in name") << "C:\\fw new.hex"
                                   << "\"C:\\fw new.hex\"";
    // A path that starts with a quote counts as quoted and is returned as it is. In the next row
    // the quotes are further in, so the path is wrapped and its inner quotes stay unescaped.
    QTest::newRow("already quoted") << "\"/tmp/my files/fw.hex\""
                                    << "\"/tmp/my files/fw.hex\"";
    QTest::newRow("quote inside, not first") << "/tmp/a \"b\""
                                             << "\"/tmp/a \"b\"\"";
    QTest::newRow("cyrillic with blank") << "/tmp/Мои файлы/прошивка.hex"
                                         << "\"/tmp/Мои файлы/прошивка.hex\"";
    QTest::newRow("empty") << ""
                           << "";
}

void FileNameRuleTest::quotedFileName() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(QuotedFileName(path.toStdString())), expected);
}

void FileNameRuleTest::validFileName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("empty") << "" << false;
    QTest::newRow("plain") << "fw.hex" << true;
    QTest::newRow("folder") << "C:\\firmware\\" << true;
    QTest::newRow("cyrillic") << "/tmp/прошивка.hex" << true;
    // One row per forbidden character, set inside an otherwise valid name, such as fw<.hex. Colon
    // and backslash pass, as the folder row shows.
    for (const char* bad : {"<", ">", "\"", "[", "]", "|"}) {
        QTest::addRow("with %s", bad)
            << QStringLiteral("fw%1.hex").arg(QLatin1String(bad)) << false;
    }
}

void FileNameRuleTest::validFileName() {
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(IsValidFileName(name.toStdString()), valid);
}

void FileNameRuleTest::applicationTitle_data() {
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("title");

    QTest::newRow("installed") << "/usr/bin/lumara-update"
                               << "Lumara-update";
    // Only the file's own name counts, cut at its first full stop, with the first letter made
    // upper case and the rest lower: LUMARA-UPDATE.EXE gives Lumara-update.
    QTest::newRow("upper case with extension") << "C:/Program Files/LUMARA/LUMARA-UPDATE.EXE"
                                               << "Lumara-update";
    QTest::newRow("up to the first full stop") << "/opt/lumara.update.bin"
                                               << "Lumara";
    QTest::newRow("cyrillic") << "/opt/ПРОШИВКА.exe"
                              << "Прошивка";
    QTest::newRow("one letter") << "/usr/bin/u"
                                << "U";
    QTest::newRow("nothing before the full stop") << "/usr/bin/.update"
                                                  << "";
}

void FileNameRuleTest::applicationTitle() {
    QFETCH(QString, executable);
    QFETCH(QString, title);
    QCOMPARE(lumara::app::ApplicationTitle(executable), title);
}

// The functions tested run without an application object, so none is created. The .moc include
// below is required because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(FileNameRuleTest)
#include "file_name_rule_test.moc"
