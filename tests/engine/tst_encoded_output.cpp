/*
 * Checks the playing time worked out from a wave file's header, and the rules by which a file
 * passes as a finished MP3. The first test builds wave files from small chunk helpers, writes them
 * to disk and compares the length with the row's seconds, an empty optional meaning that no length
 * can be given. The second fills a directory with good, empty and linked files and compares the
 * problem text for each.
 */
#include "engine/encoded_output.h"

#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "tests/helpers/little_endian.h"

using namespace Qt::StringLiterals;

namespace {

// A format chunk: 16 bytes for plain PCM, 40 for WAVE_FORMAT_EXTENSIBLE with `subFormat`.
QByteArray formatChunk(quint16 tag, quint32 byteRate, std::optional<quint16> subFormat = {})
{
    // Two channels of 16 bits make a block of 4 bytes, hence the sample rate of byteRate / 4: 1000
    // bytes per second are 250 blocks.
    QByteArray body = littleEndian16(tag) + littleEndian16(2) + littleEndian32(byteRate / 4)
                      + littleEndian32(byteRate) + littleEndian16(4) + littleEndian16(16);
    // The extension adds 2 + 2 + 4 + 2 + 14 = 24 bytes to the 16. The explicit length of 14 keeps
    // the zero bytes, at which a plain string conversion would stop.
    if (subFormat)
        body += littleEndian16(22) + littleEndian16(16) + littleEndian32(3)
                + littleEndian16(*subFormat)
                + QByteArray("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    return "fmt " + littleEndian32(quint32(body.size())) + body;
}

QByteArray wave(const QByteArray &chunks)
{
    // The RIFF size leaves out its own 8 byte header but counts the 4 bytes of "WAVE".
    return "RIFF" + littleEndian32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

// Declared size and bytes present are separate so that a header can claim more than the file
// holds.
QByteArray dataChunk(quint32 declared, qsizetype present)
{
    return "data" + littleEndian32(declared) + QByteArray(present, '\0');
}

} // namespace

class TestEncodedOutput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void waveLength_data();
    void waveLength();
    void encodedFileRules();

private:
    QTemporaryDir m_dir;
};

void TestEncodedOutput::waveLength_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<std::optional<double>>("seconds");

    const quint32 rate = 1000; // bytes per second
    QTest::newRow("plain PCM") << wave(formatChunk(1, rate) + dataChunk(2500, 2500))
                               << std::optional(2.5);
    QTest::newRow("extensible PCM")
        << wave(formatChunk(0xFFFE, rate, 1) + dataChunk(4000, 4000)) << std::optional(4.0);
    QTest::newRow("chunks before the format and odd sizes padded")
        << wave("LIST" + littleEndian32(3) + "abc" + QByteArray(1, '\0') + formatChunk(1, rate)
                + dataChunk(1000, 1000))
        << std::optional(1.0);
    QTest::newRow("data size past the end counts to the end")
        << wave(formatChunk(1, rate) + dataChunk(0xFFFFFFFF, 1500)) << std::optional(1.5);
    QTest::newRow("IEEE float is not PCM")
        << wave(formatChunk(3, rate) + dataChunk(1000, 1000)) << std::optional<double>();
    QTest::newRow("extensible float is not PCM")
        << wave(formatChunk(0xFFFE, rate, 3) + dataChunk(1000, 1000)) << std::optional<double>();
    QTest::newRow("data before any format")
        << wave(dataChunk(1000, 1000) + formatChunk(1, rate)) << std::optional<double>();
    // Offset 20 is 8 bytes of chunk header plus 12 of body, the block size, so that is zero as
    // well as both rates.
    QTest::newRow("no byte rate") << wave(formatChunk(1, 0).replace(20, 2, littleEndian16(0))
                                          + dataChunk(1000, 1000))
                                  << std::optional<double>();
    QTest::newRow("not a wave file") << QByteArray("RIFF") << std::optional<double>();
    QTest::newRow("empty") << QByteArray() << std::optional<double>();
}

void TestEncodedOutput::waveLength()
{
    QFETCH(QByteArray, content);
    QFETCH(std::optional<double>, seconds);

    QFile file(m_dir.filePath(u"w.wav"_s));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    // Closing flushes the buffered bytes, which must be in the file before its length is read.
    file.close();
    QCOMPARE(waveSeconds(QFile::encodeName(file.fileName())), seconds);
}

void TestEncodedOutput::encodedFileRules()
{
    const QByteArray dir = QFile::encodeName(m_dir.path()) + '/';
    const auto write = [](const QByteArray &path, const QByteArray &bytes) {
        QFile file(QFile::decodeName(path));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    write(dir + "take.wav", "RIFF");
    write(dir + "good.mp3", "some bytes");
    write(dir + "empty.mp3", {});
    // The target is relative to the link's own directory. It leads to a file that passes under its
    // own name, so being a link is what fails here.
    QCOMPARE(::symlink("good.mp3", (dir + "link.mp3").constData()), 0);
    // A hard link shares the inode of take.wav, so this name is the wave itself, which the
    // comparison with `take` has to notice.
    QCOMPARE(::link((dir + "take.wav").constData(), (dir + "same.mp3").constData()), 0);
    const FileIdentity take = *fileIdentity(dir + "take.wav");

    QCOMPARE(encodedMp3Problem(dir + "good.mp3", take, std::nullopt), QString());
    QCOMPARE(encodedMp3Problem(dir + "missing.mp3", take, std::nullopt), u"no MP3 written"_s);
    QCOMPARE(encodedMp3Problem(dir + "empty.mp3", take, std::nullopt), u"no MP3 written"_s);
    QCOMPARE(encodedMp3Problem(dir + "link.mp3", take, std::nullopt), u"no MP3 written"_s);
    QCOMPARE(encodedMp3Problem(dir + "same.mp3", take, std::nullopt), u"no MP3 written"_s);
    // With the wave's length known, the bytes must be MPEG audio.
    QCOMPARE(encodedMp3Problem(dir + "good.mp3", take, 10.0), u"no MPEG audio in the MP3"_s);

    // The same file rewritten is no longer the file that was encoded.
    write(dir + "take.wav", "RIFF and more");
    // Truncating keeps the inode while the size goes from 4 to 13 bytes, so an identity must cover
    // more than device and inode.
    QVERIFY(!(*fileIdentity(dir + "take.wav") == take));
    QVERIFY(!fileIdentity(dir + "missing.wav"));
}

QTEST_GUILESS_MAIN(TestEncodedOutput)
#include "tst_encoded_output.moc"
