#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <numbers>
#include <thread>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/media/album_gain.h"
#include "engine/media/replaygain.h"
#include "engine/media/replaygain_mode.h"
#include "engine/media/replaygain_tags.h"
#include "engine/media/wave_header.h"
#include "tests/helpers/little_endian.h"
#include "tests/helpers/test_files.h"

using namespace Qt::StringLiterals;

namespace {

constexpr quint32 Rate = 48000;

// One sample at full scale 1.0, stored as a wave of that format stores it.
QByteArray encodedSample(double value, quint16 format, quint16 bits)
{
    QByteArray bytes(bits / 8, '\0');
    if (format == WaveFormat::IeeeFloat) {
        if (bits == 32)
            qToLittleEndian(float(value), bytes.data());
        else
            qToLittleEndian(value, bytes.data());
        return bytes;
    }
    if (bits == 8) {
        bytes[0] = char(quint8(std::lround(128.0 + value * 127.0)));
        return bytes;
    }
    const double scale = std::ldexp(1.0, bits - 1) - 1.0;
    const auto integer = qint64(std::llround(value * scale));
    for (int i = 0; i < bits / 8; ++i)
        bytes[i] = char(quint8(quint64(integer) >> (8 * i)));
    return bytes;
}

// A wave file of a sine of `hertz` whose peak is at `dbfs`, on every channel alike.
QByteArray sineWave(double dbfs, double hertz, double seconds, quint16 channels, quint16 format,
                    quint16 bits, bool extensible)
{
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    const auto frames = quint32(seconds * Rate);
    QByteArray samples;
    samples.reserve(qsizetype(frames) * channels * bits / 8);
    for (quint32 i = 0; i < frames; ++i) {
        const QByteArray sample = encodedSample(
            amplitude * std::sin(2 * std::numbers::pi * hertz * i / Rate), format, bits);
        for (quint16 c = 0; c < channels; ++c)
            samples += sample;
    }
    const auto blockAlign = quint16(channels * bits / 8);
    QByteArray fmt = littleEndian16(extensible ? WaveFormat::Extensible : format)
                     + littleEndian16(channels) + littleEndian32(Rate)
                     + littleEndian32(Rate * blockAlign) + littleEndian16(blockAlign)
                     + littleEndian16(bits);
    if (extensible) {
        // The subformat GUID opens with the format code; the rest is the same for every code.
        fmt += littleEndian16(22) + littleEndian16(bits) + littleEndian32(channels == 2 ? 3 : 4)
               + littleEndian16(format) + QByteArray::fromHex("000000001000800000aa00389b71");
    }
    const QByteArray body = "WAVEfmt " + littleEndian32(quint32(fmt.size())) + fmt + "data"
                            + littleEndian32(quint32(samples.size())) + samples;
    return "RIFF" + littleEndian32(quint32(body.size())) + body;
}

// `wave` with its header's channel count and sample rate replaced, as a file may claim them.
QByteArray withHeader(QByteArray wave, quint16 channels, quint32 sampleRate)
{
    qToLittleEndian(channels, wave.data() + 22);
    qToLittleEndian(sampleRate, wave.data() + 24);
    return wave;
}

// MPEG 1 Layer III frames, 128 kbit/s, 44.1 kHz: what an encoder writes, without any tag.
QByteArray untaggedMp3(int frames)
{
    QByteArray bytes;
    for (int i = 0; i < frames; ++i)
        bytes += QByteArray("\xff\xfb\x90\x00", 4) + QByteArray(413, '\0');
    return bytes;
}

} // namespace

class TestReplayGain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loudnessOfAKnownLevel_data();
    void loudnessOfAKnownLevel();
    void trackIsGated_data();
    void trackIsGated();
    void wavesNotMeasured_data();
    void wavesNotMeasured();
    void albumIsOneProgramme_data();
    void albumIsOneProgramme();
    void albumStateStaysFlat();
    void albumRewrite_data();
    void albumRewrite();
    void frameTexts();
    void modeNames();
};

// A 1 kHz sine reads its own peak level in LUFS on two channels (the K-weighting gives back what
// the loudness offset takes there), 3.01 dB less on one: the calibration EBU R128 is defined by.
void TestReplayGain::loudnessOfAKnownLevel_data()
{
    QTest::addColumn<quint16>("format");
    QTest::addColumn<quint16>("bits");
    QTest::addColumn<bool>("extensible");
    QTest::addColumn<quint16>("channels");
    QTest::addColumn<double>("dbfs");
    QTest::addColumn<double>("lufs");

    const quint16 pcm = WaveFormat::IntegerPcm;
    const quint16 ieee = WaveFormat::IeeeFloat;
    QTest::newRow("8-bit stereo") << pcm << quint16(8) << false << quint16(2) << -20.0 << -20.0;
    QTest::newRow("16-bit stereo at -23 dBFS reads -23 LUFS")
        << pcm << quint16(16) << false << quint16(2) << -23.0 << -23.0;
    QTest::newRow("24-bit stereo") << pcm << quint16(24) << false << quint16(2) << -12.0 << -12.0;
    QTest::newRow("32-bit stereo") << pcm << quint16(32) << false << quint16(2) << -30.0 << -30.0;
    QTest::newRow("32-bit float stereo")
        << ieee << quint16(32) << false << quint16(2) << -18.0 << -18.0;
    QTest::newRow("64-bit float stereo")
        << ieee << quint16(64) << false << quint16(2) << -6.0 << -6.0;
    QTest::newRow("24-bit extensible stereo")
        << pcm << quint16(24) << true << quint16(2) << -20.0 << -20.0;
    QTest::newRow("float extensible stereo")
        << ieee << quint16(32) << true << quint16(2) << -20.0 << -20.0;
    QTest::newRow("16-bit mono") << pcm << quint16(16) << false << quint16(1) << -20.0 << -23.01;
}

void TestReplayGain::loudnessOfAKnownLevel()
{
    QFETCH(quint16, format);
    QFETCH(quint16, bits);
    QFETCH(bool, extensible);
    QFETCH(quint16, channels);
    QFETCH(double, dbfs);
    QFETCH(double, lufs);

    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(u"sine.wav"_s));
    QVERIFY(writeFile(path, sineWave(dbfs, 1000.0, 5.0, channels, format, bits, extensible)));
    const std::optional<TrackLoudness> track = measureWaveLoudness(path);
    QVERIFY(track && track->loudness);
    QVERIFY2(std::abs(*track->loudness - lufs) <= 0.1,
             qPrintable(QString::number(*track->loudness)));
    QVERIFY(std::abs(*track->gain() - (-18.0 - lufs)) <= 0.1);
    const double peakTolerance = bits == 8 ? 0.01 : 0.001;
    QVERIFY2(std::abs(track->peak - std::pow(10.0, dbfs / 20.0)) <= peakTolerance,
             qPrintable(QString::number(track->peak)));
    QVERIFY(std::abs(track->seconds - 5.0) < 0.001);
}

// A track of several levels, one after another: what lies 10 LU below the track's mean, or below
// -70 LUFS, does not count.
void TestReplayGain::trackIsGated_data()
{
    QTest::addColumn<QList<double>>("levels");
    QTest::addColumn<QList<double>>("seconds");
    QTest::addColumn<double>("loudness");

    QTest::newRow("quiet ends below the relative gate")
        << QList<double>{-36.0, -23.0, -36.0} << QList<double>{4.0, 20.0, 4.0} << -23.0;
    QTest::newRow("near silence below the absolute gate")
        << QList<double>{-72.0, -36.0, -23.0, -36.0, -72.0}
        << QList<double>{4.0, 4.0, 20.0, 4.0, 4.0} << -23.0;
    QTest::newRow("two levels within the gate: their mean power")
        << QList<double>{-20.0, -26.0} << QList<double>{10.0, 10.0}
        << 10.0 * std::log10((1.0 + std::pow(10.0, -0.6)) / 2.0) - 20.0;
}

void TestReplayGain::trackIsGated()
{
    QFETCH(QList<double>, levels);
    QFETCH(QList<double>, seconds);
    QFETCH(double, loudness);
    QByteArray samples;
    for (qsizetype i = 0; i < levels.size(); ++i)
        samples +=
            sineWave(levels[i], 1000.0, seconds[i], 2, WaveFormat::IntegerPcm, 16, false).mid(44);
    const std::optional<TrackLoudness> track =
        measureSamples(samples, WaveFormat::IntegerPcm, 16, 2, Rate);
    QVERIFY(track && track->loudness);
    QVERIFY2(std::abs(*track->loudness - loudness) <= 0.1,
             qPrintable(QString::number(*track->loudness)));
}

void TestReplayGain::wavesNotMeasured_data()
{
    QTest::addColumn<QByteArray>("wave");
    QTest::addColumn<bool>("measured");
    // Words of the notice that the header is refused with; empty where none is given.
    QTest::addColumn<QString>("refusal");

    QByteArray aLaw = sineWave(-20.0, 1000.0, 1.0, 2, WaveFormat::IntegerPcm, 8, false);
    qToLittleEndian(WaveFormat::ALaw, aLaw.data() + 20);
    QTest::newRow("A-law is not PCM it can read") << aLaw << false << QString();
    QTest::newRow("not a wave") << QByteArray("RIFF....junk") << false << QString();
    // Measured, but with no loudness to bring to the reference: no gain at all.
    const QByteArray silence = sineWave(-200.0, 1000.0, 1.0, 2, WaveFormat::IntegerPcm, 16, false);
    QTest::newRow("silence has no gain") << silence << true << QString();
    // The meter's buffers grow with the channels and the rate: a header alone must not size them.
    QTest::newRow("65,535 channels: more than the meter takes")
        << withHeader(silence, 65535, Rate) << false << u"65535 channels"_s;
    QTest::newRow("65 channels") << withHeader(silence, 65, Rate) << false << u"65 channels"_s;
    QTest::newRow("64 channels: as many as it takes")
        << sineWave(-200.0, 1000.0, 0.5, 64, WaveFormat::IntegerPcm, 16, false) << true
        << QString();
    QTest::newRow("no sample rate") << withHeader(silence, 2, 0) << false << u"0 Hz"_s;
    QTest::newRow("a sample rate of 4,294,967,295 Hz")
        << withHeader(silence, 2, 4294967295u) << false << u"4294967295 Hz"_s;
    QTest::newRow("64 channels at 768 kHz: too many samples a second")
        << withHeader(silence, 64, 768000) << false << u"samples a second"_s;
    QByteArray wideSamples = silence;
    qToLittleEndian(quint16(65535), wideSamples.data() + 34);
    QTest::newRow("samples of 65,535 bits") << wideSamples << false << QString();
}

void TestReplayGain::wavesNotMeasured()
{
    QFETCH(QByteArray, wave);
    QFETCH(bool, measured);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(u"x.wav"_s));
    QVERIFY(writeFile(path, wave));
    // Asked first: a header that slips through would have the measurement below size its
    // buffers by it.
    const QString said = loudnessRefusal(path);
    QVERIFY2(refusal.isEmpty() ? said.isEmpty() : said.contains(refusal), qPrintable(said));
    const std::optional<TrackLoudness> track = measureWaveLoudness(path);
    QCOMPARE(track.has_value(), measured);
    if (track)
        QVERIFY(!track->gain());
}

// Gated over both tracks' blocks, or over whole tracks where one was read back from its tags, an
// album of two equally long stereo tones reads their mean power, or the louder alone where the
// quieter falls under the gate 10 LU below that mean.
void TestReplayGain::albumIsOneProgramme_data()
{
    QTest::addColumn<double>("louder");
    QTest::addColumn<double>("quieter");
    QTest::addColumn<double>("album");

    QTest::newRow("10 dB apart: their mean power")
        << -20.0 << -30.0 << 10.0 * std::log10((1.0 + 0.1) / 2.0) - 20.0;
    QTest::newRow("20 dB apart: the quieter is gated out") << -20.0 << -40.0 << -20.0;
    QTest::newRow("one level: that level") << -23.0 << -23.0 << -23.0;
}

void TestReplayGain::albumIsOneProgramme()
{
    QFETCH(double, louder);
    QFETCH(double, quieter);
    QFETCH(double, album);
    const auto measure = [](double dbfs, double seconds) {
        const QByteArray wave =
            sineWave(dbfs, 1000.0, seconds, 2, WaveFormat::IntegerPcm, 16, false);
        return measureSamples(wave.mid(44), WaveFormat::IntegerPcm, 16, 2, Rate);
    };
    const std::optional<TrackLoudness> loud = measure(louder, 4.0);
    const std::optional<TrackLoudness> quiet = measure(quieter, 4.0);
    QVERIFY(loud && quiet);

    const TrackLoudness measured = albumLoudness({*loud, *quiet});
    QVERIFY(measured.loudness);
    QVERIFY2(std::abs(*measured.loudness - album) <= 0.1,
             qPrintable(QString::number(*measured.loudness)));
    QCOMPARE(measured.peak, loud->peak);
    QCOMPARE(measured.seconds, 8.0);
    // An album of one track is that track.
    const TrackLoudness alone = albumLoudness({*loud});
    QVERIFY(alone.loudness && std::abs(*alone.loudness - *loud->loudness) <= 0.05);

    TrackLoudness readBack = *quiet;
    readBack.blocks.reset();
    const TrackLoudness mixed = albumLoudness({*loud, readBack});
    QVERIFY(mixed.loudness);
    QVERIFY2(std::abs(*mixed.loudness - album) <= 0.1,
             qPrintable(QString::number(*mixed.loudness)));
}

// However many tracks an album has, its state is the same few kilobytes of bins (trivially
// copyable: it owns no memory elsewhere), and the tracks it sums come out as the album of two does.
void TestReplayGain::albumStateStaysFlat()
{
    static_assert(std::is_trivially_copyable_v<AlbumLoudness>);
    QVERIFY(sizeof(AlbumLoudness) <= 16 * 1024);
    const auto measure = [](double dbfs) {
        const QByteArray wave = sineWave(dbfs, 1000.0, 1.0, 2, WaveFormat::IntegerPcm, 16, false);
        return measureSamples(wave.mid(44), WaveFormat::IntegerPcm, 16, 2, Rate);
    };
    const std::optional<TrackLoudness> loud = measure(-20.0);
    const std::optional<TrackLoudness> quiet = measure(-30.0);
    QVERIFY(loud && quiet);

    AlbumLoudness album;
    constexpr int Tracks = 200000;
    for (int i = 0; i < Tracks; ++i)
        album.add(i % 2 == 0 ? *quiet : *loud);
    QVERIFY(album.whole());
    const TrackLoudness measured = album.loudness();
    const TrackLoudness two = albumLoudness({*loud, *quiet});
    QVERIFY(measured.loudness && two.loudness);
    QVERIFY2(std::abs(*measured.loudness - *two.loudness) <= 0.01,
             qPrintable(QString::number(*measured.loudness)));
    QCOMPARE(measured.peak, loud->peak);
    QVERIFY(std::abs(measured.seconds - Tracks * 1.0) < 1.0);
}

// The album's values go into a copy of each MP3 that is renamed over it. The copy is Cantorel's
// own: it keeps no set-user-ID, set-group-ID or sticky bit of a file another user put there, and
// nothing but a regular file is copied: not what a link leads to, and not a FIFO, which would hold
// the worker until someone writes to it.
void TestReplayGain::albumRewrite_data()
{
    QTest::addColumn<QByteArray>("kind"); // "file", "link" or "fifo"
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("modeAfter"); // -1: not rewritten
    QTest::addColumn<QString>("problem");

    QTest::newRow("another user's mode 6755 MP3 loses both ID bits")
        << QByteArray("file") << 06755 << 0755 << QString();
    QTest::newRow("the sticky bit goes") << QByteArray("file") << 01644 << 0644 << QString();
    QTest::newRow("a plain MP3 keeps its mode") << QByteArray("file") << 0640 << 0640 << QString();
    QTest::newRow("a link is not followed")
        << QByteArray("link") << 0644 << -1 << u"not a regular file"_s;
    QTest::newRow("a FIFO is not waited on")
        << QByteArray("fifo") << 0644 << -1 << u"not a regular file"_s;
}

void TestReplayGain::albumRewrite()
{
    QFETCH(QByteArray, kind);
    QFETCH(int, mode);
    QFETCH(int, modeAfter);
    QFETCH(QString, problem);

    QTemporaryDir dir;
    const QByteArray directory = QFile::encodeName(dir.path()) + '/';
    const QByteArray mp3 = directory + "a.mp3";
    const QByteArray elsewhere = directory + "elsewhere.mp3";
    QVERIFY(writeFile(elsewhere, untaggedMp3(40)));
    if (kind == "link") {
        QCOMPARE(::symlink(elsewhere.constData(), mp3.constData()), 0);
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(mp3.constData(), 0644), 0);
    } else {
        QVERIFY(writeFile(mp3, untaggedMp3(40)));
        // As an attacker's file would be, where the run is root's.
        if (::geteuid() == 0)
            QCOMPARE(::chown(mp3.constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(mp3.constData(), mode_t(mode)), 0);
    }
    // Should the rewrite open the FIFO to read it, this writer lets it go on, and it then finds
    // no MP3 there; released at the end when nothing opened it.
    std::thread writer;
    if (kind == "fifo") {
        writer = std::thread([mp3] {
            const int end = ::open(mp3.constData(), O_WRONLY | O_CLOEXEC);
            if (end >= 0)
                ::close(end);
        });
    }
    TrackLoudness track;
    track.loudness = -20.0;
    track.peak = 0.5;
    TrackLoudness album;
    album.loudness = -21.0;
    album.peak = 0.75;
    const std::vector<AlbumGainFailure> failures =
        rewriteAlbumGain(directory, {AlbumTrack{{}, "a.mp3", track}}, album, directory);
    if (writer.joinable()) {
        const int reader = ::open(mp3.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        ::close(reader);
    }

    struct stat status;
    QCOMPARE(::lstat(mp3.constData(), &status), 0);
    if (modeAfter < 0) {
        QCOMPARE(failures.size(), std::size_t(1));
        QVERIFY2(failures.front().reason.contains(problem), qPrintable(failures.front().reason));
        QVERIFY(kind == "link" ? S_ISLNK(status.st_mode) : S_ISFIFO(status.st_mode));
        QVERIFY(readReplayGainFrames(elsewhere).albumGain.isEmpty());
    } else {
        QVERIFY2(failures.empty(), failures.empty() ? "" : qPrintable(failures.front().reason));
        QVERIFY(S_ISREG(status.st_mode));
        QCOMPARE(int(status.st_mode & 07777), modeAfter);
        QCOMPARE(readReplayGainFrames(mp3).albumGain, u"3.00 dB"_s);
    }
    // No temporary is left behind.
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::Hidden | QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot)
                 .size(),
             2);
}

void TestReplayGain::frameTexts()
{
    QCOMPARE(replayGainText(-6.5234), u"-6.52 dB"_s);
    QCOMPARE(replayGainText(3.0), u"3.00 dB"_s);
    QCOMPARE(replayGainPeakText(0.9885531), u"0.988553"_s);
}

void TestReplayGain::modeNames()
{
    QCOMPARE(replayGainModeNamed(u"Album"), ReplayGainMode::Album);
    QCOMPARE(replayGainModeNamed(u"track"), ReplayGainMode::Track);
    QCOMPARE(replayGainModeNamed(u"off"), ReplayGainMode::Off);
    QVERIFY(!replayGainModeNamed(u"loud"));
    QCOMPARE(replayGainModeName(ReplayGainMode::Track), u"track"_s);
}

QTEST_GUILESS_MAIN(TestReplayGain)
#include "tst_replaygain.moc"
