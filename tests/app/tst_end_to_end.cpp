#include <algorithm>
#include <cmath>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <fileref.h>
#include <id3v2frame.h>
#include <id3v2header.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <tag.h>

#include "tests/helpers/audio_files.h"
#include "tests/helpers/little_endian.h"

using namespace Qt::StringLiterals;

namespace {

// The duration of a PCM wave file in seconds, or a negative number when it is none.
double waveDuration(const QByteArray &wave)
{
    if (!wave.startsWith("RIFF") || wave.mid(8, 4) != "WAVE")
        return -1;
    quint32 byteRate = 0;
    for (qsizetype at = 12; at + 8 <= wave.size();) {
        const QByteArray id = wave.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(wave.constData() + at + 4);
        if (id == "fmt " && at + 20 <= wave.size())
            byteRate = qFromLittleEndian<quint32>(wave.constData() + at + 16);
        if (id == "data" && byteRate > 0) {
            // A decoder writing to a pipe leaves the size open; the file's end tells.
            const qint64 bytes = qMin<qint64>(size, wave.size() - at - 8);
            return double(bytes) / byteRate;
        }
        at += 8 + size + (size & 1);
    }
    return -1;
}

// A scratch directory with a home of its own, so that no stored setup of the user's counts, and
// Cantorel run on it.
class Scratch
{
public:
    Scratch() { QDir(m_dir.path()).mkpath(u"home"_s); }

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    // Writes a file, making its directories.
    bool write(const QString &relative, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile file(path(relative));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    struct Result
    {
        int exitCode = -1;
        QByteArray err;
    };
    // With `locale`, Cantorel runs with LC_ALL set to it, as from cron or a bare container.
    Result run(const QStringList &arguments, const QString &locale = {}) const
    {
        QProcess cantorel;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, path(u"home"_s));
        env.insert(u"XDG_CONFIG_HOME"_s, path(u"home"_s));
        if (!locale.isEmpty())
            env.insert(u"LC_ALL"_s, locale);
        cantorel.setProcessEnvironment(env);
        cantorel.start(QStringLiteral(CANTOREL_BINARY), arguments);
        if (!cantorel.waitForFinished(60000))
            return {};
        return {cantorel.exitCode(), cantorel.readAllStandardError()};
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void encodesATreeWithLame();
    void tagsWhateverTheListTheLocaleAndTheEncoder_data();
    void tagsWhateverTheListTheLocaleAndTheEncoder();
    void shortMp3KeepsTheWave_data();
    void shortMp3KeepsTheWave();
    void lameOnAFullDiskShowsItsLastWords_data();
    void lameOnAFullDiskShowsItsLastWords();
    void fullVolumeEndsTheRun_data();
    void fullVolumeEndsTheRun();
};

void TestEndToEnd::encodesATreeWithLame()
{
    const QString lame = QStandardPaths::findExecutable(u"lame"_s);
    if (lame.isEmpty())
        QSKIP("lame is not installed");

    const Scratch root;
    QVERIFY(root.write(u"music/first.wav"_s, sineWave(1.0)));
    QVERIFY(root.write(u"music/second.wav"_s, sineWave(1.5)));
    QVERIFY(root.write(u"music/unsupported.wav"_s, sineWave(0.5, 3)));
    QVERIFY(root.write(u"music/album/track01.wav"_s, sineWave(1.0)));
    QVERIFY(root.write(u"music/album/track02.wav"_s, sineWave(0.8)));
    QVERIFY(root.write(u"music/album/tracks.txt"_s, "1. Opening\r\n2. AC/DC: Live?\r\n"));

    const auto [exitCode, err] =
        root.run({u"encode"_s, u"-r"_s, u"-d"_s, u"-b"_s, u"64000"_s, u"--translate"_s,
                  u"--trans-file"_s, u"tracks.txt"_s, u"--prefix"_s, u"track"_s, u"--no-count"_s,
                  u"-t"_s, u"lame -h -b %k \"%w\" \"%m\""_s, root.path(u"music"_s)});
    QCOMPARE(exitCode, 1);
    QVERIFY2(err.contains("Failed: unsupported.wav (exit code 255)\n"), err.constData());
    QVERIFY2(err.endsWith("1 of 5 files failed. Last: unsupported.wav (exit code 255)\n"),
             err.constData());

    const QList<std::pair<QString, double>> encoded{{u"music/first"_s, 1.0},
                                                    {u"music/second"_s, 1.5},
                                                    {u"music/album/Opening"_s, 1.0},
                                                    {u"music/album/AC_DC_ Live_"_s, 0.8}};
    for (const auto &[path, seconds] : encoded) {
        QFile mp3(root.path(path + u".mp3"_s));
        QVERIFY2(mp3.open(QIODevice::ReadOnly), qPrintable(path));
        QVERIFY2(startsWithMpegAudio(mp3.readAll()), qPrintable(path));

        const QString decoded = root.path(u"decoded.wav"_s);
        QProcess decoder;
        decoder.start(lame, {u"--quiet"_s, u"--decode"_s, mp3.fileName(), decoded});
        QVERIFY(decoder.waitForFinished(30000));
        QCOMPARE(decoder.exitCode(), 0);
        QFile output(decoded);
        QVERIFY(output.open(QIODevice::ReadOnly));
        const double duration = waveDuration(output.readAll());
        QVERIFY2(std::abs(duration - seconds) <= 0.2,
                 qPrintable(u"%1: %2 s"_s.arg(path).arg(duration)));
    }
    // The waves are gone where their MP3 is good, and only there.
    QVERIFY(!QFile::exists(root.path(u"music/first.wav"_s)));
    QVERIFY(!QFile::exists(root.path(u"music/album/track02.wav"_s)));
    QVERIFY(QFile::exists(root.path(u"music/unsupported.wav"_s)));
    QCOMPARE(QDir(root.path(u"music"_s)).entryList({u"*.wav"_s}, QDir::Files),
             QStringList{u"unsupported.wav"_s});
    QCOMPARE(QDir(root.path(u"music/album"_s)).entryList({u"*.wav"_s}, QDir::Files), QStringList());
}

void TestEndToEnd::tagsWhateverTheListTheLocaleAndTheEncoder_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("locale");

    const QString first = u"Größe – Ünïcødé"_s;
    const QByteArray utf8 = (u"1. "_s + first + u"\n2. AC/DC: Live?\n"_s).toUtf8();
    QByteArray utf16("\xff\xfe");
    for (const QChar c : QString::fromUtf8(utf8))
        utf16 += littleEndian16(c.unicode());
    // Hex escapes end at the first byte that is no hex digit; the breaks keep "e", "c" and "d" out.
    const QByteArray cp1252 = "1. Gr\xf6\xdf"
                              "e \x96 \xdcn\xef"
                              "c\xf8"
                              "d\xe9\r\n2. AC/DC: Live?\r\n";

    QTest::newRow("UTF-8 list, default template") << utf8 << QStringList() << QString();
    QTest::newRow("UTF-16 list") << utf16 << QStringList() << QString();
    QTest::newRow("cp1252 list") << cp1252 << QStringList() << QString();
    QTest::newRow("C locale") << utf8 << QStringList() << u"C"_s;
    // lame writes these into an ID3v1 tag, mangled by the C locale, and into ID3v2 as well.
    QTest::newRow("template with tags of its own, C locale")
        << utf8
        << QStringList{u"-t"_s, u"lame -h -b %k --add-id3v2 --tt \"%t\" --tn \"%n\" --tl \"%a\" "
                                "\"%w\" \"%m\""_s}
        << u"C"_s;
    QTest::newRow("template whose tags differ")
        << utf8
        << QStringList{u"-t"_s, u"lame -h -b %k --tt Wrong --tn 7 --tl Other \"%w\" \"%m\""_s}
        << QString();
    QTest::newRow("encoder that tags nothing")
        << utf8 << QStringList{u"-t"_s, u"cp {untagged} \"%m\""_s} << QString();
    QTest::newRow("ffmpeg preset") << utf8 << QStringList{u"--preset"_s, u"ffmpeg"_s} << QString();
    // Left to lame, which without tag options writes none.
    // Loudness frames are a setting of their own, and would make an ID3v2 tag too.
    QTest::newRow("no tags") << utf8 << QStringList{u"--no-tags"_s, u"--replaygain"_s, u"off"_s}
                             << QString();
}

// Tags as a player reads them: ID3v2.4, one frame a field, no ID3v1 to disagree with it; and the
// MP3s named from the list, in the output tree, their waves deleted.
void TestEndToEnd::tagsWhateverTheListTheLocaleAndTheEncoder()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, arguments);
    QFETCH(QString, locale);
    const QString lame = QStandardPaths::findExecutable(u"lame"_s);
    if (lame.isEmpty())
        QSKIP("lame is not installed");
    if (arguments.contains(u"ffmpeg"_s) && QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty())
        QSKIP("ffmpeg is not installed");

    const Scratch root;
    QVERIFY(root.write(u"card/Artist/Album One/track01.wav"_s, sineWave(1.0)));
    QVERIFY(root.write(u"card/Artist/Album One/track02.wav"_s, sineWave(1.0)));
    QVERIFY(root.write(u"card/Artist/Album One/songs.txt"_s, list));
    QVERIFY(root.write(u"untagged.wav"_s, sineWave(1.0)));
    const QString untagged = root.path(u"untagged.mp3"_s);
    QCOMPARE(QProcess::execute(lame, {u"--quiet"_s, root.path(u"untagged.wav"_s), untagged}), 0);
    arguments.replaceInStrings(u"{untagged}"_s, untagged);

    // No template stored: the default one, unless the row gives its own.
    const auto [exitCode, err] =
        root.run(QStringList{u"encode"_s, u"-r"_s, u"-d"_s, u"--translate"_s, u"--no-count"_s,
                             u"-o"_s, root.path(u"library"_s)}
                     + arguments + QStringList{root.path(u"card"_s)},
                 locale);
    QVERIFY2(exitCode == 0, err.constData());

    const QString album = root.path(u"library/Artist/Album One/"_s);
    QCOMPARE(QDir(album).entryList(QDir::Files | QDir::Hidden),
             (QStringList{u"AC_DC_ Live_.mp3"_s, u"Größe – Ünïcødé.mp3"_s}));
    QCOMPARE(QDir(root.path(u"card/Artist/Album One"_s)).entryList({u"*.wav"_s}), QStringList());
    struct Track
    {
        QString mp3;
        QString title;
        QString number;
    };
    const QList<Track> tracks{{u"Größe – Ünïcødé.mp3"_s, u"Größe – Ünïcødé"_s, u"1/2"_s},
                              {u"AC_DC_ Live_.mp3"_s, u"AC/DC: Live?"_s, u"2/2"_s}};
    for (const auto &[mp3, title, track] : tracks) {
        TagLib::MPEG::File file(QFile::encodeName(album + mp3).constData());
        if (arguments.contains(u"--no-tags"_s)) {
            QVERIFY2(file.isValid() && !file.hasID3v2Tag(), qPrintable(title));
            continue;
        }
        QVERIFY2(file.isValid() && file.hasID3v2Tag(), qPrintable(title));
        QVERIFY2(!file.hasID3v1Tag(), qPrintable(title));
        TagLib::ID3v2::Tag &tag = *file.ID3v2Tag();
        QCOMPARE(tag.header()->majorVersion(), 4u);
        const auto text = [&tag](const char *id) {
            const TagLib::ID3v2::FrameList frames = tag.frameListMap()[id];
            return frames.size() == 1
                       ? QString::fromStdString(frames.front()->toString().to8Bit(true))
                       : u"%1 frames"_s.arg(frames.size());
        };
        QCOMPARE(text("TIT2"), title);
        QCOMPARE(text("TRCK"), track);
        QCOMPARE(text("TALB"), u"Album One"_s);
    }
}

void TestEndToEnd::shortMp3KeepsTheWave_data()
{
    // A shell script that writes the wave to "$1", or empty for sineWave(10.0).
    QTest::addColumn<QString>("makeWave");
    // The programs it and the encoder need.
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QString>("encoderTemplate");
    QTest::addColumn<double>("waveSeconds");
    QTest::addColumn<QByteArray>("failure"); // empty when the file is encoded

    const QString lame = u"lame --quiet -b %k \"%w\" \"%m\""_s;
    QTest::newRow("whole recording")
        << QString() << QStringList{u"lame"_s} << lame << 10.0 << QByteArray();
    // The header and one second of samples: an encoder that exits 0 but trims.
    QTest::newRow("first second only")
        << QString() << QStringList{u"lame"_s}
        << u"sh -c 'head -c %1 \"$1\" | lame --quiet -b %k - \"$2\"' sh \"%w\" \"%m\""_s.arg(
               44 + 2 * SineWaveRate)
        << 10.0 << QByteArray("Failed: take.wav (MP3 shorter than its wave: 1.");
    QTest::newRow("no MPEG audio")
        << QString() << QStringList{u"lame"_s} << u"sh -c 'echo junk > \"$1\"' sh \"%m\""_s << 10.0
        << QByteArray("Failed: take.wav (no MPEG audio in the MP3)");

    // Waves as recorders and tools write them, each encoded whole, and cut after the encoder's
    // header frame (whose frame count claims the whole stream) as a copy that stopped leaves it.
    const QString sine = u"sox -n -r 16000 -c 1 %1 \"$1\" synth 4 sine 440"_s;
    const QString ffmpegSine =
        u"ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:sample_rate=16000:"
        "duration=4 %1 \"$1\""_s;
    const QString patch = u" && printf '%1' | dd of=\"$1\" bs=1 seek=%2 conv=notrunc 2>/dev/null"_s;
    const QString ffmpeg = u"ffmpeg -nostdin -loglevel error -i \"%w\" -codec:a libmp3lame -b:a "
                           "64k -f mp3 \"%m\""_s;
    const QString bw64 = ffmpegSine.arg(u"-rf64 always"_s) + patch.arg(u"BW64"_s).arg(0);
    struct Kind
    {
        const char *name;
        QString makeWave;
        QStringList programs;
        QString encoder;
        double seconds;
    };
    const QList<Kind> kinds{
        {"16-bit PCM", sine.arg(u"-b 16"_s), {u"sox"_s, u"lame"_s}, lame, 4.0},
        {"32-bit float", sine.arg(u"-e floating-point -b 32"_s), {u"sox"_s, u"lame"_s}, lame, 4.0},
        {"extensible float",
         ffmpegSine.arg(u"-ac 2 -c:a pcm_f32le"_s),
         {u"ffmpeg"_s, u"lame"_s},
         lame,
         4.0},
        {"A-law", sine.arg(u"-e a-law"_s), {u"sox"_s, u"lame"_s}, lame, 4.0},
        {"mu-law", sine.arg(u"-e u-law"_s), {u"sox"_s, u"lame"_s}, lame, 4.0},
        {"RF64", ffmpegSine.arg(u"-rf64 always"_s), {u"ffmpeg"_s, u"lame"_s}, lame, 4.0},
        // lame takes a BW64 file for raw samples (see the last row); ffmpeg reads it.
        {"BW64", bw64, {u"ffmpeg"_s}, ffmpeg, 4.0},
        {"recorder file left open",
         sine.arg(u"-b 16"_s) + patch.arg(u"\\377\\377\\377\\377"_s).arg(4)
             + patch.arg(u"\\377\\377\\377\\377"_s).arg(40),
         {u"sox"_s, u"lame"_s},
         lame,
         4.0},
        {"recorder file cut short",
         sine.arg(u"-b 16"_s) + u" && truncate -s 96044 \"$1\""_s,
         {u"sox"_s, u"lame"_s},
         lame,
         3.0},
    };
    for (const Kind &kind : kinds) {
        QTest::addRow("%s: whole MP3", kind.name)
            << kind.makeWave << kind.programs << kind.encoder << kind.seconds << QByteArray();
        QString cut = kind.encoder;
        cut.replace(u"\"%m\""_s,
                    u"\"%m.whole\" && head -c 1500 \"%m.whole\" > \"%m\" && rm \"%m.whole\""_s);
        QTest::addRow("%s: MP3 cut after its header", kind.name)
            << kind.makeWave << kind.programs << u"sh -c '%1'"_s.arg(cut) << kind.seconds
            << QByteArray("Failed: take.wav (MP3 shorter than its wave: 0.");
    }
    // lame exits 0 with 0.7 s of noise from the 4 s wave.
    QTest::newRow("BW64 that lame takes for raw samples")
        << bw64 << QStringList{u"ffmpeg"_s, u"lame"_s} << lame << 4.0
        << QByteArray("Failed: take.wav (MP3 shorter than its wave: 0.");
}

void TestEndToEnd::shortMp3KeepsTheWave()
{
    QFETCH(QString, makeWave);
    QFETCH(QStringList, programs);
    QFETCH(QString, encoderTemplate);
    QFETCH(double, waveSeconds);
    QFETCH(QByteArray, failure);
    for (const QString &program : programs) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(program + u" is not installed"_s));
    }

    const Scratch root;
    const QString wave = root.path(u"music/take.wav"_s);
    if (makeWave.isEmpty()) {
        QVERIFY(root.write(u"music/take.wav"_s, sineWave(10.0)));
    } else {
        QVERIFY(QDir().mkpath(root.path(u"music"_s)));
        QProcess maker;
        maker.start(u"sh"_s, {u"-c"_s, makeWave, u"sh"_s, wave});
        QVERIFY(maker.waitForFinished(60000));
        QVERIFY2(maker.exitCode() == 0, maker.readAllStandardError().constData());
    }
    const auto [exitCode, err] =
        root.run({u"encode"_s, u"-d"_s, u"-b"_s, u"64000"_s, u"--no-translate"_s, u"--no-count"_s,
                  u"-t"_s, encoderTemplate, root.path(u"music"_s)});

    const QStringList left = QDir(root.path(u"music"_s))
                                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (failure.isEmpty()) {
        QVERIFY2(exitCode == 0, err.constData());
        QCOMPARE(left, QStringList{u"take.mp3"_s});
    } else {
        QCOMPARE(exitCode, 1);
        QVERIFY2(err.contains(failure), err.constData());
        QVERIFY2(failure.contains("no MPEG")
                     || err.contains(u" s of %1 s)"_s.arg(waveSeconds, 0, 'f', 1).toUtf8()),
                 err.constData());
        QCOMPARE(left, QStringList{u"take.wav"_s});
    }
}

void TestEndToEnd::lameOnAFullDiskShowsItsLastWords_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("one encoder, its output passed on") << QStringList{u"-j"_s, u"1"_s, u"-v"_s};
    QTest::newRow("several encoders, their output captured") << QStringList{u"-j"_s, u"2"_s};
}

void TestEndToEnd::lameOnAFullDiskShowsItsLastWords()
{
    QFETCH(QStringList, options);
    if (QStandardPaths::findExecutable(u"lame"_s).isEmpty())
        QSKIP("lame is not installed");
    const Scratch root;
    // A volume too small for the MP3s, so that lame fails for real in the middle of its meter.
    const QString card = root.path(u"card"_s);
    QVERIFY(QDir().mkpath(card));
    if (QProcess::execute(u"mount"_s,
                          {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=64k"_s, u"tmpfs"_s, card})
        != 0)
        QSKIP("a small tmpfs cannot be mounted here (that takes root)");
    const auto unmount = qScopeGuard([&card] { QProcess::execute(u"umount"_s, {card}); });
    QVERIFY(root.write(u"music/take1.wav"_s, sineWave(30.0)));
    QVERIFY(root.write(u"music/take2.wav"_s, sineWave(30.0)));

    const auto [exitCode, err] = root.run(
        QStringList{u"encode"_s, u"-b"_s, u"64000"_s, u"--no-translate"_s, u"--no-count"_s, u"-o"_s,
                    card, u"-t"_s, u"lame -b %k \"%w\" \"%m\""_s, root.path(u"music"_s)}
        + options);

    QCOMPARE(exitCode, 1);
    // The lines under the first failure, as a terminal showed them: the meter as it stood last,
    // once, with none of its escapes, and lame's own words at the end.
    QList<QByteArray> lines = err.split('\n');
    const auto failed = std::find_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
        return line.startsWith("Failed: take");
    });
    QVERIFY2(failed != lines.cend(), err.constData());
    QVERIFY2(failed->endsWith(" (exit code 1; no space left on " + QFile::encodeName(card) + ")"),
             err.constData());
    QList<QByteArray> tail;
    for (auto line = failed + 1; line != lines.cend() && line->startsWith("    "); ++line)
        tail.append(*line);
    QVERIFY2(!tail.isEmpty(), err.constData());
    QVERIFY2(tail.last().endsWith("Error writing mp3 output"), err.constData());
    static const QRegularExpression frame(uR"(\d+/\d+\s+\(\s*\d+%\))"_s);
    qsizetype frames = 0;
    for (const QByteArray &line : tail) {
        QVERIFY2(!line.contains('\x1b') && !line.contains("\\x1b") && !line.contains('\r'),
                 err.constData());
        frames += frame.match(QString::fromUtf8(line)).hasMatch() ? 1 : 0;
    }
    QVERIFY2(frames <= 1, err.constData());
}

void TestEndToEnd::fullVolumeEndsTheRun_data()
{
    QTest::addColumn<QString>("encoderTemplate");
    QTest::addColumn<QByteArray>("mountOptions");
    QTest::addColumn<QStringList>("waves");
    QTest::addColumn<QString>("jobs");

    const QString lame = u"lame --quiet -b %k \"%w\" \"%m\""_s;
    const QStringList six{u"take1.wav"_s, u"take2.wav"_s, u"take3.wav"_s,
                          u"take4.wav"_s, u"take5.wav"_s, u"take6.wav"_s};
    // Two MP3s of 160 kB land, the next two fill the volume: the last two never start.
    QTest::newRow("lame") << lame << QByteArray("size=600k") << six << u"2"_s;
    // Each would be larger than the whole volume: the first two fail, and no other starts.
    QTest::newRow("encoder larger than the volume")
        << u"sh -c 'head -c 700000 /dev/zero > \"$1\"' sh \"%m\""_s << QByteArray("size=600k")
        << six.mid(0, 4) << u"2"_s;
    // The volume's root, the output directory, the run's workspace there with its lock, and the
    // first MP3 take every file it can hold, so the directory of the next cannot be made.
    QTest::newRow("no file left for the MP3's directory")
        << lame << QByteArray("size=600k,nr_inodes=5")
        << QStringList{u"a.wav"_s, u"sub/b.wav"_s, u"sub/c.wav"_s} << u"1"_s;
}

void TestEndToEnd::fullVolumeEndsTheRun()
{
    QFETCH(QString, encoderTemplate);
    QFETCH(QByteArray, mountOptions);
    QFETCH(QStringList, waves);
    QFETCH(QString, jobs);
    if (encoderTemplate.startsWith(u"lame"_s)
        && QStandardPaths::findExecutable(u"lame"_s).isEmpty())
        QSKIP("lame is not installed");

    const Scratch root;
    const QString volume = root.path(u"volume"_s);
    QVERIFY(QDir().mkpath(volume));
    if (::mount("none", QFile::encodeName(volume).constData(), "tmpfs", 0, mountOptions.constData())
        != 0)
        QSKIP("a small volume cannot be mounted here");
    const auto unmount =
        qScopeGuard([&] { ::umount2(QFile::encodeName(volume).constData(), MNT_DETACH); });
    for (const QString &wave : waves)
        QVERIFY(root.write(u"music/"_s + wave, sineWave(20.0)));
    const QString library = volume + u"/library"_s;
    const auto [exitCode, err] = root.run(
        {u"encode"_s, u"-r"_s, u"-d"_s, u"-j"_s, jobs, u"-b"_s, u"128000"_s, u"--count"_s,
         u"--no-translate"_s, u"-o"_s, library, u"-t"_s, encoderTemplate, root.path(u"music"_s)});

    QCOMPARE(exitCode, 1);
    // Every wave is there still, or its MP3 landed; nothing half written is left.
    qsizetype landed = 0;
    for (const QString &wave : waves) {
        const bool mp3 = QFile::exists(library + u'/' + wave.chopped(4) + u".mp3"_s);
        landed += mp3 ? 1 : 0;
        QVERIFY2(QFile::exists(root.path(u"music/"_s + wave)) != mp3, qPrintable(wave));
    }
    QDirIterator left(volume, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (left.hasNext())
        QVERIFY2(!left.next().contains(u"/."_s), qPrintable(left.filePath()));
    const qsizetype started = err.count("Encoding ");
    QVERIFY2(started < waves.size(), err.constData());
    QVERIFY2(err.count("Failed: ") == 1, err.constData());
    QVERIFY2(err.contains("; no space left on " + QFile::encodeName(volume) + ")\n"),
             err.constData());
    // The volume's mount point and what is free on it after the run, to one decimal.
    struct statvfs space;
    QCOMPARE(::statvfs(QFile::encodeName(volume).constData(), &space), 0);
    const double freeMegabytes = double(space.f_bavail * space.f_frsize) / 1e6;
    const qsizetype ended = started - landed;
    QVERIFY(ended >= 1);
    const QString endedText = ended == 1
                                  ? u"1 ended while encoding, its wave kept"_s
                                  : u"%1 ended while encoding, their waves kept"_s.arg(ended);
    const QString expected =
        u"No space left on %1 (%2 MB free): stopped after %3 of %4 files; %5.\n"_s
            .arg(volume, QString::number(freeMegabytes, 'f', 1))
            .arg(landed)
            .arg(waves.size())
            .arg(endedText);
    QVERIFY2(err.endsWith(expected.toUtf8()), err.constData());
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
