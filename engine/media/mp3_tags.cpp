/*
 * Sets title, track and album frames in an MP3's ID3v2 tag through TagLib, passing over fields
 * without a value. The path version opens the file and hands its descriptor to the other, which
 * changes the tag in memory first; the file itself is written only by the save at the end.
 */
#include "engine/media/mp3_tags.h"

#include <id3v2framefactory.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <tfilestream.h>

#include "engine/fs/file_descriptor.h"
#include "engine/media/tag_file.h"

using namespace Qt::StringLiterals;

namespace {

TagLib::String tagText(const QString &text)
{
    return TagLib::String(text.toUtf8().constData(), TagLib::String::UTF8);
}

// Replaces every frame of `id` by one UTF-8 frame holding `text`.
void setTextFrame(TagLib::ID3v2::Tag &tag, const char *id, const QString &text)
{
    tag.removeFrames(id);
    // The tag takes ownership of the frame in addFrame and deletes it, so it must not be freed
    // here.
    auto *frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(tagText(text));
    tag.addFrame(frame);
}

} // namespace

QString writeMp3Tags(const QByteArray &path, const Mp3Tags &tags)
{
    const FileDescriptor file(openTagFile(path, true));
    if (file.get() < 0)
        return u"cannot read the MP3 to write its tags"_s;
    return writeMp3Tags(file.get(), tags);
}

QString writeMp3Tags(int descriptor, const Mp3Tags &tags)
{
    // Declared before the TagLib file, which only borrows the stream, so that it is destroyed
    // after it.
    const std::unique_ptr<TagLib::FileStream> stream = tagStream(descriptor, true);
    if (!stream)
        return u"cannot read the MP3 to write its tags"_s;
    // No audio properties: they would cost a scan of the file and are not needed to tag it.
    TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid())
        return u"cannot read the MP3 to write its tags"_s;
    TagLib::ID3v2::Tag &tag = *file.ID3v2Tag(true);
    if (!tags.title.isEmpty())
        setTextFrame(tag, "TIT2", tags.title);
    if (tags.track > 0) {
        // Track 3 of 12 becomes "3/12", or just "3" when the total is 0.
        setTextFrame(tag, "TRCK",
                     tags.trackTotal > 0 ? u"%1/%2"_s.arg(tags.track).arg(tags.trackTotal)
                                         : QString::number(tags.track));
    }
    if (!tags.album.isEmpty())
        setTextFrame(tag, "TALB", tags.album);
    // StripOthers also drops an APE tag, and DoNotDuplicate keeps TagLib from copying values
    // between tag kinds.
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4,
                   TagLib::File::DoNotDuplicate))
        return u"cannot write the MP3's tags"_s;
    return {};
}
