/*
 * Stores loudness as ReplayGain text frames in an MP3's ID3v2 tag and reads it back. Both
 * directions reach the file through openTagFile() and tagStream(), so TagLib works on a checked
 * descriptor rather than on a path. Writing drops the old frames of a name before adding the new
 * one, and the tag is saved once, after all frames are set. The writers return an empty string on
 * success and otherwise the reason for the failure.
 */
#include "engine/media/replaygain_tags.h"

#include <QLocale>

#include <id3v2frame.h>
#include <id3v2framefactory.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <tfilestream.h>

#include "engine/fs/file_descriptor.h"
#include "engine/media/tag_file.h"

using namespace Qt::StringLiterals;

namespace {

// These names must stay in upper case: removeFrames() raises only the description it finds, not
// the name it looks for.
const char *const TrackGainName = "REPLAYGAIN_TRACK_GAIN";
const char *const TrackPeakName = "REPLAYGAIN_TRACK_PEAK";
const char *const AlbumGainName = "REPLAYGAIN_ALBUM_GAIN";
const char *const AlbumPeakName = "REPLAYGAIN_ALBUM_PEAK";

TagLib::String toTagText(const QString &text)
{
    // toStdString() yields UTF-8, so TagLib has to be told the same encoding or characters beyond
    // ASCII would be misread.
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

// Every frame of that description goes, in any case, since some taggers write them in lower case
// and a player takes whichever it finds first.
void removeFrames(TagLib::ID3v2::Tag &tag, const char *name)
{
    const TagLib::String wanted(name);
    // Held by value, since removeFrame() takes entries out of the tag's own list while the loop
    // runs.
    const TagLib::ID3v2::FrameList frames = tag.frameList("TXXX");
    for (TagLib::ID3v2::Frame *frame : frames) {
        auto *text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
        if (text && text->description().upper() == wanted)
            tag.removeFrame(frame);
    }
}

// Removes first and adds second, so the name ends up on one frame at most; without a value the
// removal is the whole effect.
void setFrame(TagLib::ID3v2::Tag &tag, const char *name, const std::optional<QString> &value)
{
    removeFrames(tag, name);
    if (!value)
        return;
    auto *frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
    frame->setDescription(name);
    frame->setText(toTagText(*value));
    // The tag owns the frame from here on and deletes it.
    tag.addFrame(frame);
}

// A track without a gain yields nothing, which makes setFrame() remove the old frame instead of
// writing a number.
std::optional<QString> gainValue(const TrackLoudness &loudness)
{
    if (const std::optional<double> gain = loudness.gain())
        return replayGainText(*gain);
    return std::nullopt;
}

QString frameText(TagLib::ID3v2::Tag *tag, const char *name)
{
    if (!tag)
        return {};
    if (auto *frame = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, name)) {
        const TagLib::StringList fields = frame->fieldList();
        // The first field is the description.
        if (fields.size() > 1)
            return QString::fromStdString(fields[1].to8Bit(true));
    }
    return {};
}

// The number at the start of a frame's text ("-6.52 dB"), read the one way the frames write it.
std::optional<double> leadingNumber(const QString &text)
{
    // Skipping empty sections lets leading spaces pass: " -6.52 dB" still gives "-6.52". Empty
    // text gives an empty number, which fails to parse and so returns nothing.
    const QString number = text.section(u' ', 0, 0, QString::SectionSkipEmpty);
    bool ok = false;
    const double value = QLocale::c().toDouble(number, &ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

QString replayGainText(double gain)
{
    // QString::number() ignores the user's locale, so the decimal separator is a point: -6.518
    // becomes "-6.52 dB".
    return QString::number(gain, 'f', 2) + u" dB"_s;
}

QString replayGainPeakText(double peak)
{
    return QString::number(peak, 'f', 6);
}

QString writeReplayGainFrames(const QByteArray &path, const std::optional<TrackLoudness> &track,
                              const std::optional<TrackLoudness> &album)
{
    const FileDescriptor file(openTagFile(path, true));
    if (file.get() < 0)
        return u"cannot read the MP3 for its ReplayGain tags"_s;
    // The other overload works on a duplicate, so `file` still owns this descriptor and closes it
    // on return.
    return writeReplayGainFrames(file.get(), track, album);
}

QString writeReplayGainFrames(int descriptor, const std::optional<TrackLoudness> &track,
                              const std::optional<TrackLoudness> &album)
{
    const std::unique_ptr<TagLib::FileStream> stream = tagStream(descriptor, true);
    if (!stream)
        return u"cannot read the MP3 for its ReplayGain tags"_s;
    // The stream is declared before the file that uses it, so it is destroyed after it. The last
    // argument skips reading the audio properties, which writing tags does not need.
    TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid())
        return u"cannot read the MP3 for its ReplayGain tags"_s;
    // Passing true creates an ID3v2 tag where the MP3 has none, so the pointer can be used
    // unchecked.
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(true);
    if (track) {
        setFrame(*tag, TrackGainName, gainValue(*track));
        // Unlike the album's, the track's peak is written even when there is no gain.
        setFrame(*tag, TrackPeakName, replayGainPeakText(track->peak));
    }
    if (album) {
        setFrame(*tag, AlbumGainName, gainValue(*album));
        // A peak alone would tell a player nothing.
        setFrame(*tag, AlbumPeakName,
                 album->gain() ? std::optional(replayGainPeakText(album->peak)) : std::nullopt);
    }
    // Only the ID3v2 tag is written; an ID3v1 tag the encoder wrote is left as it is.
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4))
        return u"cannot write the ReplayGain tags"_s;
    return {};
}

std::optional<TrackLoudness> readTrackLoudnessBack(const QByteArray &path)
{
    const FileDescriptor descriptor(openTagFile(path, false));
    const std::unique_ptr<TagLib::FileStream> stream = tagStream(descriptor.get(), false);
    // A failed open needs no check of its own: tagStream() returns nothing for a negative
    // descriptor.
    if (!stream)
        return std::nullopt;
    // The audio is read here, with the accurate style, because the length is part of the result.
    TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), true,
                            TagLib::AudioProperties::Accurate);
    if (!file.isValid() || !file.hasID3v2Tag())
        return std::nullopt;
    const std::optional<double> gain = leadingNumber(frameText(file.ID3v2Tag(), TrackGainName));
    if (!gain)
        return std::nullopt;
    TrackLoudness track;
    // Undoes the gain: "-6.52 dB" means the track lies 6.52 above the reference. The result is
    // only as exact as the two decimals in the frame.
    track.loudness = ReplayGainReference - *gain;
    // A missing or unreadable peak counts as 0 and does not fail the read, while a missing gain
    // does.
    track.peak = leadingNumber(frameText(file.ID3v2Tag(), TrackPeakName)).value_or(0.0);
    if (const TagLib::AudioProperties *audio = file.audioProperties())
        track.seconds = double(audio->lengthInMilliseconds()) / 1000.0;
    return track;
}

ReplayGainFrames readReplayGainFrames(const QByteArray &path)
{
    const FileDescriptor descriptor(openTagFile(path, false));
    const std::unique_ptr<TagLib::FileStream> stream = tagStream(descriptor.get(), false);
    if (!stream)
        return {};
    TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
    // A null tag makes frameText() return empty text, so an invalid or untagged MP3 gives four
    // empty strings.
    TagLib::ID3v2::Tag *tag = file.isValid() && file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr;
    return {frameText(tag, TrackGainName), frameText(tag, TrackPeakName),
            frameText(tag, AlbumGainName), frameText(tag, AlbumPeakName)};
}
