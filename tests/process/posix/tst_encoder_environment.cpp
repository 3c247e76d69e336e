/*
 * Feeds encoderEnvironment() sample environments and compares what it returns entry by entry,
 * order included. Each row pairs the inherited entries with the expected ones, so it also fixes
 * which entries stay, which are dropped and where a new one goes: an added LC_CTYPE=C.UTF-8 is
 * expected at the end of the list.
 */
#include <QTest>

#include "process/posix/encoder_environment.h"

using namespace Qt::StringLiterals;

class TestEncoderEnvironment : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void characterTypeIsUtf8_data();
    void characterTypeIsUtf8();
};

void TestEncoderEnvironment::characterTypeIsUtf8_data()
{
    QTest::addColumn<QByteArrayList>("inherited");
    QTest::addColumn<QByteArrayList>("expected");

    const QByteArray path = "PATH=/usr/bin";
    QTest::newRow("UTF-8 already: left alone") << QByteArrayList{path, "LANG=C.UTF-8", "LC_TIME=C"}
                                               << QByteArrayList{path, "LANG=C.UTF-8", "LC_TIME=C"};
    QTest::newRow("UTF-8 by LC_CTYPE over a C LANG")
        << QByteArrayList{"LANG=C", "LC_CTYPE=C.UTF-8"}
        << QByteArrayList{"LANG=C", "LC_CTYPE=C.UTF-8"};
    QTest::newRow("no locale at all, as under cron")
        << QByteArrayList{path} << QByteArrayList{path, "LC_CTYPE=C.UTF-8"};
    QTest::newRow("a C LANG keeps its other categories")
        << QByteArrayList{"LANG=C", "LC_MESSAGES=C"}
        << QByteArrayList{"LANG=C", "LC_MESSAGES=C", "LC_CTYPE=C.UTF-8"};
    QTest::newRow("a Latin-1 LC_CTYPE is replaced")
        << QByteArrayList{"LC_CTYPE=POSIX", path} << QByteArrayList{path, "LC_CTYPE=C.UTF-8"};
    // LC_ALL=C overrode the other categories, so C was in force throughout. When it goes, LANG has
    // to take its value and LC_TIME has to go too, or de_DE would come into force where C ruled
    // before.
    QTest::newRow("LC_ALL=C gives way to LANG, which it overrode")
        << QByteArrayList{"LANG=de_DE.UTF-8", "LC_ALL=C", "LC_TIME=de_DE.UTF-8", path}
        << QByteArrayList{path, "LANG=C", "LC_CTYPE=C.UTF-8"};
    QTest::newRow("a UTF-8 LC_ALL: left alone")
        << QByteArrayList{"LC_ALL=C.UTF-8", "LANG=C"} << QByteArrayList{"LC_ALL=C.UTF-8", "LANG=C"};
    QTest::newRow("an empty LC_ALL counts as unset")
        << QByteArrayList{"LC_ALL=", "LANG=C.UTF-8"} << QByteArrayList{"LC_ALL=", "LANG=C.UTF-8"};
    // A minimal container names a UTF-8 locale it does not have; the encoder would fall back to C.
    QTest::newRow("a UTF-8 locale that is not installed")
        << QByteArrayList{"LANG=xx_XX.UTF-8"}
        << QByteArrayList{"LANG=xx_XX.UTF-8", "LC_CTYPE=C.UTF-8"};
}

void TestEncoderEnvironment::characterTypeIsUtf8()
{
    QFETCH(QByteArrayList, inherited);
    QFETCH(QByteArrayList, expected);
    // The pointers borrow the bytes of `inherited`, which has to outlive the call. No count is
    // passed, so the null entry marks the end.
    std::vector<const char *> entries;
    for (const QByteArray &entry : std::as_const(inherited))
        entries.push_back(entry.constData());
    entries.push_back(nullptr);
    QCOMPARE(encoderEnvironment(entries.data()), expected);
}

QTEST_GUILESS_MAIN(TestEncoderEnvironment)
#include "tst_encoder_environment.moc"
