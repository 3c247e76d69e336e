/*
 * Checks the text that shows a run's progress: how a time left in milliseconds reads, how the
 * whole status line is put together from a RunProgress, and how that line is made to fit a pixel
 * width. Two helpers build the progress values, the second adding to the first what a time left is
 * worked out from. The first two tests are table-driven, fetching the rows of the _data method
 * that bears their name.
 */
#include <QApplication>
#include <QFontMetrics>
#include <QTest>

#include "engine/run/run_progress.h"
#include "ui/run_progress_display.h"

using namespace Qt::StringLiterals;

namespace {

RunProgress progress(quint64 started, quint64 total, int running, const QString &name)
{
    // The byte counts and the elapsed time are left as RunProgress sets them, so a line made from
    // this alone shows no time left.
    RunProgress result;
    result.started = started;
    result.total = total;
    result.running = running;
    result.lastStarted = name;
    return result;
}

// A quarter of the bytes done in 10 s: 30 s left.
RunProgress withQuarterDone(RunProgress result)
{
    result.finished = 1;
    result.bytesTotal = 400;
    result.bytesFinished = 100;
    result.elapsedMs = 10000;
    return result;
}

} // namespace

class TestRunProgressDisplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void timeLeft_data();
    void timeLeft();
    void statusText_data();
    void statusText();
    void longNameGivesWay();
};

void TestRunProgressDisplay::timeLeft_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing left") << qint64(0) << u"0:00"_s;
    QTest::newRow("a moment left reads as a second") << qint64(1) << u"0:01"_s;
    QTest::newRow("minutes and seconds") << qint64(155000) << u"2:35"_s;
    // 3599.001 s rounds up to 3600 s, and the carry must go through to the hour instead of giving
    // 59:60.
    QTest::newRow("rounding up reaches the hour") << qint64(3599001) << u"1:00:00"_s;
    QTest::newRow("hours") << qint64(37323000) << u"10:22:03"_s;
}

void TestRunProgressDisplay::timeLeft()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(timeLeftText(ms), text);
}

void TestRunProgressDisplay::statusText_data()
{
    QTest::addColumn<RunProgress>("progress");
    QTest::addColumn<QString>("text");
    QTest::newRow("counted, time left not known yet")
        << progress(7, 45, 15, u"take 7.wav"_s) << u"Encoding 7 of 45 (15 running): take 7.wav"_s;
    // A total of 0 means not counted, and the "of" part is dropped.
    QTest::newRow("not counted") << progress(7, 0, 15, u"take 7.wav"_s)
                                 << u"Encoding 7 (15 running): take 7.wav"_s;
    QTest::newRow("counted, with the time left")
        << withQuarterDone(progress(8, 45, 15, u"take 8.wav"_s))
        << u"Encoding 8 of 45 (15 running): take 8.wav \u2013 0:30 left"_s;
}

void TestRunProgressDisplay::statusText()
{
    QFETCH(RunProgress, progress);
    QFETCH(QString, text);
    // 10000 pixels leave these short lines uncut, so the whole text can be compared.
    QCOMPARE(parallelStatusText(progress, QFontMetrics(QApplication::font()), 10000), text);
}

void TestRunProgressDisplay::longNameGivesWay()
{
    const QFontMetrics metrics(QApplication::font());
    const QString name = u"2024-05-14 Concert in the old town hall, second half, take "_s
                         + QString(40, u'x') + u" 12.wav"_s;
    const QString head = u"Encoding 8 of 45 (15 running): "_s;
    const QString tail = u" \u2013 0:30 left"_s;
    // Room for the head and the tail in full but for only a third of the name, so the name alone
    // has to shrink.
    const int width = metrics.horizontalAdvance(head + tail) + metrics.horizontalAdvance(name) / 3;

    const QString text =
        parallelStatusText(withQuarterDone(progress(8, 45, 15, name)), metrics, width);
    QVERIFY2(metrics.horizontalAdvance(text) <= width, qPrintable(text));
    // Both ends of the name survive and the ellipsis stands between them, which keeps the take
    // number readable.
    QVERIFY2(text.startsWith(head + u"2024-05"_s), qPrintable(text));
    QVERIFY2(text.endsWith(u" 12.wav"_s + tail), qPrintable(text));
    QVERIFY(text.contains(u'\u2026'));
}

QTEST_MAIN(TestRunProgressDisplay)
#include "tst_run_progress_display.moc"
