#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

/// The stored setup: the fourteen values of the "Initialization" group.
struct StoredSetup
{
    /// Index into bitrateEntries(), 0 to 13; it is what the settings file stores.
    int bitRateIndex = 0;
    QString startDirectory;
    QString translationFilename;
    QString waveFilePrefix;
    QString waveFileSuffix;
    QString encoderString;
    /// Run once for each directory after its last file, with %F for its MP3s; empty: none.
    QString albumCommand;
    bool useTranslationFile = true;
    /// Cantorel writes each MP3's title, track and album tags itself.
    bool writeTags = true;
    bool countWaves = true;
    /// Encoders that may run at once; 0 lets the machine decide (one per processor).
    int jobs = 0;
    /// Leave out the wave files whose MP3 is up to date.
    bool skipEncoded = false;
    /// Where the MP3s go, mirroring the tree; empty: beside the wave files.
    QString outputDirectory;
    /// The loudness frames written into the MP3s: "off", "track" or "album" (each MP3 its own,
    /// and its directory's as an album).
    QString replayGain = QStringLiteral("album");

    /// Field-by-field equality.
    bool operator==(const StoredSetup &) const = default;
};

/// The most encoders a setup may ask for at once; a larger stored number is taken for a slip.
inline constexpr int MostJobs = 4096;

/// The bitrate entries by stored index: the first eleven (0 to 10, 8000 to 256000) in their first
/// order, then 160000, 224000 and 320000 (11 to 13).
const QList<QString> &bitrateEntries();

/// The same entries from the lowest bitrate up, as the window and the help list them.
const QList<QString> &bitrateEntriesByRate();

/// The default encoder template on this platform.
QString defaultEncoderTemplate();

/// Reads and writes the setup in a settings store it is handed (application "Cantorel", group
/// "Initialization"). Only a missing key gives its default; a present empty value stays empty.
class SettingsStore
{
public:
    /// Works on the caller's store, which must outlive this object.
    explicit SettingsStore(QSettings &settings);

    /// The user's own store: on Linux the INI file Cantorel/Cantorel.ini in the XDG config
    /// directory.
    static std::unique_ptr<QSettings> openUserSettings();
    /// The settings file at `path`, in the same format as the user's own store. When something
    /// other than a file stands there (a FIFO, a device, a directory), the store is opened away
    /// from it: it reads nothing, so that nothing waits on what stands there, and says why.
    static std::unique_ptr<QSettings> openSettingsFile(const QString &path);

    /// The stored setup, each missing key replaced by its default; BitRate is always a valid index.
    StoredSetup load() const;
    /// "Cannot read settings from PATH: using defaults." when the store's file was there but could
    /// not be read as it was opened, "Cannot read settings from PATH: it is a FIFO, not a file;
    /// using defaults." (a directory, a device, ...) when something else stood in its place (then
    /// load() gives the defaults), else empty.
    QString readFailureText() const;
    /// Writes all fourteen keys; false when the store could not be written (what was stored before
    /// is then kept) or something other than a file stands in its place (it is left there).
    bool save(const StoredSetup &setup);

private:
    QSettings &m_settings;
    /// The settings file, also for a store opened away from it.
    QString m_filePath;
    /// What stood in the file's place when the store was opened, when it was no file.
    QString m_notAFile;
    bool m_readFailed = false;
    /// What a store opened away from its file has saved to it since.
    std::optional<StoredSetup> m_savedAway;
};
