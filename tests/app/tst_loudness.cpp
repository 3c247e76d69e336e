#include <cmath>

#include <unistd.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "engine/media/replaygain_tags.h"
#include "tests/helpers/traced_calls.h"

using namespace Qt::StringLiterals;

namespace {

const QString Lame = u"lame --quiet -b %k \"%w\" \"%m\""_s;

// A scratch directory with a home of its own, so that no stored setup of the user's counts.
class Scratch
{
public:
    Scratch() { QDir(m_dir.path()).mkpath(u"home"_s); }

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // Pink noise at `volume` of full scale (sox), stereo: programme material rather than a tone,
    // so that the gate and the encoder's filters count as they do for music.
    bool noise(const QString &relative, double volume, double seconds) const
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QProcess sox;
        sox.start(u"sox"_s, {u"-n"_s, u"-r"_s, u"44100"_s, u"-c"_s, u"2"_s, u"-b"_s, u"16"_s,
                             path(relative), u"synth"_s, QString::number(seconds), u"pinknoise"_s,
                             u"vol"_s, QString::number(volume)});
        return sox.waitForFinished(30000) && sox.exitCode() == 0;
    }

    // Runs Cantorel, or `wrapper` with Cantorel's command line after its own arguments: an empty
    // text, or how it failed. `errors`, where given, takes what it wrote to its standard error.
    QByteArray run(QStringList arguments, const QStringList &wrapper = {},
                   QByteArray *errors = nullptr) const
    {
        QProcess cantorel;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, path(u"home"_s));
        env.insert(u"XDG_CONFIG_HOME"_s, path(u"home"_s));
        // The leak check stops the world with ptrace, which a tracer already holds.
        if (!wrapper.isEmpty())
            env.insert(u"ASAN_OPTIONS"_s, env.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0"_s);
        cantorel.setProcessEnvironment(env);
        arguments = QStringList{u"encode"_s, u"--no-count"_s, u"-b"_s, u"320000"_s, u"-t"_s, Lame}
                    + arguments;
        if (wrapper.isEmpty())
            cantorel.start(QStringLiteral(CANTOREL_BINARY), arguments);
        else
            cantorel.start(wrapper.first(), wrapper.mid(1)
                                                + QStringList{QStringLiteral(CANTOREL_BINARY)}
                                                + arguments);
        const bool finished = cantorel.waitForFinished(120000);
        const QByteArray written = cantorel.readAllStandardError();
        if (errors)
            *errors = written;
        if (!finished || cantorel.exitCode() != 0)
            return "exit " + QByteArray::number(cantorel.exitCode()) + ": " + written;
        return {};
    }

    QStringList mp3s(const QString &directory) const
    {
        QStringList found;
        for (const QString &name : QDir(path(directory)).entryList({u"*.mp3"_s}, QDir::Files))
            found.append(path(directory + u'/' + name));
        return found;
    }

private:
    QTemporaryDir m_dir;
};

bool toolsMissing(const QStringList &tools)
{
    for (const QString &tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return true;
    }
    return false;
}

double gainOf(const QString &frame)
{
    return frame.section(u' ', 0, 0).toDouble();
}

} // namespace

class TestLoudness : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void agreesWithLoudgain();
    void oneAlbumHoweverTheRunsWent_data();
    void oneAlbumHoweverTheRunsWent();
    void albumRewriteIsFlushedBeforeItsRename();
    void failedFileIsNotInItsAlbum_data();
    void failedFileIsNotInItsAlbum();
    void trackModeWritesNoAlbum();
    void dryRunWritesNoAlbum();
    void albumCommandSeesTheAlbum();
    void headerTheMeterRefuses_data();
    void headerTheMeterRefuses();
};

// Measured from the waves, the frames agree with a scanner that decodes the MP3s.
void TestLoudness::agreesWithLoudgain()
{
    if (toolsMissing({u"sox"_s, u"lame"_s, u"loudgain"_s}))
        QSKIP("sox, lame or loudgain is not installed");
    const Scratch root;
    QVERIFY(root.noise(u"album/one.wav"_s, 0.5, 6.0));
    QVERIFY(root.noise(u"album/two.wav"_s, 0.1, 4.0));
    QVERIFY(root.noise(u"album/three.wav"_s, 0.25, 5.0));
    const QByteArray failure = root.run({u"--replaygain"_s, u"album"_s, root.path(u"album"_s)});
    QVERIFY2(failure.isEmpty(), failure.constData());

    const QStringList mp3s = root.mp3s(u"album"_s);
    QCOMPARE(mp3s.size(), 3);
    QProcess loudgain;
    loudgain.start(u"loudgain"_s, QStringList{u"-a"_s, u"-O"_s, u"-q"_s} + mp3s);
    QVERIFY(loudgain.waitForFinished(60000));
    QCOMPARE(loudgain.exitCode(), 0);
    // Tab-separated: the file, ..., its gain (ninth); an "Album" line last.
    QHash<QString, double> scanned;
    for (const QByteArray &line : loudgain.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() > 8 && fields[0] != "File")
            scanned.insert(QString::fromUtf8(fields[0]), gainOf(QString::fromUtf8(fields[8])));
    }
    QVERIFY(scanned.contains(u"Album"_s));
    for (const QString &mp3 : mp3s) {
        const ReplayGainFrames frames = readReplayGainFrames(QFile::encodeName(mp3));
        QVERIFY2(frames.trackGain.endsWith(u" dB"_s), qPrintable(frames.trackGain));
        QVERIFY(!frames.trackPeak.isEmpty());
        const double track = gainOf(frames.trackGain);
        const double album = gainOf(frames.albumGain);
        QVERIFY2(std::abs(track - scanned.value(mp3, 1000.0)) <= 0.5,
                 qPrintable(u"%1: %2 against %3"_s.arg(mp3).arg(track).arg(scanned.value(mp3))));
        QVERIFY2(std::abs(album - scanned.value(u"Album"_s)) <= 0.5,
                 qPrintable(u"album %1 against %2"_s.arg(album).arg(scanned.value(u"Album"_s))));
    }
}

// However the directory's MP3s came about, they carry the album values that one run over all its
// waves gives.
void TestLoudness::oneAlbumHoweverTheRunsWent_data()
{
    QTest::addColumn<QStringList>("firstRun");
    QTest::addColumn<QStringList>("secondRun");
    // Whether the last wave arrives only after the first run.
    QTest::addColumn<bool>("lastWaveLater");

    QTest::newRow("-u with some up to date") << QStringList() << QStringList{u"-u"_s} << true;
    QTest::newRow("resumed after the first run deleted its waves")
        << QStringList{u"-d"_s} << QStringList{u"-u"_s, u"-d"_s} << true;
    QTest::newRow("several encoders at once")
        << QStringList{u"-j"_s, u"3"_s} << QStringList{u"-u"_s, u"-j"_s, u"3"_s} << true;
    // As a run stopped before its album step leaves them: the next finds every file up to date.
    QTest::newRow("all up to date, no album values yet")
        << QStringList{u"--replaygain"_s, u"track"_s} << QStringList{u"-u"_s} << false;
}

void TestLoudness::oneAlbumHoweverTheRunsWent()
{
    QFETCH(QStringList, firstRun);
    QFETCH(QStringList, secondRun);
    QFETCH(bool, lastWaveLater);
    if (toolsMissing({u"sox"_s, u"lame"_s}))
        QSKIP("sox or lame is not installed");

    const Scratch whole;
    const Scratch parts;
    const QList<std::pair<QString, double>> waves{
        {u"a.wav"_s, 0.5}, {u"b.wav"_s, 0.1}, {u"c.wav"_s, 0.3}};
    for (const auto &[name, volume] : waves)
        QVERIFY(whole.noise(u"album/"_s + name, volume, 3.0));
    QByteArray failure = whole.run({whole.path(u"album"_s)});
    QVERIFY2(failure.isEmpty(), failure.constData());
    const ReplayGainFrames expected =
        readReplayGainFrames(QFile::encodeName(whole.mp3s(u"album"_s).value(0)));
    QVERIFY(!expected.albumGain.isEmpty());

    // The same waves, the last one perhaps arriving after a first run.
    QVERIFY(QDir().mkpath(parts.path(u"album"_s)));
    const auto copyWave = [&](const QString &name) {
        return QFile::copy(whole.path(u"album/"_s + name), parts.path(u"album/"_s + name));
    };
    for (const auto &[name, volume] : waves.first(lastWaveLater ? 2 : 3))
        QVERIFY(copyWave(name));
    failure = parts.run(firstRun + QStringList{parts.path(u"album"_s)});
    QVERIFY2(failure.isEmpty(), failure.constData());
    if (lastWaveLater)
        QVERIFY(copyWave(u"c.wav"_s));
    failure = parts.run(secondRun + QStringList{parts.path(u"album"_s)});
    QVERIFY2(failure.isEmpty(), failure.constData());

    const QStringList mp3s = parts.mp3s(u"album"_s);
    QCOMPARE(mp3s.size(), 3);
    for (const QString &mp3 : mp3s) {
        const ReplayGainFrames frames = readReplayGainFrames(QFile::encodeName(mp3));
        QVERIFY2(!frames.albumGain.isEmpty(), qPrintable(mp3));
        QVERIFY2(std::abs(gainOf(frames.albumGain) - gainOf(expected.albumGain)) <= 0.1,
                 qPrintable(u"%1: %2 against %3"_s.arg(mp3, frames.albumGain, expected.albumGain)));
        QCOMPARE(frames.albumPeak, expected.albumPeak);
        QCOMPARE(frames.albumGain, readReplayGainFrames(QFile::encodeName(mp3s.first())).albumGain);
    }
}

// The album step replaces MP3s that are already in place: each new file's data is on disk before
// the rename that puts it under the MP3's name, and the names before the run ends. With one
// encoder, the first file lands before the album can be measured, so it is put in place twice.
void TestLoudness::albumRewriteIsFlushedBeforeItsRename()
{
    if (toolsMissing({u"sox"_s, u"lame"_s, u"strace"_s}))
        QSKIP("sox, lame or strace is not installed");
    const Scratch root;
    QVERIFY(root.noise(u"album/a.wav"_s, 0.5, 2.0));
    QVERIFY(root.noise(u"album/b.wav"_s, 0.1, 2.0));
    const QString trace = root.path(u"trace"_s);
    const QByteArray failure =
        root.run({u"--replaygain"_s, u"album"_s, u"-j"_s, u"1"_s, root.path(u"album"_s)},
                 {u"strace"_s, u"-f"_s, u"-y"_s, u"-qq"_s, u"-o"_s, trace, u"-e"_s,
                  u"trace=fsync,fdatasync,rename,renameat,renameat2"_s});
    QVERIFY2(failure.isEmpty(), failure.constData());

    QFile log(trace);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString directory = root.path(u"album"_s);
    QSet<QString> flushed;
    QHash<QString, int> renamedOnto;
    bool directoryFlushedSinceRewrite = true;
    for (const TracedCall &traced : tracedCalls(log.readAll())) {
        const QStringList &paths = traced.paths;
        if (traced.name.contains(u"sync"_s) && !paths.isEmpty()) {
            flushed.insert(paths.first());
            directoryFlushedSinceRewrite |= paths.first() == directory;
        } else if (traced.name == u"rename"_s && paths.size() == 2
                   && paths[1].startsWith(directory)) {
            QVERIFY2(flushed.contains(paths[0]), qPrintable(paths[0] + u" renamed unflushed"_s));
            if (++renamedOnto[paths[1]] > 1)
                directoryFlushedSinceRewrite = false;
        }
    }
    // The first MP3 put in place by its own landing, then with the album's values; the last one
    // may land with them already.
    QCOMPARE(renamedOnto.value(directory + u"/a.mp3"_s), 2);
    QVERIFY(renamedOnto.value(directory + u"/b.mp3"_s) >= 1);
    QVERIFY(directoryFlushedSinceRewrite);
}

// The album is measured ahead of its last files from all its waves; a file whose encoder then
// fails has no MP3, and the album of those that landed is what they carry.
void TestLoudness::failedFileIsNotInItsAlbum_data()
{
    // The volumes of the two waves that land.
    QTest::addColumn<double>("aVolume");
    QTest::addColumn<double>("cVolume");

    QTest::newRow("the rest measure otherwise") << 0.3 << 0.2;
    // Those that landed make no album: they carry none, not the failed file's.
    QTest::newRow("the rest silent") << 0.0 << 0.0;
}

void TestLoudness::failedFileIsNotInItsAlbum()
{
    QFETCH(double, aVolume);
    QFETCH(double, cVolume);
    if (toolsMissing({u"sox"_s, u"lame"_s}))
        QSKIP("sox or lame is not installed");
    const Scratch landed;
    const Scratch withFailure;
    // The loudest of the three: in the album, it would move its gain by decibels.
    QVERIFY(withFailure.noise(u"album/b.wav"_s, 0.9, 3.0));
    QVERIFY(landed.noise(u"album/a.wav"_s, aVolume, 3.0));
    QVERIFY(landed.noise(u"album/c.wav"_s, cVolume, 3.0));
    for (const QString &name : {u"a.wav"_s, u"c.wav"_s})
        QVERIFY(QFile::copy(landed.path(u"album/"_s + name), withFailure.path(u"album/"_s + name)));
    QByteArray failure = landed.run({landed.path(u"album"_s)});
    QVERIFY2(failure.isEmpty(), failure.constData());
    const ReplayGainFrames expected =
        readReplayGainFrames(QFile::encodeName(landed.path(u"album/a.mp3"_s)));

    failure = withFailure.run({u"-t"_s,
                               u"sh -c 'case \"$0\" in */b.wav) exit 3;; esac; "
                               u"exec lame --quiet -b 320 \"$0\" \"$1\"' \"%w\" \"%m\""_s,
                               withFailure.path(u"album"_s)});
    QVERIFY2(failure.startsWith("exit 1"), failure.constData());
    const QStringList mp3s = withFailure.mp3s(u"album"_s);
    QCOMPARE(mp3s.size(), 2);
    for (const QString &mp3 : mp3s) {
        const ReplayGainFrames frames = readReplayGainFrames(QFile::encodeName(mp3));
        QCOMPARE(frames.albumGain.isEmpty(), expected.albumGain.isEmpty());
        QVERIFY2(std::abs(gainOf(frames.albumGain) - gainOf(expected.albumGain)) <= 0.1,
                 qPrintable(u"%1: %2 against %3"_s.arg(mp3, frames.albumGain, expected.albumGain)));
        QCOMPARE(frames.albumPeak, expected.albumPeak);
    }
}

void TestLoudness::trackModeWritesNoAlbum()
{
    if (toolsMissing({u"sox"_s, u"lame"_s}))
        QSKIP("sox or lame is not installed");
    const Scratch root;
    QVERIFY(root.noise(u"album/a.wav"_s, 0.2, 2.0));
    QVERIFY(root.noise(u"off/a.wav"_s, 0.2, 2.0));
    QByteArray failure = root.run({u"--replaygain"_s, u"track"_s, root.path(u"album"_s)});
    QVERIFY2(failure.isEmpty(), failure.constData());
    failure = root.run({u"--replaygain"_s, u"off"_s, root.path(u"off"_s)});
    QVERIFY2(failure.isEmpty(), failure.constData());

    const ReplayGainFrames track =
        readReplayGainFrames(QFile::encodeName(root.path(u"album/a.mp3"_s)));
    QVERIFY(!track.trackGain.isEmpty());
    QVERIFY(track.albumGain.isEmpty());
    const ReplayGainFrames off = readReplayGainFrames(QFile::encodeName(root.path(u"off/a.mp3"_s)));
    QVERIFY(off.trackGain.isEmpty());
}

// A dry run that finds a directory up to date without its album values leaves them to a real run.
void TestLoudness::dryRunWritesNoAlbum()
{
    if (toolsMissing({u"sox"_s, u"lame"_s}))
        QSKIP("sox or lame is not installed");
    const Scratch root;
    QVERIFY(root.noise(u"album/a.wav"_s, 0.2, 2.0));
    QByteArray failure = root.run({u"--replaygain"_s, u"track"_s, root.path(u"album"_s)});
    QVERIFY2(failure.isEmpty(), failure.constData());
    const QFileInfo before(root.path(u"album/a.mp3"_s));
    failure = root.run({u"-n"_s, u"-u"_s, u"--replaygain"_s, u"album"_s, root.path(u"album"_s)});
    QVERIFY2(failure.isEmpty(), failure.constData());
    const QFileInfo after(root.path(u"album/a.mp3"_s));
    QCOMPARE(after.lastModified(), before.lastModified());
    QVERIFY(readReplayGainFrames(QFile::encodeName(after.filePath())).albumGain.isEmpty());
}

// The album command runs once the album values are in every MP3, and gets each MP3 as one
// argument, in walk order, whatever its name holds.
void TestLoudness::albumCommandSeesTheAlbum()
{
    if (toolsMissing({u"sox"_s, u"lame"_s}))
        QSKIP("sox or lame is not installed");
    const Scratch root;
    QVERIFY(root.noise(u"album/a b.wav"_s, 0.5, 2.0));
    QVERIFY(root.noise(u"album/it's.wav"_s, 0.1, 3.0));
    QVERIFY(root.noise(u"album/z.wav"_s, 0.2, 2.0));
    const QByteArray album = QFile::encodeName(root.path(u"album"_s));
    QCOMPARE(::rename((album + "/z.wav").constData(), (album + "/\xff.wav").constData()), 0);
    const auto removeUnnamed = qScopeGuard([&album] {
        ::unlink((album + "/\xff.wav").constData());
        ::unlink((album + "/\xff.mp3").constData());
    });
    const QByteArray failure =
        root.run({u"-j"_s, u"3"_s, u"--replaygain"_s, u"album"_s, u"--album-command"_s,
                  uR"(sh -c 'for f; do grep -q REPLAYGAIN_ALBUM_GAIN "$f" || exit 3; done
                    printf "%s\n" "$@" > "$0/list.m3u"' "%o" %F)"_s,
                  root.path(u"album"_s)});
    QVERIFY2(failure.isEmpty(), failure.constData());

    QFile list(root.path(u"album/list.m3u"_s));
    QVERIFY(list.open(QIODevice::ReadOnly));
    QCOMPARE(list.readAll(), album + "/a b.mp3\n" + album + "/it's.mp3\n" + album + "/\xff.mp3\n");
}

// A wave whose header claims more channels than the meter takes is not measured, whatever else
// it holds (the meter's buffers would grow with the claim), and the run says so; it is still
// encoded, and the rest of its directory makes the album.
void TestLoudness::headerTheMeterRefuses_data()
{
    QTest::addColumn<quint16>("channels");

    QTest::newRow("65 channels") << quint16(65);
    QTest::newRow("65,535 channels in 176 KB") << quint16(65535);
}

void TestLoudness::headerTheMeterRefuses()
{
    QFETCH(quint16, channels);
    if (toolsMissing({u"sox"_s, u"lame"_s}))
        QSKIP("sox or lame is not installed");
    const Scratch root;
    QVERIFY(root.noise(u"album/plain.wav"_s, 0.3, 2.0));
    // An MP3 of that length for every file: the encoder stands in for one that takes the header.
    QVERIFY(root.noise(u"source.wav"_s, 0.3, 2.0));
    QProcess lame;
    lame.start(u"lame"_s, {u"--quiet"_s, root.path(u"source.wav"_s), root.path(u"source.mp3"_s)});
    QVERIFY(lame.waitForFinished(60000) && lame.exitCode() == 0);
    const QByteArray samples(176000, '\x10');
    const auto blockAlign = quint16(quint32(channels) * 2);
    QFile many(root.path(u"album/many.wav"_s));
    QVERIFY(many.open(QIODevice::WriteOnly));
    QDataStream header(&many);
    header.setByteOrder(QDataStream::LittleEndian);
    header.writeRawData("RIFF", 4);
    header << quint32(36 + samples.size());
    header.writeRawData("WAVEfmt ", 8);
    header << quint32(16) << quint16(1) << channels << quint32(44100) << quint32(44100) * blockAlign
           << blockAlign << quint16(16);
    header.writeRawData("data", 4);
    header << quint32(samples.size());
    header.writeRawData(samples.constData(), int(samples.size()));
    many.close();

    QByteArray errors;
    const QByteArray failure =
        root.run({u"--replaygain"_s, u"album"_s, u"-t"_s,
                  u"cp \""_s + root.path(u"source.mp3"_s) + u"\" \"%m\""_s, root.path(u"album"_s)},
                 {}, &errors);
    QVERIFY2(failure.isEmpty(), failure.constData());
    QVERIFY2(errors.contains("many.wav: loudness not measured: its header claims "
                             + QByteArray::number(channels) + " channels"),
             errors.constData());
    const ReplayGainFrames refused =
        readReplayGainFrames(QFile::encodeName(root.path(u"album/many.mp3"_s)));
    QVERIFY(QFileInfo(root.path(u"album/many.mp3"_s)).size() > 0);
    QVERIFY(refused.trackGain.isEmpty());
    const ReplayGainFrames plain =
        readReplayGainFrames(QFile::encodeName(root.path(u"album/plain.mp3"_s)));
    QVERIFY(!plain.trackGain.isEmpty());
    QCOMPARE(plain.albumGain, plain.trackGain);
    QCOMPARE(refused.albumGain, plain.albumGain);
}

QTEST_GUILESS_MAIN(TestLoudness)
#include "tst_loudness.moc"
