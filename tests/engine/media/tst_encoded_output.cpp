/*
 * Checks the readers that tell the length of WAVE and MPEG audio, and the rules for accepting an
 * encoded MP3, against files built byte by byte. Small builders return chunks or frames that the
 * data rows join, so a row can declare a size that disagrees with the bytes present. The length
 * tests write a row's bytes into a shared temporary directory, run the reader on that path and
 * compare the result with an optional, which is empty where no length can be told. The test of the
 * file rules depends on its order: it takes the wave's identity first and rewrites the wave only
 * after the checks that use it.
 */
#include "engine/fs/file_identity.h"
#include "engine/media/durations.h"
#include "engine/media/mp3_proof.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "engine/media/wave_header.h"
#include "tests/helpers/little_endian.h"
#include "tests/helpers/test_files.h"

using namespace Qt::StringLiterals;

namespace {

// A format chunk: 16 bytes for plain PCM, 40 for WAVE_FORMAT_EXTENSIBLE with `subFormat`.
QByteArray formatChunk(quint16 tag, quint32 byteRate, std::optional<quint16> subFormat = {})
{
    // Two channels of 16 bits make a block of 4 bytes, so the sample rate is a quarter of the byte
    // rate: 1000 bytes per second gives 250 Hz.
    QByteArray body = littleEndian16(tag) + littleEndian16(2) + littleEndian32(byteRate / 4)
                      + littleEndian32(byteRate) + littleEndian16(4) + littleEndian16(16);
    // The extension is 22 bytes after its own length field: valid bits, a channel mask, and a GUID
    // whose first two bytes are the format code. With the length field that adds 24 bytes to the
    // 16.
    if (subFormat)
        body += littleEndian16(22) + littleEndian16(16) + littleEndian32(3)
                + littleEndian16(*subFormat)
                + QByteArray("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    return "fmt " + littleEndian32(quint32(body.size())) + body;
}

QByteArray wave(const QByteArray &chunks, const QByteArray &container = "RIFF")
{
    // The container's size leaves out its own 8 bytes of name and size but counts "WAVE". A plain
    // format chunk (24) and a data chunk of 2500 bytes (8 + 2500) give 4 + 2532 = 2536.
    return container + littleEndian32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

QByteArray littleEndian64(quint64 value)
{
    // Low half first, as little-endian order needs; the cast to 32 bits drops the high half, which
    // the shift then brings back.
    return littleEndian32(quint32(value)) + littleEndian32(quint32(value >> 32));
}

// The chunk that carries the 64-bit sizes of RF64 and BW64; its table of other sizes is empty.
QByteArray ds64Chunk(quint64 dataSize)
{
    // The body is 28 bytes: three 64-bit sizes and a 32-bit table length. Only the middle size,
    // that of the data, is filled in.
    return "ds64" + littleEndian32(28) + littleEndian64(0) + littleEndian64(dataSize)
           + littleEndian64(0) + littleEndian32(0);
}

// The declared size and the number of bytes present are independent, so that a row can describe a
// recording whose sizes were never completed.
QByteArray dataChunk(quint32 declared, qsizetype present)
{
    return "data" + littleEndian32(declared) + QByteArray(present, '\0');
}

// One MPEG audio frame with this header, `length` bytes in all: silence after the header, or the
// tag of an encoder's header frame where a Layer III decoder would find it.
QByteArray mpegFrame(const QByteArray &header, qsizetype length, const QByteArray &tag = {},
                     qsizetype tagOffset = 36)
{
    // `length` must be at least the header's size, and the tag must fit inside the frame, or the
    // frame would no longer have the length its header promises.
    QByteArray frame = header + QByteArray(length - header.size(), '\0');
    if (!tag.isEmpty())
        frame.replace(tagOffset, tag.size(), tag);
    return frame;
}

// MPEG 1 Layer III, 128 kbit/s, 44.1 kHz, stereo: 417 bytes, or 418 padded, of 1152 samples.
const QByteArray Mpeg1Layer3("\xff\xfb\x90\x00", 4);
// Differs from the unpadded header only in the padding bit, 0x02 of the third byte.
const QByteArray Mpeg1Layer3Padded("\xff\xfb\x92\x00", 4);
constexpr double Mpeg1Layer3Seconds = 1152.0 / 44100;

QByteArray frames(int count)
{
    QByteArray bytes;
    // Each third frame is padded: ten frames are 7 of 417 bytes and 3 of 418, 4173 in all. A
    // reader that ignored the padding bit would look for the fourth header one byte too early.
    for (int i = 0; i < count; ++i)
        bytes += i % 3 == 2 ? mpegFrame(Mpeg1Layer3Padded, 418) : mpegFrame(Mpeg1Layer3, 417);
    return bytes;
}

} // namespace

class TestEncodedOutput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs a slot once for each row of the slot with the same name and `_data` appended,
    // so the two names must stay paired.
    void waveLength_data();
    void waveLength();
    void headerForTheSamples();
    void mp3Length_data();
    void mp3Length();
    void encodedFileRules();

private:
    // Lives as long as the test object and is shared by the tests, which is why they use different
    // file names.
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
    // The pad byte is not counted in the chunk's size of 3. Without skipping it, the walk would
    // read the next chunk's name one byte early and miss the format.
    QTest::newRow("chunks before the format and odd sizes padded")
        << wave("LIST" + littleEndian32(3) + "abc" + QByteArray(1, '\0') + formatChunk(1, rate)
                + dataChunk(1000, 1000))
        << std::optional(1.0);
    QTest::newRow("data size past the end counts to the end")
        << wave(formatChunk(1, rate) + dataChunk(0xFFFFFFFF, 1500)) << std::optional(1.5);
    QTest::newRow("open sizes of a recorder that stopped count to the end")
        << wave(formatChunk(1, rate) + dataChunk(0xFFFFFFFF, 1500))
               .replace(4, 4, littleEndian32(0xFFFFFFFF))
        << std::optional(1.5);
    // 36 is the container size of a wave without samples: 4 for "WAVE", 24 for the format chunk
    // and 8 for the data chunk's header. The 1500 bytes after it are therefore samples that no
    // size accounts for.
    QTest::newRow("zero sizes of a recorder that stopped count to the end")
        << wave(formatChunk(1, rate) + dataChunk(0, 1500)).replace(4, 4, littleEndian32(36))
        << std::optional(1.5);
    // The counterpart of the row above: the data size is zero too, but the container size of 48
    // covers the LIST chunk, whose 12 bytes must not be counted as samples.
    QTest::newRow("an empty data chunk before other chunks stays empty")
        << wave(formatChunk(1, rate) + dataChunk(0, 0) + "LIST" + littleEndian32(4) + "INFO")
        << std::optional(0.0);
    QTest::newRow("IEEE float") << wave(formatChunk(3, rate) + dataChunk(1000, 1000))
                                << std::optional(1.0);
    QTest::newRow("extensible float")
        << wave(formatChunk(0xFFFE, rate, 3) + dataChunk(1000, 1000)) << std::optional(1.0);
    QTest::newRow("A-law") << wave(formatChunk(6, rate) + dataChunk(500, 500))
                           << std::optional(0.5);
    QTest::newRow("extensible mu-law")
        << wave(formatChunk(0xFFFE, rate, 7) + dataChunk(500, 500)) << std::optional(0.5);
    QTest::newRow("RF64 sizes from ds64")
        << wave(ds64Chunk(2000) + formatChunk(1, rate) + dataChunk(0xFFFFFFFF, 2000), "RF64")
        << std::optional(2.0);
    QTest::newRow("BW64 sizes from ds64") << wave(
        ds64Chunk(2000) + formatChunk(0xFFFE, rate, 3) + dataChunk(0xFFFFFFFF, 2000), "BW64")
                                          << std::optional(2.0);
    // The 64-bit size is the largest there is, so adding an offset to it would wrap around; the
    // length must come from the 700 bytes present.
    QTest::newRow("RF64 data size past the end counts to the end") << wave(
        ds64Chunk(0xFFFFFFFFFFFFFFFF) + formatChunk(1, rate) + dataChunk(0xFFFFFFFF, 700), "RF64")
                                                                   << std::optional(0.7);
    // The JUNK chunk has the 28-byte body of a ds64 chunk and holds its place. With no 64-bit size
    // to be had, the data runs to the end of the file.
    QTest::newRow("RF64 of a recorder that stopped before writing ds64")
        << wave("JUNK" + littleEndian32(28) + QByteArray(28, '\0') + formatChunk(1, rate)
                    + dataChunk(0xFFFFFFFF, 700),
                "RF64")
        << std::optional(0.7);
    QTest::newRow("compressed format tells no length")
        << wave(formatChunk(0x0055, rate) + dataChunk(1000, 1000)) << std::optional<double>();
    QTest::newRow("extensible compressed format tells no length")
        << wave(formatChunk(0xFFFE, rate, 0x0055) + dataChunk(1000, 1000))
        << std::optional<double>();
    // The chunk's body starts at offset 20, and 20 + 0xFFFFFFFE wraps to 18 in 32 bits. Such a sum
    // would send the walk back into the file instead of ending it.
    QTest::newRow("a chunk reaching past the end ends the walk")
        << wave("LIST" + littleEndian32(0xFFFFFFFE) + formatChunk(1, rate) + dataChunk(10, 10))
        << std::optional<double>();
    QTest::newRow("data before any format")
        << wave(dataChunk(1000, 1000) + formatChunk(1, rate)) << std::optional<double>();
    // Offset 20 of the chunk is the block align, 8 bytes of chunk header plus 12. With it zeroed
    // as well as both rates, no field is left to work a byte rate out from.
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

    const QByteArray path = QFile::encodeName(m_dir.filePath(u"w.wav"_s));
    QVERIFY(writeFile(path, content));
    // The comparison is exact. That holds because the expected values are single quotients: 700 /
    // 1000.0 rounds to the same double as 0.7.
    QCOMPARE(waveSeconds(path), seconds);
}

void TestEncodedOutput::headerForTheSamples()
{
    const QByteArray path = QFile::encodeName(m_dir.filePath(u"rf64.wav"_s));
    // The four bytes after the samples tell the two ways of sizing apart: counting to the end of
    // the file would give 4004, while the ds64 chunk says 4000.
    QVERIFY(writeFile(path, wave(ds64Chunk(4000) + formatChunk(0xFFFE, 8000, 3)
                                     + dataChunk(0xFFFFFFFF, 4000) + "LIST",
                                 "BW64")));
    const std::optional<WaveHeader> header = readWaveHeader(path);
    QVERIFY(header);
    QCOMPARE(header->container, WaveContainer::Bw64);
    // The tag stays as the file has it, while `format` is resolved through the subformat, so code
    // that decodes samples can go by `format` alone.
    QCOMPARE(header->formatTag, WaveFormat::Extensible);
    QCOMPARE(header->format, WaveFormat::IeeeFloat);
    QCOMPARE(header->channels, 2);
    QCOMPARE(header->sampleRate, 2000u);
    QCOMPARE(header->byteRate, 8000u);
    QCOMPARE(header->blockAlign, 4);
    QCOMPARE(header->bitsPerSample, 16);
    QCOMPARE(header->validBitsPerSample, 16);
    QCOMPARE(header->channelMask, 3u);
    // Container header 12, ds64 chunk 8 + 28, extensible format chunk 8 + 40, and the data chunk's
    // own header 8: the samples start at 104.
    QCOMPARE(header->dataOffset, quint64(12 + 36 + 48 + 8));
    QCOMPARE(header->dataSize, 4000u);
    QVERIFY(!header->dataSizeFromFileEnd);
    QCOMPARE(header->seconds(), std::optional(0.5));

    // A FIFO in the wave's place is no wave, and does not hold up the reader.
    const QByteArray fifo = QFile::encodeName(m_dir.filePath(u"fifo.wav"_s));
    // No writer opens this FIFO, so an ordinary blocking open for reading would never return and
    // the test would hang.
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    QVERIFY(!readWaveHeader(fifo));
}

void TestEncodedOutput::mp3Length_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<std::optional<double>>("seconds");

    const std::optional<double> tenFrames = 10 * Mpeg1Layer3Seconds;
    QTest::newRow("MPEG 1 Layer III, some frames padded") << frames(10) << tenFrames;
    QTest::newRow("MPEG 2 Layer III") // 64 kbit/s, 22.05 kHz: 208 bytes of 576 samples
        << mpegFrame(QByteArray("\xff\xf3\x80\x00", 4), 208).repeated(5)
        << std::optional(5 * 576.0 / 22050);
    QTest::newRow("MPEG 2.5 Layer III") // 32 kbit/s, 8 kHz: 288 bytes of 576 samples
        << mpegFrame(QByteArray("\xff\xe3\x48\x00", 4), 288).repeated(5)
        << std::optional(5 * 576.0 / 8000);
    QTest::newRow("MPEG 1 Layer II") // 192 kbit/s, 48 kHz: 576 bytes of 1152 samples
        << mpegFrame(QByteArray("\xff\xfd\xa4\x00", 4), 576).repeated(5)
        << std::optional(5 * 1152.0 / 48000);
    QTest::newRow("MPEG 1 Layer I") // 384 kbit/s, 32 kHz: 576 bytes of 384 samples
        << mpegFrame(QByteArray("\xff\xff\xc8\x00", 4), 576).repeated(5)
        << std::optional(5 * 384.0 / 32000);
    // Its frame count claims the whole stream; only the frames that follow it tell.
    QTest::newRow("an encoder's Info frame holds no audio, however many frames it claims")
        << mpegFrame(Mpeg1Layer3, 417, QByteArray("Info\x00\x00\x00\x0f\x00\x00\x27\x10", 12))
               + frames(3)
        << std::optional(3 * Mpeg1Layer3Seconds);
    // The side information between header and tag is 17 bytes for mono and 32 for stereo in MPEG
    // 1, so the tag sits at 4 + 17 = 21 instead of 36.
    QTest::newRow("a Xing frame of a mono stream holds no audio")
        << mpegFrame(QByteArray("\xff\xfb\x90\xc0", 4), 417, "Xing", 21) + frames(3)
        << std::optional(3 * Mpeg1Layer3Seconds);
    QTest::newRow("a VBRI frame holds no audio")
        << mpegFrame(Mpeg1Layer3, 417, "VBRI") + frames(3) << std::optional(3 * Mpeg1Layer3Seconds);
    // Tags holding bytes that would pass for frames (24 bytes of MPEG 2 Layer III at 24 kHz each)
    // if they were read as audio.
    const QByteArray twoFrames = mpegFrame(QByteArray("\xff\xf3\x14\x00", 4), 24).repeated(2);
    // The tag's size field says 0x30 = 48, the two small frames, and counts neither the 10-byte
    // header nor the 10-byte footer. The audio starts at 68; skipping only 58 would land on the
    // footer.
    QTest::newRow("ID3v2 tag with a footer before the frames")
        << QByteArray("ID3\x04\x00\x10\x00\x00\x00\x30", 10) + twoFrames + "3DI"
               + QByteArray(7, '\0') + frames(10)
        << tenFrames;
    // The APE size of 80 is 48 bytes of items plus the 32-byte footer. The ID3v1 tag fills exactly
    // the last 128 bytes, so the APE footer can be found only once those are set aside.
    QTest::newRow("APE and ID3v1 tags after the frames")
        << frames(10) + twoFrames + "APETAGEX" + littleEndian32(2000) + littleEndian32(80)
               + littleEndian32(1) + littleEndian32(0) + QByteArray(8, '\0') + "TAG" + twoFrames
               + QByteArray(128 - 3 - twoFrames.size(), '\0')
        << tenFrames;
    QTest::newRow("a frame cut short does not count")
        << frames(10) + mpegFrame(Mpeg1Layer3, 417).left(300) << tenFrames;
    // The stray header promises 417 bytes, but 13 bytes on the real frames resume, so the place
    // where its successor should be lies 404 bytes into a frame, in silence.
    QTest::newRow("junk between frames is passed over, a header in it not confirmed")
        << frames(5) + "junk" + Mpeg1Layer3 + "more junk" + frames(5) << tenFrames;
    QTest::newRow("a lone header is no audio")
        << Mpeg1Layer3 + QByteArray(100, '\0') << std::optional<double>();
    // A run of 0xff has the sync bits at each offset, but its bit rate and sample rate fields hold
    // values that no frame may have.
    QTest::newRow("no frames") << QByteArray(2000, '\xff') << std::optional<double>();
    QTest::newRow("empty") << QByteArray() << std::optional<double>();
}

void TestEncodedOutput::mp3Length()
{
    QFETCH(QByteArray, content);
    QFETCH(std::optional<double>, seconds);

    const QByteArray path = QFile::encodeName(m_dir.filePath(u"a.mp3"_s));
    QVERIFY(writeFile(path, content));
    const std::optional<double> length = mp3Seconds(path);
    // Presence is compared first, because a failed check returns and the dereference below needs
    // both values. The lengths are compared with a tolerance, as adding up frames may round
    // differently from one multiplication.
    QCOMPARE(length.has_value(), seconds.has_value());
    if (seconds)
        QVERIFY2(qFuzzyCompare(*length, *seconds), qPrintable(QString::number(*length)));
}

void TestEncodedOutput::encodedFileRules()
{
    const QByteArray dir = QFile::encodeName(m_dir.path()) + '/';
    QVERIFY(writeFile(dir + "take.wav", "RIFF"));
    QVERIFY(writeFile(dir + "good.mp3", "some bytes"));
    QVERIFY(writeFile(dir + "empty.mp3", {}));
    // A relative link target is resolved from the link's own directory, so this names the good.mp3
    // beside it.
    QCOMPARE(::symlink("good.mp3", (dir + "link.mp3").constData()), 0);
    QCOMPARE(::link((dir + "take.wav").constData(), (dir + "same.mp3").constData()), 0);
    const FileIdentity take = *fileIdentity(dir + "take.wav");

    // Without a wave length the content is not judged: ten bytes of text pass.
    QCOMPARE(encodedMp3Problem(dir + "good.mp3", take, std::nullopt), QString());
    QCOMPARE(encodedMp3Problem(dir + "missing.mp3", take, std::nullopt), u"no MP3 written"_s);
    QCOMPARE(encodedMp3Problem(dir + "empty.mp3", take, std::nullopt), u"no MP3 written"_s);
    QCOMPARE(encodedMp3Problem(dir + "link.mp3", take, std::nullopt), u"no MP3 written"_s);
    // A hard link to the wave is a regular file with content, so only its identity gives it away
    // as the encoder's input.
    QCOMPARE(encodedMp3Problem(dir + "same.mp3", take, std::nullopt), u"no MP3 written"_s);
    // With the wave's length known, the bytes must be MPEG audio.
    QCOMPARE(encodedMp3Problem(dir + "good.mp3", take, 10.0), u"no MPEG audio in the MP3"_s);

    // The same file rewritten is no longer the file that was encoded.
    QVERIFY(writeFile(dir + "take.wav", "RIFF and more"));
    // The new content is also longer, 13 bytes against 4, so the two versions differ in size as
    // well.
    QVERIFY(!(*fileIdentity(dir + "take.wav") == take));
    QVERIFY(!fileIdentity(dir + "missing.wav"));
}

QTEST_GUILESS_MAIN(TestEncodedOutput)
#include "tst_encoded_output.moc"
