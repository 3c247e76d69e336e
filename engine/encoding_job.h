#pragma once

#include "engine/encoded_output.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct ProcessResult;
struct TemplateWords;

/// One wave file on its way to its MP3: the encoder writes a hidden temporary beside the wave,
/// and only a temporary proven complete is renamed to the MP3's name. What the wave was when its
/// encoder started is kept, so that its delete can later be proven to remove the file that was
/// encoded and no other.
class EncodingJob
{
public:
    /// `directory` ends in "/"; `mp3Name` is the final name, already claimed.
    EncodingJob(const QByteArray &directory, const QByteArray &waveName, const QByteArray &mp3Name);

    /// Notes what the wave file is now and picks a temporary name that nothing holds; an empty
    /// text, or why the file fails.
    QString prepare(quint64 runToken, quint64 fileNumber);

    /// The encoder's argument vector: the template's words expanded for this file. `%m` names the
    /// temporary; in a dry run, whose lines are run by hand with no rename after them, the MP3.
    QList<QByteArray> arguments(const TemplateWords &words, const QByteArray &bitrate,
                                bool dryRun) const;

    /// After the encoder has ended: proves its output and renames it over the MP3's name. Empty
    /// when the MP3 is in place, else why the file failed; then nothing of the temporary is left.
    QString finish(const ProcessResult &result);

    const QByteArray &directory() const { return m_directory; }
    const QByteArray &waveName() const { return m_waveName; }
    const QByteArray &mp3Name() const { return m_mp3Name; }
    QByteArray wavePath() const { return m_directory + m_waveName; }
    /// The wave file as it was when the job was prepared.
    const FileIdentity &wave() const { return m_wave; }

private:
    QByteArray temporaryPath() const { return m_directory + m_temporaryName; }

    QByteArray m_directory;
    QByteArray m_waveName;
    QByteArray m_mp3Name;
    QByteArray m_temporaryName;
    FileIdentity m_wave;
    std::optional<double> m_waveLength;
};

/// The reason a finished encoder counts as failed ("exit code 3", "killed by signal 9", ...),
/// or an empty text when it succeeded.
QString encoderFailureReason(const ProcessResult &result);
