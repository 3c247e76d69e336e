/*
 * Feeds raw program output, control sequences included, to a TerminalScreen and checks what a
 * terminal would be left showing. shows() compares the final text, finishedLines() the lines
 * handed over while output still arrives, and memoryStaysBounded() the heap held after very long
 * output. A row's chunks are separate writes, so parser state has to survive from one write() to
 * the next. finish() comes after the last write, because input cut short is settled only there.
 */
#include <QFile>
#include <QTest>

#include "engine/command/terminal_screen.h"
#include "tests/helpers/heap_in_use.h"

using Chunks = QList<QByteArray>;
using Lines = QList<QByteArray>;

namespace {

// What lame 3.100 wrote to standard error when its MP3's volume filled at 78 %: its banner, a
// progress meter redrawn in place with cursor-up and erase sequences, and the error at the end
// of the meter's last line.
QByteArray lameOnAFullDisk()
{
    QFile file(QStringLiteral(CANTOREL_TEST_DATA "/lame_full_disk.stderr"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The screen at the end holds one drawing of the meter, however many the capture has.
// finishedLines_data() picks lines from this text by index, so a line added or removed here shifts
// what it expects.
const QByteArray LameShows =
    "LAME 3.100 64bits (http://lame.sf.net)\n"
    "Using polyphase lowpass filter, transition band: 16538 Hz - 17071 Hz\n"
    "Encoding take2.wav to card/take2.mp3\n"
    "Encoding as 44.1 kHz j-stereo MPEG-1 Layer III (11x) 128 kbps qval=2\n"
    "    Frame          |  CPU time/estim | REAL time/estim | play/CPU |    ETA\n"
    "   600/767    (78%)|    0:00/    0:00|    0:00/    0:00|   148.02x|    0:00\n"
    "----------------------------------------------------------00:04----------------\n"
    "   kbps        LR  %     long switch short %\n"
    "  128.0      100.0        99.8   0.2   0.1Error writing mp3 output\n";

} // namespace

class TestTerminalScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shows_data();
    void shows();
    void finishedLines_data();
    void finishedLines();
    void memoryStaysBounded_data();
    void memoryStaysBounded();
};

void TestTerminalScreen::shows_data()
{
    QTest::addColumn<Chunks>("written");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("line feed ends a line") << Chunks{"one\ntwo\n"} << QByteArray("one\ntwo\n");
    QTest::newRow("carriage return starts the line over")
        << Chunks{"10%\r20%\r100%\n"} << QByteArray("100%\n");
    // "short" replaces the five columns of "longe" and leaves "r text" standing, as a carriage
    // return moves the cursor without erasing.
    QTest::newRow("shorter text overwrites only its own columns")
        << Chunks{"longer text\rshort"} << QByteArray("shortr text\n");
    // The first backspace lets c replace b, giving "ac" with the cursor at column 2. Of the next
    // three, the last has no column left to go back and stays at 0, where d replaces a.
    QTest::newRow("backspace goes back") << Chunks{"ab\bc\b\b\bd"} << QByteArray("dc\n");
    QTest::newRow("lame's meter on a full disk") << Chunks{lameOnAFullDisk()} << LameShows;
    QTest::newRow("erase to the end of the line")
        << Chunks{"abcdef\x1b[3D\x1b[K"} << QByteArray("abc\n");
    // The cursor goes from column 6 back to 3, counted from 0, and the erased part includes its
    // own column: four blanks, then "ef".
    QTest::newRow("erase to the cursor")
        << Chunks{"abcdef\x1b[3D\x1b[1K"} << QByteArray("    ef\n");
    // Erasing leaves the cursor where it was, at column 3, so d comes after three blanks.
    QTest::newRow("erase the line") << Chunks{"abc\x1b[2Kd"} << QByteArray("   d\n");
    QTest::newRow("erase below") << Chunks{"one\ntwo\nthree\x1b[2A\x1b[J"} << QByteArray("one\n");
    // The cursor stands on the first e of "three", which is erased too. The two lines above become
    // empty and so drop out of the text.
    QTest::newRow("erase above") << Chunks{"one\ntwo\nthree\x1b[3D\x1b[1J"}
                                 << QByteArray("   ee\n");
    QTest::newRow("erase the screen")
        << Chunks{"old\nolder\x1b[2J\x1b[Hnew"} << QByteArray("new\n");
    QTest::newRow("forward leaves blanks") << Chunks{"a\x1b[3Cb"} << QByteArray("a   b\n");
    // Columns and rows in sequences count from 1, so 3G is the column of c; the same holds for
    // 1;2H in the next row.
    QTest::newRow("column") << Chunks{"abcdef\x1b[3GX"} << QByteArray("abXdef\n");
    QTest::newRow("position") << Chunks{"one\ntwo\n\x1b[1;2HX"} << QByteArray("oXe\ntwo\n");
    QTest::newRow("previous line") << Chunks{"one\ntwo\x1b[FX"} << QByteArray("Xne\ntwo\n");
    // Up keeps the column and next line resets it to 0, so X lands on the t of "two".
    QTest::newRow("next line") << Chunks{"one\ntwo\x1b[A\x1b[EX"} << QByteArray("one\nXwo\n");
    QTest::newRow("down stops at the last line")
        << Chunks{"one\x1b[5Btwo"} << QByteArray("onetwo\n");
    // The counts have twenty digits, more than 64 bits can hold, so they must be capped while they
    // are read. Up stops at the first line and forward at the last column: 3 + 508 + 1 makes the
    // default width of 512.
    QTest::newRow("huge counts stop at the edges")
        << Chunks{"one\ntwo\x1b[99999999999999999999A\x1b[99999999999999999999CX"}
        << QByteArray("one" + QByteArray(508, ' ') + "X\ntwo\n");
    QTest::newRow("colours are dropped")
        << Chunks{"\x1b[1;31mred\x1b[0m.wav"} << QByteArray("red.wav\n");
    QTest::newRow("private modes and reports are dropped")
        << Chunks{"\x1b[?25lhidden\x1b[?25h\x1b[6n\x1b[>c"} << QByteArray("hidden\n");
    // The literal is split after \x07 because a hex escape takes in all hex digits that follow,
    // and the a would become part of it. Other literals here are split for the same reason.
    QTest::newRow("OSC ended by BEL or by ST is dropped") << Chunks{"\x1b]0;title\x07"
                                                                    "a\x1b]52;c;Zm9v\x1b\\b"}
                                                          << QByteArray("ab\n");
    QTest::newRow("DCS, APC, PM and SOS are dropped")
        << Chunks{"\x1bPq#0\x1b\\a\x1b_x\x1b\\b\x1b^y\x1b\\c\x1bXz\x1b\\d"} << QByteArray("abcd\n");
    // The escape with the parenthesis has three bytes: B belongs to it and c is the first text
    // after it.
    QTest::newRow("two-byte escapes are dropped") << Chunks{"\x1b"
                                                            "7a\x1b"
                                                            "8b\x1b(Bc\x1bMd"}
                                                  << QByteArray("abcd\n");
    QTest::newRow("a sequence split over writes")
        << Chunks{"10%\r\x1b", "[", "2", "K", "done"} << QByteArray("done\n");
    // The ESC and the backslash that end the string come in different writes, so a trailing ESC
    // has to be remembered.
    QTest::newRow("a string split over writes")
        << Chunks{"\x1b]0;ti", "tle", "\x1b", "\\ok"} << QByteArray("ok\n");
    // Both é and the euro sign arrive in two pieces. The euro sign replaces just the c, since a
    // character takes one column however many bytes it has.
    QTest::newRow("a character split over writes") << Chunks{"caf\xc3", "\xa9\r\xe2\x82", "\xac"}
                                                   << QByteArray("\xe2\x82\xac"
                                                                 "af\xc3\xa9\n");
    // The newline inside the open string is swallowed with it and ends no line.
    QTest::newRow("an unterminated string hides the rest, as on a terminal")
        << Chunks{"before\n\x1b]0;never ended\nafter"} << QByteArray("before\n");
    QTest::newRow("an unterminated sequence is dropped at the end")
        << Chunks{"text\x1b[12"} << QByteArray("text\n");
    QTest::newRow("CAN cancels a sequence") << Chunks{"\x1b[31\x18x"} << QByteArray("x\n");
    // The lengths are given because the data holds a zero byte, where a QByteArray made from a
    // plain literal would end.
    QTest::newRow("other control characters stay") << Chunks{QByteArray("a\x07"
                                                                        "b\x00"
                                                                        "c\x7f",
                                                                        6)}
                                                   << QByteArray("a\x07"
                                                                 "b\x00"
                                                                 "c\x7f\n",
                                                                 7);
    // These are a byte UTF-8 never uses, a lead byte without its continuation, and an overlong
    // start. The last byte, 0x9b, is the one-byte form of ESC [ in 8-bit terminals, but here it
    // stays as data and opens no sequence.
    QTest::newRow("bytes that are no UTF-8 stay")
        << Chunks{"\xff\xc3(\xe0\x80\x9b"} << QByteArray("\xff\xc3(\xe0\x80\x9b\n");
    QTest::newRow("a character cut short at the end stays")
        << Chunks{"ab\xe2\x82"} << QByteArray("ab\xe2\x82\n");
    QTest::newRow("empty lines are left out")
        << Chunks{"\n\none\n\n\ntwo\n\n"} << QByteArray("one\ntwo\n");
}

void TestTerminalScreen::shows()
{
    QFETCH(Chunks, written);
    QFETCH(QByteArray, shown);

    TerminalScreen screen;
    for (const QByteArray &chunk : written)
        screen.write(chunk);
    screen.finish();
    QCOMPARE(screen.text(), shown);
}

void TestTerminalScreen::finishedLines_data()
{
    QTest::addColumn<Chunks>("written");
    QTest::addColumn<Lines>("beforeTheEnd");
    QTest::addColumn<Lines>("atTheEnd");

    QTest::newRow("each line at its end")
        << Chunks{"one\ntw", "o\nthr"} << Lines{"one", "two"} << Lines{"thr"};
    QTest::newRow("a line redrawn with carriage returns counts once")
        << Chunks{"1%\r50%", "\r100%\nnext"} << Lines{"100%"} << Lines{"next"};
    // The newline after 0/767 opens a new line, so that drawing is handed over. The one after
    // 100/767 merely moves down to the bar already there, and 200/767 replaces it before the
    // output passes the bar; so 100/767 is never reported.
    QTest::newRow("lines redrawn above count as they stand when the output goes on")
        << Chunks{"Frame\n 0/767\nbar0\x1b[A\r 100/767\nbar1\x1b[A\r 200/767\nbar2\nError\n"}
        << Lines{"Frame", " 0/767", " 200/767", "bar2", "Error"} << Lines{};
    // The split gives nine lines and an empty tenth. The first five are the banner and the meter's
    // heading; the four from index 5 are the meter's last drawing, with the error.
    const Lines lameLines = LameShows.split('\n');
    QTest::newRow("lame's meter on a full disk: its first drawing and its last")
        << Chunks{lameOnAFullDisk()}
        << lameLines.first(5)
               + Lines{"     0/       ( 0%)|    0:00/     :  |    0:00/     :  |         x|     :",
                       "00:20" + QByteArray(74, '-'), "   kbps      %     %"}
               + lameLines.mid(5, 4)
        << Lines{};
    QTest::newRow("empty lines are left out")
        << Chunks{"a\n\n\r\n\x1b[2Kb"} << Lines{"a"} << Lines{"b"};
}

void TestTerminalScreen::finishedLines()
{
    QFETCH(Chunks, written);
    QFETCH(Lines, beforeTheEnd);
    QFETCH(Lines, atTheEnd);

    TerminalScreen screen;
    screen.setKeepsFinishedLines(true);
    Lines taken;
    for (const QByteArray &chunk : written) {
        screen.write(chunk);
        // Lines are taken after each write, and taking must remove them: the call after finish()
        // expects just those that were still open.
        taken += screen.takeFinishedLines();
    }
    QCOMPARE(taken, beforeTheEnd);
    screen.finish();
    QCOMPARE(screen.takeFinishedLines(), atTheEnd);
}

void TestTerminalScreen::memoryStaysBounded_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("shown");

    QByteArray manyLines;
    for (int i = 0; i < 100000; ++i)
        manyLines += QByteArray::number(i) + '\n';
    // The third line kept is the empty one after the last newline.
    QTest::newRow("endless lines keep the last ones") << manyLines << QByteArray("99998\n99999\n");
    // 1000003 is 8 * 125000 + 3, so three x are left over to share the last line with "end"; the
    // two full lines before it are the others kept.
    QTest::newRow("an endless line wraps and keeps its end")
        << QByteArray(1000003, 'x') + "end" << QByteArray("xxxxxxxx\nxxxxxxxx\nxxxend\n");
    QTest::newRow("an endless string stores nothing")
        << "shown\x1b]0;" + QByteArray(10000000, 't') << QByteArray("shown\n");
    // The count is capped at the last of eight columns: "shown" fills 0 to 4, 5 and 6 stay blank,
    // and the mark lands on 7.
    QTest::newRow("endless parameters store nothing")
        << "shown\x1b[" + QByteArray(1000000, '9') + ";" + QByteArray(1000000, ';') + "C!"
        << QByteArray("shown  !\n");
}

void TestTerminalScreen::memoryStaysBounded()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, shown);

    TerminalScreen screen(3, 8);
    // Taken once the row's data and the empty screen exist, so the difference is what write() left
    // allocated.
    const qint64 before = heapInUse();
    screen.write(written);
    // Three lines of eight hold a few hundred bytes; a screen that kept any of these outputs
    // would hold megabytes.
    constexpr qint64 MostHeld = 64 * 1024;
    // Read before the failure message is built, whose own allocations would count otherwise.
    const qint64 held = heapInUse() - before;
    const QByteArray failure = "the screen holds " + QByteArray::number(held) + " bytes more after "
                               + QByteArray::number(written.size()) + " bytes of output";
    QVERIFY2(held < MostHeld, failure.constData());
    screen.finish();
    QCOMPARE(screen.text(), shown);
}

QTEST_APPLESS_MAIN(TestTerminalScreen)
#include "tst_terminal_screen.moc"
