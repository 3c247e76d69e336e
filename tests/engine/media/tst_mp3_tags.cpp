/*
 * Checks that tags are written into an MP3 so that TagLib reads them back as expected, with the
 * audio unchanged and failures reported as text. Each test builds an MP3 of silent frames, calls
 * writeMp3Tags by path or by descriptor, and then opens the file anew to see what is on disk. An
 * empty string from writeMp3Tags means success.
 */
#include "engine/media/mp3_tags.h"

#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <id3v1tag.h>
#include <id3v2frame.h>
#include <id3v2header.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>

#include "engine/media/durations.h"
#include "tests/helpers/test_files.h"

using namespace Qt::StringLiterals;

namespace {

// MPEG 1 Layer III frames, 128 kbit/s, 44.1 kHz: what an encoder writes, without any tag.
QByteArray untaggedMp3(int frames)
{
    // The frames are unpadded, 4 + 413 = 417 bytes each, so a file's bytes follow from its frame
    // count alone and can be built again for comparison.
    QByteArray bytes;
    for (int i = 0; i < frames; ++i)
        bytes += QByteArray("\xff\xfb\x90\x00", 4) + QByteArray(413, '\0');
    return bytes;
}

QString frameText(TagLib::ID3v2::Tag &tag, const char *id)
{
    const TagLib::ID3v2::FrameList frames = tag.frameListMap()[id];
    if (frames.isEmpty())
        return {};
    // More than one frame of an id comes back as a count, such as "2 frames", so a tag added
    // beside the old one fails the comparison instead of hiding behind the first. The text is
    // asked for as UTF-8, which fromStdString expects.
    return frames.size() == 1 ? QString::fromStdString(frames.front()->toString().to8Bit(true))
                              : u"%1 frames"_s.arg(frames.size());
}

} // namespace

class TestMp3Tags : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writtenAsPlayersReadThem_data();
    void writtenAsPlayersReadThem();
    void descriptorTagsTheFileItOpened();
    void fileThatCannotBeTagged_data();
    void fileThatCannotBeTagged();

private:
    QTemporaryDir m_dir;
};

void TestMp3Tags::writtenAsPlayersReadThem_data()
{
    QTest::addColumn<bool>("encoderTagged");
    QTest::addColumn<Mp3Tags>("tags");
    QTest::addColumn<QStringList>("expected"); // TIT2, TRCK, TALB, TSSE

    // The dash in the title lies outside Latin-1, so the title survives only in a Unicode
    // encoding.
    const Mp3Tags full{u"Größe – Ünïcødé"_s, 3, 12, u"Album One"_s};
    QTest::newRow("an MP3 without tags")
        << false << full << QStringList{full.title, u"3/12"_s, full.album, {}};
    QTest::newRow("the encoder's tags replaced, its others kept")
        << true << full << QStringList{full.title, u"3/12"_s, full.album, u"LAME3.100"_s};
    // A total of 0 means unknown and must give "3", not "3/0".
    QTest::newRow("no total") << false << Mp3Tags{u"T"_s, 3, 0, u"A"_s}
                              << QStringList{u"T"_s, u"3"_s, u"A"_s, {}};
    // Track 0 and an empty album leave the frames already there alone, so the 7 and "Other" set
    // below remain while the title is replaced.
    QTest::newRow("what Cantorel does not know stays the encoder's")
        << true << Mp3Tags{u"T"_s, 0, 0, {}}
        << QStringList{u"T"_s, u"7"_s, u"Other"_s, u"LAME3.100"_s};
}

void TestMp3Tags::writtenAsPlayersReadThem()
{
    QFETCH(bool, encoderTagged);
    QFETCH(Mp3Tags, tags);
    QFETCH(QStringList, expected);
    const QByteArray path = QFile::encodeName(m_dir.filePath(u"take.mp3"_s));
    QVERIFY(writeFile(path, untaggedMp3(100)));
    // Measured before any tag exists, as the value to compare with after tagging.
    const std::optional<double> seconds = mp3Seconds(path);
    QVERIFY(seconds);
    if (encoderTagged) {
        // As lame writes them when handed tags: ID3v2.3 and an ID3v1 tag that cut the title.
        TagLib::MPEG::File file(path.constData(), false);
        // `true` creates the tag if there is none; the file object owns it, so the reference is
        // good only within this block.
        TagLib::ID3v2::Tag &tag = *file.ID3v2Tag(true);
        tag.setTitle("Gr");
        tag.setTrack(7);
        tag.setAlbum("Other");
        // Not deleted here: addFrame hands the frame over to the tag.
        auto *encoder = new TagLib::ID3v2::TextIdentificationFrame("TSSE");
        encoder->setText("LAME3.100");
        tag.addFrame(encoder);
        file.ID3v1Tag(true);
        // Saving as ID3v2.3 makes the version check below mean something, since the tag must then
        // be converted to 2.4. The file object is closed at the end of this block, before
        // writeMp3Tags opens the same path.
        QVERIFY(file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v3,
                          TagLib::File::Duplicate));
    }

    QCOMPARE(writeMp3Tags(path, tags), QString());

    TagLib::MPEG::File file(path.constData(), false);
    QVERIFY(file.isValid() && file.hasID3v2Tag());
    // An ID3v1 tag left behind would still show the old, shortened title to a player that reads
    // it.
    QVERIFY(!file.hasID3v1Tag());
    TagLib::ID3v2::Tag &tag = *file.ID3v2Tag();
    QCOMPARE(tag.header()->majorVersion(), 4u);
    QCOMPARE((QStringList{frameText(tag, "TIT2"), frameText(tag, "TRCK"), frameText(tag, "TALB"),
                          frameText(tag, "TSSE")}),
             expected);
    // front() needs a frame to be there; the comparison above has established that, as each row
    // expects a title.
    const auto *title =
        dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(tag.frameListMap()["TIT2"].front());
    QVERIFY(title);
    QCOMPARE(title->textEncoding(), TagLib::String::UTF8);
    // The audio is untouched.
    QCOMPARE(mp3Seconds(path), seconds);
}

// Tagged through a descriptor, the file is the one opened, whatever has since taken its name.
void TestMp3Tags::descriptorTagsTheFileItOpened()
{
    const QByteArray path = QFile::encodeName(m_dir.filePath(u"opened.mp3"_s));
    const QByteArray moved = QFile::encodeName(m_dir.filePath(u"moved.mp3"_s));
    QVERIFY(writeFile(path, untaggedMp3(10)));
    const int descriptor = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(descriptor >= 0);
    // A failed check returns from the function at once, so the descriptor is closed by a guard and
    // not by a last statement.
    const auto closeIt = qScopeGuard([descriptor] { ::close(descriptor); });
    // The descriptor stays with the renamed file, while the old name then goes to a new file of 5
    // frames. Reopening by name would tag the wrong one.
    QCOMPARE(::rename(path.constData(), moved.constData()), 0);
    QVERIFY(writeFile(path, untaggedMp3(5)));

    QCOMPARE(writeMp3Tags(descriptor, Mp3Tags{u"Opened"_s, 1, 2, u"A"_s}), QString());
    TagLib::MPEG::File tagged(moved.constData(), false);
    QVERIFY(tagged.isValid() && tagged.hasID3v2Tag());
    QCOMPARE(frameText(*tagged.ID3v2Tag(), "TIT2"), u"Opened"_s);
    QFile untouched(QFile::decodeName(path));
    QVERIFY(untouched.open(QIODevice::ReadOnly));
    // Compared byte for byte, so even a tag that left the audio alone would be noticed.
    QCOMPARE(untouched.readAll(), untaggedMp3(5));
}

// Only a regular file at the name itself is tagged: a link to one is not followed, and its
// target stays as it was.
void TestMp3Tags::fileThatCannotBeTagged_data()
{
    QTest::addColumn<bool>("link");

    QTest::newRow("no file") << false;
    QTest::newRow("a link to an MP3") << true;
}

void TestMp3Tags::fileThatCannotBeTagged()
{
    QFETCH(bool, link);
    const QByteArray path = QFile::encodeName(m_dir.filePath(u"gone.mp3"_s));
    const QByteArray target = QFile::encodeName(m_dir.filePath(u"target.mp3"_s));
    // Written for both rows, so the last comparison also holds where no link leads to it.
    QVERIFY(writeFile(target, untaggedMp3(10)));
    ::unlink(path.constData());
    if (link)
        QCOMPARE(::symlink(target.constData(), path.constData()), 0);
    // Only the presence of a message is checked, not its wording, as the two rows may fail for
    // different reasons.
    QVERIFY(!writeMp3Tags(path, Mp3Tags{u"T"_s, 1, 2, u"A"_s}).isEmpty());
    QFile written(QFile::decodeName(target));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), untaggedMp3(10));
    ::unlink(path.constData());
}

QTEST_GUILESS_MAIN(TestMp3Tags)
#include "tst_mp3_tags.moc"
