/*
 * Checks the status label: how it shortens long texts, how it takes back a notice, and how it
 * looks when disabled. say() shows a text, optionally marked as a certain notice, and withdraw()
 * clears it only if that same notice is still the one shown. Widths are set by hand because the
 * line is not placed in a window.
 */
#include <QApplication>
#include <QImage>
#include <QTest>

#include "ui/status_line.h"

using namespace Qt::StringLiterals;

class TestStatusLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void longTextsShowWholeInTheTip();
    void noticeIsWithdrawnOnlyWhileShown_data();
    void noticeIsWithdrawnOnlyWhileShown();
    void statusTextsAreReadable();
};

void TestStatusLine::longTextsShowWholeInTheTip()
{
    StatusLine line(u"Status"_s);
    line.resize(200, 20);
    const QString text = u"Stopped after 12 of 45 files; "_s + QString(80, u'x') + u" (3)"_s;
    line.say(text);
    // The shown text has to fit the label, while its beginning and its closing "(3)" both survive;
    // the tooltip holds the whole text.
    QVERIFY(line.fontMetrics().horizontalAdvance(line.text()) <= line.contentsRect().width());
    QVERIFY2(line.text().startsWith(u"Stopped after"_s), qPrintable(line.text()));
    QVERIFY2(line.text().endsWith(u" (3)"_s), qPrintable(line.text()));
    QCOMPARE(line.toolTip(), text);
    // A short text needs no tooltip of its own.
    line.say(u"Done."_s);
    // The tooltip returns to the one given at construction, so the long text does not linger
    // behind a short one.
    QCOMPARE(line.toolTip(), u"Status"_s);
}

void TestStatusLine::noticeIsWithdrawnOnlyWhileShown_data()
{
    QTest::addColumn<QString>("after");
    // Marks the row whose later text equals the notice word for word; it must stay, so withdraw()
    // cannot go by comparing texts.
    QTest::addColumn<bool>("sameText");
    QTest::addColumn<QString>("left");
    QTest::newRow("still shown: cleared") << QString() << false << QString();
    QTest::newRow("a later text stays")
        << u"Unbalanced double quote."_s << false << u"Unbalanced double quote."_s;
    // The same words said for another reason are not the notice.
    QTest::newRow("the same words, not the notice")
        << u"Settings could not be saved."_s << true << u"Settings could not be saved."_s;
}

void TestStatusLine::noticeIsWithdrawnOnlyWhileShown()
{
    QFETCH(QString, after);
    QFETCH(bool, sameText);
    QFETCH(QString, left);
    StatusLine line(u"Status"_s);
    line.resize(400, 20);
    line.say(u"Settings could not be saved."_s, StatusLine::Notice::SaveFailed);
    if (!after.isEmpty() || sameText)
        line.say(after);
    // Withdrawing a different notice must leave the line as it is.
    line.withdraw(StatusLine::Notice::NotADirectory);
    QVERIFY(!line.text().isEmpty());
    line.withdraw(StatusLine::Notice::SaveFailed);
    QCOMPARE(line.text(), left);
}

void TestStatusLine::statusTextsAreReadable()
{
    StatusLine line(u"Status"_s);
    line.resize(400, 20);
    line.setEnabled(false);
    line.say(u"2 of 5 files failed. Last: b.wav (exit code 3)"_s);
    const QImage idle = line.grab().toImage();
    line.setEnabled(true);
    const QImage running = line.grab().toImage();
    // Compares pixels: the disabled line must be drawn exactly like the enabled one, not greyed
    // out.
    QCOMPARE(idle, running);
}

QTEST_MAIN(TestStatusLine)
#include "tst_status_line.moc"
