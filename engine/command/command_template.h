#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

/// What the placeholders of a template stand for, for one wave file.
struct TemplateValues
{
    /// The wave's directory, ending in "/" (%p), and the wave's name (%w is the two together).
    QByteArray directory;
    QByteArray waveName;
    /// The MP3's directory, ending in "/" (%o; the wave's own when empty), and the name the
    /// encoder writes there (%M; %m is the two together).
    QByteArray mp3Directory;
    QByteArray mp3Name;
    /// The bitrate in bit/s (%b; %k in kbit/s).
    QByteArray bitrate;
    /// The title (%t), the track number (%n) and the album, the wave's directory's name (%a).
    QByteArray title;
    QByteArray trackNumber;
    QByteArray album;
};

/// Expands the placeholders of `templateText` in one left-to-right pass: %w the wave file, %W
/// its short form, %b the bitrate, %k the bitrate in kbit/s, %p the wave's directory, %P its
/// short form, %o the MP3's directory, %m the MP3 file, %M its name, %t the title, %n the track
/// number, %a the album. %p or %P right before %M stand for the MP3's directory, so that "%p%M"
/// names the MP3 as %m does. Inserted values are never scanned again; a percent sign before any
/// other character, or at the end, stays.
QByteArray ExpandCommandTemplate(const QByteArray &templateText, const TemplateValues &values);
/// The same into `expanded`, whose buffer is reused where it can be: for a caller that expands
/// the same template for file after file. `expanded` must not be one of the inputs itself.
void ExpandCommandTemplateInto(QByteArray &expanded, const QByteArray &templateText,
                               const TemplateValues &values);

/// The letters that follow "%" in a placeholder.
inline constexpr QByteArrayView TemplatePlaceholders = "wWmMpPobktna";

/// The same for a wave file and its MP3 in one directory (ending in "/"), without tags.
QByteArray ExpandCommandTemplate(const QByteArray &templateText, const QByteArray &directory,
                                 const QByteArray &waveName, const QByteArray &mp3Name,
                                 const QByteArray &bitrate);

/// A template split into words, or the reason it cannot be.
struct TemplateWords
{
    QList<QByteArray> words;
    QString error;

    bool ok() const { return error.isEmpty(); }
    /// Why no encoder can be started from these words at all: the split's error, or an empty
    /// template. Empty when one can.
    QString cannotRunReason() const;
};

/// Splits the template into words: blanks separate words; double and single quotes group and are
/// removed; a backslash outside single quotes makes the next character literal. Nothing else is
/// expanded; bytes that are not UTF-8 stay as they are. Unbalanced quotes or a trailing backslash
/// give an error, which names the template as `subject` ("encoder template", "album command").
TemplateWords SplitCommandTemplate(const QByteArray &templateText,
                                   QStringView subject = u"encoder template");

/// The argument vector for one wave file: the words of a split template, each one expanded.
QList<QByteArray> ExpandTemplateWords(const TemplateWords &words, const TemplateValues &values);
/// The same into `expanded`, reusing its list and its words' buffers where it can.
void ExpandTemplateWordsInto(QList<QByteArray> &expanded, const TemplateWords &words,
                             const TemplateValues &values);

/// The placeholder of an album command that stands for its directory's MP3s.
inline constexpr QByteArrayView AlbumFilesPlaceholder = "%F";

/// Why the words of an album command cannot run once for a whole directory: the placeholders it
/// holds that only one file could fill (%w, %m, %t, ...). Empty when it can.
QString albumCommandProblem(const TemplateWords &words);

/// The album command's argument vector for one directory: each word expanded as the encoder's
/// words are (`values` gives %p, %o and %a), and each word that holds %F once for each of
/// `mp3Paths`, in their order, with %F standing for that MP3, so that every MP3 is an argument of
/// its own whatever its name holds.
QList<QByteArray> ExpandAlbumCommandWords(const TemplateWords &words, const TemplateValues &values,
                                          const QList<QByteArray> &mp3Paths);

/// The argument vector for one wave file: the template split into words, each word expanded, so
/// that no value can split or join words.
TemplateWords BuildEncoderCommand(const QByteArray &templateText, const QByteArray &directory,
                                  const QByteArray &waveName, const QByteArray &mp3Name,
                                  const QByteArray &bitrate);
