/*
 * Checks row by row that ShortPath() ends a path before its first control character and otherwise
 * returns its bytes unchanged.
 */
#include "process/short_path.h"

#include <QTest>

class TestShortPath : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cutsBeforeFirstControlCharacter_data();
    void cutsBeforeFirstControlCharacter();
};

void TestShortPath::cutsBeforeFirstControlCharacter_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("plain path") << QByteArrayLiteral("/music/a.wav")
                                << QByteArrayLiteral("/music/a.wav");
    QTest::newRow("blank in path")
        << QByteArrayLiteral("/music/Track 1.wav") << QByteArrayLiteral("/music/Track 1.wav");
    // A lone 0xe9 followed by a dot is no valid UTF-8; a detour through QString would replace it.
    QTest::newRow("invalid utf-8 kept")
        << QByteArrayLiteral("/music/caf\xe9.wav") << QByteArrayLiteral("/music/caf\xe9.wav");
    QTest::newRow("tab in the middle")
        << QByteArrayLiteral("/music/a\tb.wav") << QByteArrayLiteral("/music/a");
    // Two control characters: the cut belongs at the newline, not at the later tab.
    QTest::newRow("newline in the middle")
        << QByteArrayLiteral("/music/a\nb\tc.wav") << QByteArrayLiteral("/music/a");
    // The length is given because the constructor would otherwise stop at the zero: 8 bytes before
    // it, the zero itself and 5 after it make 14.
    QTest::newRow("zero in the middle")
        << QByteArray("/music/a\0b.wav", 14) << QByteArrayLiteral("/music/a");
    // 0x1f is the last control character before the blank, and nothing stands in front of it to
    // keep.
    QTest::newRow("control character first") << QByteArrayLiteral("\x1f/music") << QByteArray();
}

void TestShortPath::cutsBeforeFirstControlCharacter()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, expected);
    QCOMPARE(ShortPath(path), expected);
}

QTEST_APPLESS_MAIN(TestShortPath)
#include "tst_short_path.moc"
