/*
 * Drives a SelectionFrame without the main window and checks that its parts stay in step: the
 * directory list, the drive list, the path box, the check boxes with their captions, and the label
 * with the file count. The tests act through the frame's own methods or through child controls
 * found by object name, then compare the frame's getters, its signals and what the controls show.
 * A fresh temporary tree is made before each test, and the frames are local to the test that uses
 * them.
 */
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "engine/plan/wave_count.h"
#include "tests/helpers/window_test_support.h"
#include "ui/directory_list.h"
#include "ui/drive_list.h"
#include "ui/selection_frame.h"

using namespace Qt::StringLiterals;

// The frame alone, on a temporary tree: music/Other, music/Sub and music/a.wav.
class TestSelectionFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void openDirectory();
    void startDirectory_data();
    void startDirectory();
    void captionsToggleTheirBoxes_data();
    void captionsToggleTheirBoxes();
    void count_data();
    void count();
    void choosingOffDuringARun();

private:
    // Usable only once init has set m_dir.
    QString music() const { return m_dir->path() + u"/music"_s; }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSelectionFrame::init()
{
    // Qt Test runs init before each test and each data row, so replacing the pointer also removes
    // the tree of the one before.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(music() + u"/Other"_s));
    QVERIFY(QDir().mkpath(music() + u"/Sub"_s));
    // Opening for writing is enough to create the empty file; it is closed when the QFile goes out
    // of scope.
    QFile wave(music() + u"/a.wav"_s);
    QVERIFY(wave.open(QIODevice::WriteOnly));
}

void TestSelectionFrame::openDirectory()
{
    SelectionFrame frame;
    QSignalSpy opened(&frame, &SelectionFrame::directoryOpened);
    QVERIFY(frame.openDirectory(QFile::encodeName(music())));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(frame.directory(), QFile::encodeName(music()));
    QCOMPARE(frame.shownDirectory(), music());
    QCOMPARE(control<QLineEdit>(frame, "Text1")->text(), music());
    auto *drive = control<DriveList>(frame, "Drive1");
    // The expected row is asked of the drive list itself, since the places listed depend on the
    // machine.
    QCOMPARE(drive->currentIndex(), drive->placeIndexFor(QFile::encodeName(music())));

    // Not a directory: nothing changes, nothing is said.
    QVERIFY(!frame.openDirectory(QFile::encodeName(music() + u"/a.wav"_s)));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(frame.directory(), QFile::encodeName(music()));

    // Opening an entry of the list opens it here too.
    control<DirectoryList>(frame, "Dir1")->setPath(QFile::encodeName(music() + u"/Sub"_s));
    // This second signal was set off by the list, not by openDirectory, so the frame must be
    // following the list's path.
    QCOMPARE(opened.size(), 2);
    QCOMPARE(frame.shownDirectory(), music() + u"/Sub"_s);
}

void TestSelectionFrame::startDirectory_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("opened");
    QTest::newRow("a directory") << u"MUSIC/Other"_s << u"MUSIC/Other"_s;
    QTest::newRow("none stored: home") << QString() << u"HOME"_s;
    QTest::newRow("gone: home") << u"MUSIC/gone"_s << u"HOME"_s;
}

void TestSelectionFrame::startDirectory()
{
    QFETCH(QString, start);
    QFETCH(QString, opened);
    // The rows hold MUSIC and HOME as placeholders because Qt Test calls the _data method before
    // init has made the tree that music() names. The path is taken by value as replace changes it
    // in place.
    auto expand = [this](QString path) {
        return path.replace(u"MUSIC"_s, music()).replace(u"HOME"_s, QDir::homePath());
    };
    SelectionFrame frame;
    frame.openStartDirectory(expand(start));
    QCOMPARE(frame.shownDirectory(), expand(opened));
}

void TestSelectionFrame::captionsToggleTheirBoxes_data()
{
    QTest::addColumn<QByteArray>("caption");
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<bool>("recounts");
    QTest::newRow("Delete WAV files") << QByteArray("Label1") << QByteArray("Check1") << false;
    QTest::newRow("Recurse: the files to encode change")
        << QByteArray("Label2") << QByteArray("Check3") << true;
}

void TestSelectionFrame::captionsToggleTheirBoxes()
{
    QFETCH(QByteArray, caption);
    QFETCH(QByteArray, box);
    QFETCH(bool, recounts);
    SelectionFrame frame;
    QSignalSpy recurseChanged(&frame, &SelectionFrame::recurseChanged);
    QTest::mouseClick(control<QLabel>(frame, caption.constData()), Qt::LeftButton);
    QVERIFY(control<QCheckBox>(frame, box.constData())->isChecked());
    // Each caption must move its own box and leave the other alone: Label1 gives deleteWaves true
    // and recurse false, Label2 the reverse.
    QCOMPARE(frame.deleteWaves(), !recounts);
    QCOMPARE(frame.recurse(), recounts);
    // Only recursing alters which files are found, so only that box is expected to signal.
    QCOMPARE(recurseChanged.size(), recounts ? 1 : 0);
    QTest::mouseClick(control<QLabel>(frame, caption.constData()), Qt::LeftButton);
    QVERIFY(!frame.deleteWaves() && !frame.recurse());
}

void TestSelectionFrame::count_data()
{
    QTest::addColumn<quint64>("waves");
    QTest::addColumn<quint64>("upToDate");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << 0ull << 0ull << u" 0 files"_s;
    QTest::newRow("some") << 45ull << 0ull << u" 45 files"_s;
    // The files up to date stand beside the count and are not added to it: waveTotal stays 1 here,
    // not 4.
    QTest::newRow("some up to date") << 1ull << 3ull << u" 1 files (3 up to date)"_s;
}

void TestSelectionFrame::count()
{
    QFETCH(quint64, waves);
    QFETCH(quint64, upToDate);
    QFETCH(QString, shown);
    SelectionFrame frame;
    WaveCount count;
    count.waveFiles = waves;
    count.upToDate = upToDate;
    frame.showCount(count);
    auto *label = control<QLabel>(frame, "Label15");
    QCOMPARE(label->text(), shown);
    QCOMPARE(frame.waveTotal(), waves);

    // A count out says so; given up, the last one shows again.
    frame.showCounting();
    QCOMPARE(label->text(), u" counting…"_s);
    // While counting, the label changes but the total keeps the last known value.
    QCOMPARE(frame.waveTotal(), waves);
    frame.showLastCount();
    QCOMPARE(label->text(), shown);

    // Hidden while counting is off, the last count stays for when it comes back.
    frame.setCountShown(false);
    // isHidden is asked rather than isVisible, which would be false in any case because the frame
    // itself is never shown.
    QVERIFY(label->isHidden());
    QVERIFY(!label->isEnabled());
    frame.setCountShown(true);
    QVERIFY(!label->isHidden());
    QCOMPARE(label->text(), shown);
}

void TestSelectionFrame::choosingOffDuringARun()
{
    SelectionFrame frame;
    frame.setChoosingEnabled(false);
    // A child of a disabled widget reports itself disabled, so this holds whether the controls are
    // switched off singly or with the whole frame.
    for (const char *name : {"Dir1", "Drive1", "Browse", "Encode", "Check1", "Check3"})
        QVERIFY2(!control<QWidget>(frame, name)->isEnabled(), name);
    QVERIFY(!frame.isEnabled());
    frame.setChoosingEnabled(true);
    // Enabling a parent does not enable a child that was disabled on its own, so each control is
    // checked again.
    for (const char *name : {"Dir1", "Drive1", "Browse", "Encode", "Check1", "Check3", "Text1"})
        QVERIFY2(control<QWidget>(frame, name)->isEnabled(), name);
}

QTEST_MAIN(TestSelectionFrame)
#include "tst_selection_frame.moc"
