#include "settings/settings_store.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

#include "text/number_text.h"
#include "settings/plain_ini_format.h"

using namespace Qt::StringLiterals;

namespace {

const QString kGroup = u"Initialization"_s;
const QString kBitRate = u"BitRate"_s;
const QString kStartDirectory = u"StartDirectory"_s;
const QString kTranslationFilename = u"TranslationFilename"_s;
const QString kWaveFilePrefix = u"WaveFilePrefix"_s;
const QString kWaveFileSuffix = u"WaveFileSuffix"_s;
const QString kEncoderString = u"EncoderString"_s;
const QString kAlbumCommand = u"AlbumCommand"_s;
const QString kUseTranslationFile = u"UseTranslationFile"_s;
const QString kCountWaves = u"CountWaves"_s;
const QString kJobs = u"Jobs"_s;
const QString kSkipEncoded = u"SkipEncoded"_s;
const QString kOutputDirectory = u"OutputDirectory"_s;
const QString kWriteTags = u"WriteTags"_s;
const QString kReplayGain = u"ReplayGain"_s;

const QString kTrue = u"True"_s;
const QString kFalse = u"False"_s;

// Set on a store opened away from its file because something else stands in the file's place:
// the path of that file, and what stands there.
const char kFilePathProperty[] = "cantorelSettingsPath";
const char kNotAFileProperty[] = "cantorelNotAFile";

// What stands at `path` when it is not a regular file ("a FIFO", "a directory", ...), else empty:
// also when nothing is there. QSettings opens its file as it is made and reads it through a
// blocking open; a FIFO without a writer would hold up the start there, and a device is no setup.
// Looked at through O_PATH, which neither waits for a FIFO's writer nor opens a device. Links are
// followed: the file lies in the user's own configuration directory, which no other user can
// write, and a dotfile manager links it there.
QString notAFileAt(const QString &path)
{
    const int file = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (file < 0)
        return {};
    struct stat status;
    const bool looked = ::fstat(file, &status) == 0;
    ::close(file);
    if (!looked || S_ISREG(status.st_mode))
        return {};
    if (S_ISFIFO(status.st_mode))
        return u"a FIFO"_s;
    if (S_ISDIR(status.st_mode))
        return u"a directory"_s;
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return u"a device"_s;
    if (S_ISSOCK(status.st_mode))
        return u"a socket"_s;
    return u"no file"_s;
}

void writeSetup(QSettings &settings, const StoredSetup &setup)
{
    settings.beginGroup(kGroup);
    settings.setValue(kBitRate, QString::number(setup.bitRateIndex));
    settings.setValue(kStartDirectory, setup.startDirectory);
    settings.setValue(kTranslationFilename, setup.translationFilename);
    settings.setValue(kWaveFilePrefix, setup.waveFilePrefix);
    settings.setValue(kWaveFileSuffix, setup.waveFileSuffix);
    settings.setValue(kEncoderString, setup.encoderString);
    settings.setValue(kAlbumCommand, setup.albumCommand);
    settings.setValue(kUseTranslationFile, setup.useTranslationFile ? kTrue : kFalse);
    settings.setValue(kCountWaves, setup.countWaves ? kTrue : kFalse);
    settings.setValue(kJobs, QString::number(setup.jobs));
    settings.setValue(kSkipEncoded, setup.skipEncoded ? kTrue : kFalse);
    settings.setValue(kOutputDirectory, setup.outputDirectory);
    settings.setValue(kWriteTags, setup.writeTags ? kTrue : kFalse);
    settings.setValue(kReplayGain, setup.replayGain);
    settings.endGroup();
}

// Leaves the caller's QSettings in the group it was in, whatever path leaves the function.
class GroupScope
{
public:
    GroupScope(QSettings &settings, const QString &group)
        : m_settings(settings)
    {
        m_settings.beginGroup(group);
    }
    ~GroupScope() { m_settings.endGroup(); }
    GroupScope(const GroupScope &) = delete;
    GroupScope &operator=(const GroupScope &) = delete;

private:
    QSettings &m_settings;
};

// The plain INI format reads every value as text, so no value needs more than toString().
QString readText(const QSettings &settings, const QString &key, const QString &fallback)
{
    return settings.value(key, fallback).toString();
}

// Whole numbers from 0 up; anything else lets the machine decide.
int jobsFrom(const QString &text)
{
    bool ok = false;
    const int jobs = text.trimmed().toInt(&ok);
    return ok && jobs > 0 && jobs <= MostJobs ? jobs : 0;
}

int bitRateIndexFrom(const QString &text)
{
    const std::optional<double> number = readLeadingNumber(text);
    if (!number || !std::isfinite(*number))
        return 0;
    // A hand-edited file may give the bitrate itself; no bitrate is also a valid index.
    for (qsizetype entry = 0; entry < bitrateEntries().size(); ++entry) {
        if (bitrateEntries()[entry].toDouble() == *number)
            return static_cast<int>(entry);
    }
    // The current rounding mode is the default one (to nearest, a half to the even neighbour).
    const double rounded = std::nearbyint(*number);
    if (rounded < 0.0 || rounded >= static_cast<double>(bitrateEntries().size()))
        return 0;
    return static_cast<int>(rounded);
}

// Everything but these, "False", "0" and "no" among them, leaves a check box unchecked.
bool flagFrom(const QString &text)
{
    for (const QString &yes : {kTrue, u"1"_s, u"yes"_s}) {
        if (text.compare(yes, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

const QList<QString> &bitrateEntries()
{
    // An index, once stored, names its bitrate for good: new bitrates only ever go at the end, and
    // the list shows them in order of rate instead.
    static const QList<QString> entries{
        u"8000"_s,   u"16000"_s,  u"24000"_s,  u"32000"_s,  u"56000"_s,  u"64000"_s,  u"96000"_s,
        u"112000"_s, u"128000"_s, u"192000"_s, u"256000"_s, u"160000"_s, u"224000"_s, u"320000"_s};
    return entries;
}

const QList<QString> &bitrateEntriesByRate()
{
    static const QList<QString> sorted = [] {
        QList<QString> entries = bitrateEntries();
        std::sort(entries.begin(), entries.end(), [](const QString &left, const QString &right) {
            return left.toInt() < right.toInt();
        });
        return entries;
    }();
    return sorted;
}

QString defaultEncoderTemplate()
{
    // No tag options: Cantorel writes the tags itself, in UTF-8, whatever the encoder.
    return u"lame -h -b %k \"%w\" \"%m\""_s;
}

SettingsStore::SettingsStore(QSettings &settings)
    : m_settings(settings)
    , m_filePath(settings.property(kFilePathProperty).toString())
    , m_notAFile(settings.property(kNotAFileProperty).toString())
    // QSettings reads the file as it is opened; a status set later would be a failed write.
    , m_readFailed(settings.status() != QSettings::NoError)
{
    if (m_filePath.isEmpty())
        m_filePath = settings.fileName();
}

std::unique_ptr<QSettings> SettingsStore::openUserSettings()
{
    // Where QSettings puts the user's file of organization and application "Cantorel", without
    // the fallbacks beside it that QSettings would open as well, each of which could block alike.
    return openSettingsFile(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                            + u"/Cantorel/Cantorel.ini"_s);
}

std::unique_ptr<QSettings> SettingsStore::openSettingsFile(const QString &path)
{
    const QString notAFile = notAFileAt(path);
    if (notAFile.isEmpty())
        return std::make_unique<QSettings>(path, plainIniFormat());
    // A store of no file, which reads nothing and holds what is saved meanwhile.
    auto settings = std::make_unique<QSettings>(QString(), plainIniFormat());
    settings->setProperty(kFilePathProperty, path);
    settings->setProperty(kNotAFileProperty, notAFile);
    return settings;
}

StoredSetup SettingsStore::load() const
{
    if (m_savedAway)
        return *m_savedAway;
    GroupScope group(m_settings, kGroup);
    StoredSetup setup;
    // Not the first entry: 8000 bit/s would give a new user telephone-quality files, and with
    // deleting on, no way back to the originals.
    setup.bitRateIndex = bitRateIndexFrom(readText(m_settings, kBitRate, u"128000"_s));
    setup.startDirectory = readText(m_settings, kStartDirectory, QDir::homePath());
    setup.translationFilename = readText(m_settings, kTranslationFilename, u"songs.txt"_s);
    setup.waveFilePrefix = readText(m_settings, kWaveFilePrefix, u"track"_s);
    setup.waveFileSuffix = readText(m_settings, kWaveFileSuffix, QString());
    setup.encoderString = readText(m_settings, kEncoderString, defaultEncoderTemplate());
    setup.albumCommand = readText(m_settings, kAlbumCommand, QString());
    setup.useTranslationFile = flagFrom(readText(m_settings, kUseTranslationFile, kTrue));
    setup.countWaves = flagFrom(readText(m_settings, kCountWaves, kTrue));
    setup.jobs = jobsFrom(readText(m_settings, kJobs, u"0"_s));
    setup.skipEncoded = flagFrom(readText(m_settings, kSkipEncoded, kFalse));
    setup.outputDirectory = readText(m_settings, kOutputDirectory, QString());
    setup.writeTags = flagFrom(readText(m_settings, kWriteTags, kTrue));
    // A value of another spelling is taken for the default rather than for no loudness at all.
    const QString replayGain = readText(m_settings, kReplayGain, setup.replayGain).toLower();
    if (replayGain == u"off"_s || replayGain == u"track"_s)
        setup.replayGain = replayGain;
    return setup;
}

QString SettingsStore::readFailureText() const
{
    if (!m_notAFile.isEmpty())
        return u"Cannot read settings from %1: it is %2, not a file; using defaults."_s.arg(
            m_filePath, m_notAFile);
    if (!m_readFailed)
        return QString();
    return u"Cannot read settings from %1: using defaults."_s.arg(m_filePath);
}

bool SettingsStore::save(const StoredSetup &setup)
{
    // What stands in the file's place is left there, and a writer would open it as it is made.
    if (!notAFileAt(m_filePath).isEmpty())
        return false;
    // QSettings never clears an error status once it is set, so writing through the long-lived
    // object would report every save after one failure as failed. A writer of its own on the same
    // file has a status that belongs to this save alone; the two share the file's contents within
    // the process, so the caller's object sees what was written.
    QSettings writer(m_filePath, m_settings.format());
    // Without this QSettings overwrites the file in place when it cannot create the temporary
    // file beside it, and a write that then fails half-way loses the stored setup.
    writer.setAtomicSyncRequired(true);
    const QString callerGroup = m_settings.group();
    if (!callerGroup.isEmpty())
        writer.beginGroup(callerGroup);
    writeSetup(writer, setup);
    writer.sync();
    if (writer.status() != QSettings::NoError)
        return false;
    // A store opened away from its file shares nothing with the writer, and written to it would
    // write where it stands.
    if (m_settings.fileName() != m_filePath)
        m_savedAway = setup;
    return true;
}
