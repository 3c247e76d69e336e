/*
 * Drives a SetupFrame on its own and checks the round trip between a StoredSetup and the controls,
 * the three signals that edits send, and the comparison with the setup last saved. The tests load
 * a setup with setSetup, change a control found by its object name, and then read setup(), the
 * signal spies or changedSinceSaved. Loading must stay silent, so that a signal always stands for
 * an edit. The last two tests cover the combo boxes, where the row shown is not the value stored.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "engine/command/encoder_presets.h"
#include "settings/settings_store.h"
#include "tests/helpers/programs_on_path.h"
#include "tests/helpers/window_test_support.h"
#include "ui/setup_frame.h"

using namespace Qt::StringLiterals;

namespace {

// The setup that several tests load and compare with. Its start directory and bitrate index matter
// to them: /srv/music is passed on as the open directory, and index 11 must show as 160000.
StoredSetup someSetup()
{
    StoredSetup setup;
    setup.bitRateIndex = 11;
    setup.startDirectory = u"/srv/music"_s;
    setup.translationFilename = u"titles.txt"_s;
    setup.waveFilePrefix = u"take"_s;
    setup.waveFileSuffix = u"-x"_s;
    setup.encoderString = u"enc %w %m"_s;
    setup.albumCommand = u"mp3gain -a %F"_s;
    setup.useTranslationFile = false;
    setup.countWaves = false;
    setup.jobs = 4;
    setup.skipEncoded = true;
    setup.outputDirectory = u"/srv/mp3"_s;
    setup.writeTags = false;
    setup.replayGain = u"track"_s;
    return setup;
}

} // namespace

// The frame alone: what it shows, what it signals, and whether the user has changed it.
class TestSetupFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsTheSetupQuietly();
    void editsAreSignalled_data();
    void editsAreSignalled();
    void changedSinceSaved_data();
    void changedSinceSaved();
    void bitrateKeepsItsStoredIndex_data();
    void bitrateKeepsItsStoredIndex();
    void pickedPresetFillsTheBox();
};

void TestSetupFrame::showsTheSetupQuietly()
{
    SetupFrame frame;
    QSignalSpy changed(&frame, &SetupFrame::changed);
    QSignalSpy counting(&frame, &SetupFrame::countingChanged);
    QSignalSpy skipped(&frame, &SetupFrame::skippedFilesChanged);
    frame.setSetup(someSetup());
    QCOMPARE(frame.setup(), someSetup());
    // Sizes cannot be negative, so a sum of 0 proves that each of the three stayed silent.
    QCOMPARE(changed.size() + counting.size() + skipped.size(), 0);
    // Loading a setup also makes it the one to compare with, so nothing counts as changed right
    // after it.
    QVERIFY(!frame.changedSinceSaved(u"/srv/music"_s));
    QCOMPARE(control<QComboBox>(frame, "Combo1")->currentText(), u"160000"_s);
    QCOMPARE(control<QLineEdit>(frame, "EncoderFilename")->text(), u"enc %w %m"_s);
    QCOMPARE(control<QLineEdit>(frame, "AlbumCommand")->text(), u"mp3gain -a %F"_s);
    QVERIFY(!frame.countWaves());
}

void TestSetupFrame::editsAreSignalled_data()
{
    QTest::addColumn<QByteArray>("edit");
    QTest::addColumn<bool>("skipping");
    QTest::addColumn<QList<int>>("signalled"); // changed, countingChanged, skippedFilesChanged
    QTest::newRow("template") << QByteArray("EncoderFilename") << false << QList<int>{1, 0, 0};
    QTest::newRow("album command") << QByteArray("AlbumCommand") << false << QList<int>{1, 0, 0};
    QTest::newRow("bitrate") << QByteArray("Combo1") << false << QList<int>{1, 0, 0};
    QTest::newRow("ReplayGain") << QByteArray("ReplayGain") << false << QList<int>{1, 0, 0};
    QTest::newRow("translation by its caption")
        << QByteArray("Label6") << false << QList<int>{1, 0, 0};
    QTest::newRow("counting by its caption")
        << QByteArray("Label16") << false << QList<int>{1, 1, 0};
    QTest::newRow("tags by their caption")
        << QByteArray("WriteTagsLabel") << false << QList<int>{1, 0, 0};
    QTest::newRow("skipping by its caption")
        << QByteArray("SkipEncodedLabel") << false << QList<int>{1, 0, 1};
    QTest::newRow("output directory, not skipping")
        << QByteArray("OutputDirectory") << false << QList<int>{1, 0, 0};
    // With skipping on, the output directory decides which files are already encoded, so the same
    // edit that sends one signal in the row above sends two here.
    QTest::newRow("output directory while skipping: the files to encode change")
        << QByteArray("OutputDirectory") << true << QList<int>{1, 0, 1};
    // The start directory follows the directory opened; that is no change of the run.
    QTest::newRow("start directory")
        << QByteArray("StartDirectory") << false << QList<int>{0, 0, 0};
}

void TestSetupFrame::editsAreSignalled()
{
    QFETCH(QByteArray, edit);
    QFETCH(bool, skipping);
    QFETCH(QList<int>, signalled);
    SetupFrame frame;
    StoredSetup setup;
    setup.skipEncoded = skipping;
    frame.setSetup(setup);
    // The spies are attached after loading, so they count what the edit sends and nothing else.
    QSignalSpy changed(&frame, &SetupFrame::changed);
    QSignalSpy counting(&frame, &SetupFrame::countingChanged);
    QSignalSpy skipped(&frame, &SetupFrame::skippedFilesChanged);
    // Looked up as a plain QWidget because the rows name line edits, combo boxes and captions.
    // From here on the local name hides the control helper.
    QWidget *control = frame.findChild<QWidget *>(QString::fromLatin1(edit));
    QVERIFY(control);
    if (auto *box = qobject_cast<QLineEdit *>(control)) {
        // setText does not emit editingFinished, which a line edit sends when the user leaves it
        // or presses Enter, so it is emitted by hand. Both steps together may give only one
        // changed signal.
        box->setText(u"/elsewhere"_s);
        Q_EMIT box->editingFinished();
    } else if (auto *combo = qobject_cast<QComboBox *>(control)) {
        // A combo box reports a change only when the index differs from the current one, so the
        // last entry must not be the one the loaded setup shows.
        combo->setCurrentIndex(combo->count() - 1);
    } else {
        QTest::mouseClick(control, Qt::LeftButton);
    }
    // The extra parentheses keep the preprocessor from taking the commas inside the braces as
    // separators of macro arguments.
    QCOMPARE((QList<int>{int(changed.size()), int(counting.size()), int(skipped.size())}),
             signalled);
}

void TestSetupFrame::changedSinceSaved_data()
{
    QTest::addColumn<QString>("startDirectory");
    QTest::addColumn<QString>("encoderString");
    QTest::addColumn<bool>("saveAfter");
    QTest::addColumn<bool>("changed");
    // The saved start directory is /srv/music, yet /opened is no change because it equals the open
    // directory passed in.
    QTest::newRow("the start directory follows the directory opened")
        << u"/opened"_s << u"enc %w %m"_s << false << false;
    QTest::newRow("a start directory typed, not opened")
        << u"/typed"_s << u"enc %w %m"_s << false << true;
    QTest::newRow("the template edited") << u"/opened"_s << u"lame %w %m"_s << false << true;
    // Once saved, /typed matches the saved setup and no longer has to match the open directory, so
    // either match is enough.
    QTest::newRow("edited, then saved") << u"/typed"_s << u"lame %w %m"_s << true << false;
}

void TestSetupFrame::changedSinceSaved()
{
    QFETCH(QString, startDirectory);
    QFETCH(QString, encoderString);
    QFETCH(bool, saveAfter);
    QFETCH(bool, changed);
    SetupFrame frame;
    frame.setSetup(someSetup());
    frame.setStartDirectory(startDirectory);
    control<QLineEdit>(frame, "EncoderFilename")->setText(encoderString);
    if (saveAfter)
        frame.setSaved(frame.setup());
    QCOMPARE(frame.changedSinceSaved(u"/opened"_s), changed);
}

// The list shows the bitrates by rate, while the file keeps the index each had when it was added.
void TestSetupFrame::bitrateKeepsItsStoredIndex_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("shown");

    QTest::newRow("first entry") << 0 << u"8000"_s;
    // 160000 has the stored index 11 but sorts before 192000, so the row of 192000 is pushed down
    // and no longer equals its index 9.
    QTest::newRow("first entry shown below a new one") << 9 << u"192000"_s;
    QTest::newRow("last of the first eleven") << 10 << u"256000"_s;
    QTest::newRow("new entry between first ones") << 11 << u"160000"_s;
    QTest::newRow("new highest entry") << 13 << u"320000"_s;
}

void TestSetupFrame::bitrateKeepsItsStoredIndex()
{
    QFETCH(int, stored);
    QFETCH(QString, shown);
    SetupFrame frame;
    StoredSetup setup;
    setup.bitRateIndex = stored;
    frame.setSetup(setup);
    auto *combo = control<QComboBox>(frame, "Combo1");
    QCOMPARE(combo->currentText(), shown);

    // Row 0 is the lowest rate, which also has the stored index 0. Moving there first makes the
    // next selection a real change for the other rows.
    combo->setCurrentIndex(0);
    QCOMPARE(frame.setup().bitRateIndex, 0);
    // findText gives a row of the sorted list, and setup() must turn it back into the stored
    // index.
    combo->setCurrentIndex(combo->findText(shown));
    QCOMPARE(frame.setup().bitRateIndex, stored);
}

// Each preset says whether its program is there; the one picked fills the template box, which
// the user edits from there, and the picker goes back to inviting the next pick.
void TestSetupFrame::pickedPresetFillsTheBox()
{
    // Of the programs the presets name, only lame is to be found, which is what the loop below
    // relies on. It is set up before the frame so that it already holds when the presets are
    // listed.
    const ProgramsOnPath onPath({u"lame"_s});
    QVERIFY(onPath.isValid());

    SetupFrame frame;
    frame.setSetup(someSetup());
    auto *presets = control<QComboBox>(frame, "Presets");
    // Row 0 is the entry that invites a pick, so the preset at position i - 1 stands in row i.
    QCOMPARE(presets->count(), encoderPresets().size() + 1);
    QCOMPARE(presets->currentIndex(), 0);
    for (int i = 1; i < presets->count(); ++i) {
        const EncoderPreset &preset = encoderPresets()[i - 1];
        QCOMPARE(presets->itemText(i).endsWith(u"(not installed)"_s),
                 preset.program() != u"lame"_s);
    }

    QSignalSpy changed(&frame, &SetupFrame::changed);
    // Matched by its start because the text may end in "(not installed)".
    const int ffmpeg = presets->findText(u"ffmpeg"_s, Qt::MatchStartsWith);
    // findText gives -1 when nothing matches, and 0 would be the inviting entry; both are ruled
    // out.
    QVERIFY(ffmpeg > 0);
    presets->setCurrentIndex(ffmpeg);
    // A combo box emits activated only when the user chooses, not on setCurrentIndex, so the
    // choice is played by hand.
    Q_EMIT presets->activated(ffmpeg);
    QCOMPARE(frame.setup().encoderString, findEncoderPreset(u"ffmpeg"_s)->templateText);
    QVERIFY(changed.size() > 0);
    QCOMPARE(presets->currentIndex(), 0);
}

QTEST_MAIN(TestSetupFrame)
#include "tst_setup_frame.moc"
