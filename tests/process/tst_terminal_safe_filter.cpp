/*
 * Feeds chunks of bytes to one TerminalSafeFilter, as successive reads would deliver them, and
 * compares all it appended with the expected bytes. Text, cursor movement and erasing come back
 * unchanged; other control sequences come back with their control bytes spelled out, such as \x1b.
 * The filter keeps state between calls, so finish() has to follow the last chunk to release a
 * sequence or character still open.
 */
#include <QTest>

#include "process/terminal_safe_filter.h"

using Chunks = QList<QByteArray>;

class TestTerminalSafeFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filter_data();
    void filter();
};

void TestTerminalSafeFilter::filter_data()
{
    QTest::addColumn<Chunks>("written");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("text, tab, line ends and backspace pass")
        << Chunks{"take 1\tok\r\n50%\b\b\b"} << QByteArray("take 1\tok\r\n50%\b\b\b");
    QTest::newRow("cursor movement and erasing pass")
        << Chunks{"\x1b[K\x1b[A\x1b[3B\x1b[C\x1b[10D\x1b[E\x1b[F\x1b[5G\x1b[2;40H\x1b[2J\x1b[1K"}
        << QByteArray(
               "\x1b[K\x1b[A\x1b[3B\x1b[C\x1b[10D\x1b[E\x1b[F\x1b[5G\x1b[2;40H\x1b[2J\x1b[1K");
    QTest::newRow("colours are shown")
        << Chunks{"\x1b[31mred\x1b[0m.wav"} << QByteArray("\\x1b[31mred\\x1b[0m.wav");
    QTest::newRow("private modes are shown")
        << Chunks{"\x1b[?25l\x1b[?1049h"} << QByteArray("\\x1b[?25l\\x1b[?1049h");
    QTest::newRow("device reports are shown")
        << Chunks{"\x1b[6n\x1b[c\x1b[>c"} << QByteArray("\\x1b[6n\\x1b[c\\x1b[>c");
    QTest::newRow("title ended by BEL is shown")
        << Chunks{"\x1b]0;owned\x07"} << QByteArray("\\x1b]0;owned\\x07");
    QTest::newRow("clipboard write ended by ST is shown")
        << Chunks{"\x1b]52;c;cm0gLXJm\x1b\\"} << QByteArray("\\x1b]52;c;cm0gLXJm\\x1b\\");
    QTest::newRow("DCS is shown") << Chunks{"\x1bP+q544e\x1b\\"}
                                  << QByteArray("\\x1bP+q544e\\x1b\\");
    // The literals break after \x1b because a hex escape in C++ takes in all hex digits that
    // follow: the 7 and the c would otherwise become part of the number.
    QTest::newRow("two-byte escapes are shown") << Chunks{"\x1b"
                                                          "7\x1b"
                                                          "c"}
                                                << QByteArray("\\x1b"
                                                              "7\\x1b"
                                                              "c");
    // The length is given because a plain C string would end at the \x00.
    QTest::newRow("other C0 controls and DEL are shown")
        << Chunks{QByteArray("\x07\x00\x0e\x7f", 4)} << QByteArray("\\x07\\x00\\x0e\\x7f");
    QTest::newRow("a movement split over reads passes")
        << Chunks{"\x1b", "[", "1", "0A", "x"} << QByteArray("\x1b[10Ax");
    QTest::newRow("a colour split over reads is shown")
        << Chunks{"\x1b[3", "1m"} << QByteArray("\\x1b[31m");
    QTest::newRow("an escape left open at the end is shown")
        << Chunks{"done\x1b"} << QByteArray("done\\x1b");
    QTest::newRow("a movement left open at the end is shown")
        << Chunks{"\x1b[12"} << QByteArray("\\x1b[12");
    QTest::newRow("escape after escape") << Chunks{"\x1b\x1b[K"} << QByteArray("\\x1b\x1b[K");
    QTest::newRow("overlong parameters are shown")
        << Chunks{"\x1b[" + QByteArray(40, '9') + "A"}
        << QByteArray("\\x1b[" + QByteArray(40, '9') + "A");
    // The second byte of \xc5\x9b has the value of a C1 control, but passes as part of a
    // character.
    QTest::newRow("UTF-8 passes, also split over reads")
        << Chunks{"caf\xc3", "\xa9 \xc5\x9b\xe2\x82", "\xac"}
        << QByteArray("caf\xc3\xa9 \xc5\x9b\xe2\x82\xac");
    QTest::newRow("C1 control as UTF-8 is shown") << Chunks{"\xc2\x9b"
                                                            "31m"}
                                                  << QByteArray("\\u009b31m");
    QTest::newRow("C1 byte outside UTF-8 is shown") << Chunks{"\x9b"
                                                              "31m\x9d"}
                                                    << QByteArray("\\x9b31m\\x9d");
    // \xff starts no character and "(" interrupts the one begun by \xc3; \xa9 lies above the C1
    // range 0x80 to 0x9f, so nothing here needs showing.
    QTest::newRow("other bytes outside UTF-8 pass")
        << Chunks{"\xff\xc3(\xa9"} << QByteArray("\xff\xc3(\xa9");
    // After \xe0 a valid second byte is at least \xa0, so each byte is judged alone: \x80 and \x9b
    // fall in the C1 range, \xe0 does not.
    QTest::newRow("overlong encoding of a control is shown as bytes")
        << Chunks{"\xe0\x80\x9b"} << QByteArray("\xe0\\x80\\x9b");
    QTest::newRow("character cut short at the end")
        << Chunks{"\xe2\x82"} << QByteArray("\xe2\\x82");
}

void TestTerminalSafeFilter::filter()
{
    QFETCH(Chunks, written);
    QFETCH(QByteArray, shown);

    // A new filter for each row, so that a sequence left open in one cannot leak into the next.
    TerminalSafeFilter safe;
    QByteArray passed;
    for (const QByteArray &chunk : written)
        safe.filter(chunk, passed);
    safe.finish(passed);
    QCOMPARE(passed, shown);
}

QTEST_APPLESS_MAIN(TestTerminalSafeFilter)
#include "tst_terminal_safe_filter.moc"
