/*
 * Drives a MainWindow through its controls, found by object name, and compares labels, settings
 * and files with what a user should get. init() makes a fresh tree of waves and a settings file
 * for each test; openWindow() stores a setup there before it builds the window, then waits for the
 * first count. Encoding runs start a helper program in place of an encoder, and it logs its calls
 * for records() to read. Counts and runs proceed through the event loop, so tests wait for a
 * condition before they look at results.
 */
#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>
#include <QUrl>

#include "engine/run/encoding_run.h"
#include "settings/settings_store.h"
#include "tests/helpers/audio_files.h"
#include "tests/helpers/helper_record.h"
#include "tests/helpers/window_test_support.h"
#include "ui/directory_list.h"
#include "ui/drive_list.h"
#include "ui/main_window.h"
#include "ui/template_preview.h"

using namespace Qt::StringLiterals;

namespace {

using Setup = QList<std::pair<QString, QString>>;

// The exact text of Label15 while a count is out. countOut() compares against it, so if the
// window's wording changed and this did not, the waits would end at once and the checks after them
// would run too early.
const QString CountingText = u" counting…"_s;

Place place(const QByteArray &path)
{
    return {path, QString::fromUtf8(path)};
}

// Makes missing parent directories and replaces a file that is already there. The default content
// is four bytes: enough for a file to count as a wave by its name and as a non-empty MP3, but not
// real audio. A failing QVERIFY marks the test as failed and leaves this function, while the
// caller goes on.
void touch(const QString &path, const QByteArray &content = "RIFF")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

// Builds a window on its own settings file and a small tree of wave files:
//   music/a.wav, music/b.WAV, music/notes.txt, music/.hidden.wav,
//   music/Other/d.wav, music/Other/e.wav, music/Sub/c.wav
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test calls init() and cleanup() around each test function and around each row of its
    // data, so no row sees the tree, settings or window of another.
    void init();
    void cleanup();

    void startupOnEmptyStore();
    void startupOnStoredSetup();
    void openedOnADirectory();
    void controlsAsDesigned();
    void nothingIsClipped();
    void controlsInsideAndApart();
    void frameSwitching();
    void driveChangeOpensTheVolume();
    void driveOfTheOpenDirectoryKeepsIt();
    void unreadableDriveChangesNothing();
    void singleClickInDir1ChangesNothing();
    void openingAnEntryRecounts();
    void captionLabelsToggleTheirBoxes_data();
    void captionLabelsToggleTheirBoxes();
    void otherLabelsDoNothing();
    void countingOff();
    void tabOrder_data();
    void tabOrder();
    void saveSettings();
    void unreadableSettingsAreSaidAtStart();
    void wholeRun();
    void progressOfParallelRun_data();
    void progressOfParallelRun();
    void stopDuringRun();
    void stopNowBesideARealFailure();
    void closeDuringRunAsks_data();
    void closeDuringRunAsks();
    void failuresSayWhy();
    void unusableTemplateIsSaidOnce_data();
    void unusableTemplateIsSaidOnce();
    void longNamesKeepTheCount();
    void notifiesWhenAway_data();
    void notifiesWhenAway();
    void templatePreview_data();
    void templatePreview();
    void previewFollowsDirectoryAndBitrate();
    void pathBoxIsForReading();
    void typedStartDirectoryOpens_data();
    void typedStartDirectoryOpens();
    void browseButtonOpensTheChosenDirectory();
    void droppedFolderOpens_data();
    void droppedFolderOpens();
    void keyboard();
    void unsavedSetupOnClose_data();
    void unsavedSetupOnClose();
    void skipEncodedFiles();
    void outputDirectory_data();
    void outputDirectory();
    void windowAnswersWhileCounting();
    void newerCountWins_data();
    void newerCountWins();

private:
    /// Opens the window on `setup`; its first count is waited for unless `awaitCount` is false.
    MainWindow *openWindow(const Setup &setup = {}, bool awaitCount = true);
    /// Waits for the count that the window has out, if any, to be shown.
    void waitForCount();
    // False as well when counting is switched off, since the label then keeps some other text; a
    // wait on it then ends at once.
    bool countOut() const { return control<QLabel>("Label15")->text() == CountingText; }
    /// A tree whose count with skipping on looks at many MP3s: LIBRARY/new.wav and, each with
    /// its MP3 up to date, LibraryShelves times LibraryBooks waves in LIBRARY/shelf/dNN.
    QString makeLibrary() const;
    // 40 shelves of 50 books give 2000 waves that are up to date, beside the one wave that is not.
    static constexpr int LibraryShelves = 40;
    static constexpr int LibraryBooks = 50;
    template<typename T>
    T *control(const char *name) const
    {
        // The leading :: reaches the free helper of the same name; without it the call would find
        // this member again. The window has to be open.
        return ::control<T>(*m_window, name);
    }
    QString music() const { return m_dir->path() + u"/music"_s; }
    /// The test helper as encoder: it writes a 100-byte MP3 after `sleepMs`, and first waits for
    /// `gate` to exist when one is given.
    QString encoderTemplate(int sleepMs, const QString &gate = {}) const;
    /// A gate (see encoderTemplate) that opens once the run's count is in, so that the files
    /// after the first ones start with the total known.
    QString gateOpenedByCount(EncodingRun *run);
    // One inner list per call of the helper, holding its arguments. The wave is the last of them,
    // because the templates used here end in -- "%w". The log lies in m_dir, so a row begins
    // without any record.
    QList<QList<QByteArray>> records() const;
    void clickLabel(const char *name);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<MainWindow> m_window;
    QString m_home;
    // Filled through the FakeNotifier that openWindow() installs, and emptied there for each new
    // window.
    QStringList m_notified;
    // Counts how often the window asked about unsaved edits; openWindow() sets it back to 0.
    int m_unsavedAsked = 0;
    // Read at the moment the question is asked, so a test may set it after openWindow(). It is not
    // reset between tests: one that depends on the answer has to set it itself.
    MainWindow::UnsavedSetupAnswer m_unsavedAnswer = MainWindow::UnsavedSetupAnswer::Discard;
};

void TestMainWindow::initTestCase()
{
    // Static, so that the directory outlives this function and stays in place for the tests that
    // follow.
    static QTemporaryDir home;
    QVERIFY(home.isValid());
    m_home = home.path();
    // Set before a window exists, because the default start directory, the place named Home and a
    // typed "~" are all expected to lead here and not to the real home of whoever runs the tests.
    qputenv("HOME", QFile::encodeName(m_home));
    // The one wave in this home: startupOnEmptyStore() and the "~" row of
    // typedStartDirectoryOpens() expect a count of 1 from it.
    touch(m_home + u"/in-home.wav"_s);
}

void TestMainWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Counted without subdirectories, this tree gives 2 (a.wav and b.WAV, the case of the suffix
    // being ignored); with them 2 + 2 + 1 = 5. The text file and the hidden wave belong to neither
    // number, and many tests rely on both.
    for (const char *name :
         {"a.wav", "b.WAV", "notes.txt", ".hidden.wav", "Other/d.wav", "Other/e.wav", "Sub/c.wav"})
        touch(music() + u'/' + QString::fromLatin1(name));
    // The settings file lies beside music() and not in it, so counts and runs over music() do not
    // meet it, and it goes away with m_dir.
    m_settings = SettingsStore::openSettingsFile(m_dir->path() + u"/config/Cantorel.ini"_s);
    m_store = std::make_unique<SettingsStore>(*m_settings);
}

void TestMainWindow::cleanup()
{
    // The reverse of the order of construction: the window was built on the store, the store on
    // the settings, and the settings file lies in the temporary directory.
    m_window.reset();
    m_store.reset();
    m_settings.reset();
    m_dir.reset();
}

// Leaves the window hidden; tests that need focus, key handling or real visibility show it
// themselves. The window belongs to m_window, so the returned pointer is good until cleanup() or
// the next call.
MainWindow *TestMainWindow::openWindow(const Setup &setup, bool awaitCount)
{
    // The setup has to be in the settings before the window is built, since tests expect the
    // controls to show it from the start. Keys that a test leaves out take their defaults.
    m_settings->beginGroup(u"Initialization"_s);
    for (const auto &[key, value] : setup)
        m_settings->setValue(key, value);
    m_settings->endGroup();
    m_settings->sync();
    m_window = std::make_unique<MainWindow>(*m_store);
    m_notified.clear();
    m_window->setNotifier(std::make_unique<FakeNotifier>(m_notified));
    m_unsavedAsked = 0;
    // Stands in for the question a user would get on closing with unsaved edits. A real dialog
    // would wait for an answer that does not come.
    m_window->setUnsavedSetupQuestion([this](QWidget *) {
        ++m_unsavedAsked;
        return m_unsavedAnswer;
    });
    // Whatever it waited for, the test's own checks say what went wrong.
    if (awaitCount && !QTest::qWaitFor([this] { return !countOut(); }, 30000))
        qWarning("the first count did not come");
    return m_window.get();
}

// Relies on the window showing the counting text in the same call that asks for a count, as
// countingOff() checks. So it is called after the click or the change of directory, and returns at
// once if no count is out. On a timeout it marks the test as failed, but the caller continues.
void TestMainWindow::waitForCount()
{
    QTRY_VERIFY_WITH_TIMEOUT(!countOut(), 30000);
}

QString TestMainWindow::makeLibrary() const
{
    const QString library = m_dir->path() + u"/library"_s;
    touch(library + u"/new.wav"_s);
    for (int shelf = 0; shelf < LibraryShelves; ++shelf) {
        for (int book = 0; book < LibraryBooks; ++book) {
            // Shelf 3 and book 7 give shelf/d03/t07: both numbers are padded with zeros to two
            // digits.
            const QString name = u"%1/shelf/d%2/t%3"_s.arg(library)
                                     .arg(shelf, 2, 10, QChar(u'0'))
                                     .arg(book, 2, 10, QChar(u'0'));
            // Written after its wave: up to date.
            touch(name + u".wav"_s);
            touch(name + u".mp3"_s);
        }
    }
    // The caller gets the root of the tree, whose top level holds new.wav alone; the 2000 other
    // waves are reached only when subdirectories are included.
    return library;
}

// With 50 ms and no gate the template reads: "HELPER" --record "DIR/record.log" --write "%m" 100
// --sleep 50 -- "%w". arg() fills in the numbered places; %m and %w are not numbers, so they stay
// for the program under test to expand for each file.
QString TestMainWindow::encoderTemplate(int sleepMs, const QString &gate) const
{
    // The option ends in a space of its own and the template has none after %3, so a missing gate
    // leaves no gap.
    const QString wait = gate.isEmpty() ? QString() : uR"(--wait-for "%1" )"_s.arg(gate);
    return uR"("%1" --record "%2" %3--write "%m" 100 --sleep %4 -- "%w")"_s.arg(
        QString::fromUtf8(CANTOREL_TEST_HELPER), m_dir->path() + u"/record.log"_s, wait,
        QString::number(sleepMs));
}

// Has to be called before the run starts, so that the connection sees the count arrive. Without
// the gate a quick encoder could end before the count is in, and texts such as "(2/5)" would
// depend on which of the two was faster.
QString TestMainWindow::gateOpenedByCount(EncodingRun *run)
{
    const QString gate = m_dir->path() + u"/counted"_s;
    // A total above 0 is the sign that the count is in. Later signals write the gate file again,
    // which changes nothing for an encoder that only waits for it to exist.
    connect(run, &EncodingRun::progressChanged, this, [gate](const RunProgress &progress) {
        if (progress.total > 0)
            touch(gate);
    });
    return gate;
}

QList<QList<QByteArray>> TestMainWindow::records() const
{
    return readHelperRecords(m_dir->path() + u"/record.log"_s);
}

// Sends a real mouse press and release to the label, so the widget's own handling decides the
// outcome, including a disabled label that ignores them.
void TestMainWindow::clickLabel(const char *name)
{
    QTest::mouseClick(control<QLabel>(name), Qt::LeftButton);
}

// With nothing stored the window opens on the home directory that initTestCase() made, counting is
// on, and deleting, recursing and skipping are off or unset.
void TestMainWindow::startupOnEmptyStore()
{
    openWindow();
    QCOMPARE(control<QComboBox>("Combo1")->currentText(), u"128000"_s);
    QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(m_home));
    QCOMPARE(control<DriveList>("Drive1")->currentText(), u"Home"_s);
    QCOMPARE(control<QLineEdit>("Text1")->text(), m_home);
    QCOMPARE(m_window->directory(), QFile::encodeName(m_home));
    QCOMPARE(control<QLineEdit>("StartDirectory")->text(), m_home);
    QCOMPARE(control<QLineEdit>("TransFile")->text(), u"songs.txt"_s);
    QCOMPARE(control<QLineEdit>("FilePrefix")->text(), u"track"_s);
    QCOMPARE(control<QLineEdit>("FileSuffix")->text(), QString());
    QCOMPARE(control<QLineEdit>("EncoderFilename")->text(), defaultEncoderTemplate());
    QVERIFY(control<QCheckBox>("UseTrans")->isChecked());
    QVERIFY(control<QCheckBox>("Check2")->isChecked());
    QVERIFY(!control<QCheckBox>("Check1")->isChecked());
    QVERIFY(!control<QCheckBox>("Check3")->isChecked());
    QVERIFY(m_window->countEnabled());
    QCOMPARE(m_window->waveTotal(), 1u);
    QCOMPARE(control<QLabel>("Label15")->text(), u" 1 files"_s);
    // Before the window is shown, isHidden() is the usable question: it tells whether the label
    // itself was hidden, while isVisible() is false for any child of a window that is not on
    // screen.
    QVERIFY(!control<QLabel>("Label15")->isHidden());
    QVERIFY(control<QLabel>("Label15")->isEnabled());

    // From here on isVisible() has a meaning, so the two frames and the buttons can be told apart
    // by it.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(control<QGroupBox>("SelectionFrame")->isVisible());
    QVERIFY(!control<QGroupBox>("SetupFrame")->isVisible());
    QVERIFY(control<QPushButton>("Selection")->isVisible());
    QCOMPARE(control<QPushButton>("Selection")->text(), u"Se&tup"_s);
    QVERIFY(!control<QPushButton>("Command1")->isVisible());
    QVERIFY(!control<QPushButton>("Command1")->isEnabled());
    QVERIFY(control<QLabel>("Label9")->text().isEmpty());
    QVERIFY(!control<QLabel>("Label9")->isEnabled());
    QVERIFY(control<QPushButton>("Encode")->isEnabled());
    QVERIFY(!m_window->isRunning());
}

// Stores a value for each setting looked at, nearly all unlike the defaults, and expects the
// controls to show them without any action by the user.
void TestMainWindow::startupOnStoredSetup()
{
    openWindow({{u"BitRate"_s, u"8"_s},
                {u"StartDirectory"_s, music() + u'/'},
                {u"TranslationFilename"_s, u"titles.txt"_s},
                {u"WaveFilePrefix"_s, u"take"_s},
                {u"WaveFileSuffix"_s, u"-x"_s},
                {u"EncoderString"_s, u"enc %w"_s},
                {u"UseTranslationFile"_s, u"False"_s},
                {u"CountWaves"_s, u"False"_s},
                {u"SkipEncoded"_s, u"True"_s},
                {u"OutputDirectory"_s, u"/srv/mp3"_s}});
    // The stored bitrate is an index and not a rate: entry 8, counted from 0, is 128000.
    QCOMPARE(control<QComboBox>("Combo1")->currentText(), u"128000"_s);
    QVERIFY(control<QCheckBox>("SkipEncoded")->isChecked());
    QCOMPARE(control<QLineEdit>("OutputDirectory")->text(), u"/srv/mp3"_s);
    QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(music()));
    QCOMPARE(control<QLineEdit>("Text1")->text(), music());
    // Stored with a trailing slash and shown without one, as the path box and Dir1 also do.
    QCOMPARE(control<QLineEdit>("StartDirectory")->text(), music());
    QCOMPARE(control<QLineEdit>("TransFile")->text(), u"titles.txt"_s);
    QCOMPARE(control<QLineEdit>("FilePrefix")->text(), u"take"_s);
    QCOMPARE(control<QLineEdit>("FileSuffix")->text(), u"-x"_s);
    QCOMPARE(control<QLineEdit>("EncoderFilename")->text(), u"enc %w"_s);
    QVERIFY(!control<QCheckBox>("UseTrans")->isChecked());
    QVERIFY(!control<QCheckBox>("Check2")->isChecked());
    QVERIFY(!m_window->countEnabled());
    // Counting was off from the start, so no count has run and the total is still 0.
    QCOMPARE(m_window->waveTotal(), 0u);
    QVERIFY(control<QLabel>("Label15")->isHidden());
    QVERIFY(!control<QLabel>("Label15")->isEnabled());
    // Which entry holds the temporary directory depends on the volumes of the machine, so the
    // list's own answer is what the selection is compared with.
    QCOMPARE(control<DriveList>("Drive1")->currentIndex(),
             control<DriveList>("Drive1")->placeIndexFor(QFile::encodeName(music())));
}

// `cantorel DIR` and a file manager's "Open with" show DIR as if it had been opened in Dir1; the
// stored start directory stays, as it is what the next plain start opens.
void TestMainWindow::openedOnADirectory()
{
    openWindow({{u"StartDirectory"_s, music()}, {u"CountWaves"_s, u"True"_s}});
    const QString other = music() + u"/Other"_s;
    QVERIFY(m_window->openDirectory(QFile::encodeName(other)));
    waitForCount();
    QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(other));
    QCOMPARE(m_window->directory(), QFile::encodeName(other));
    QCOMPARE(m_window->waveTotal(), 2u);
    QCOMPARE(control<QLineEdit>("StartDirectory")->text(), other);
    // The box follows the directory opened, but the store is not written by that.
    QCOMPARE(m_store->load().startDirectory, music());

    // A file is no directory: the call returns false and the window stays on Other.
    QVERIFY(!m_window->openDirectory(QFile::encodeName(music() + u"/a.wav"_s)));
    QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(other));
}

void TestMainWindow::controlsAsDesigned()
{
    openWindow();
    QCOMPARE(m_window->windowTitle(), u"Cantorel"_s);
    QVERIFY(!(m_window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(m_window->windowFlags() & Qt::WindowMinimizeButtonHint);
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
    QVERIFY(!m_window->windowIcon().isNull());

    auto *combo = control<QComboBox>("Combo1");
    QVERIFY(!combo->isEditable());
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i)
        entries.append(combo->itemText(i));
    // The order matters as well as the values, because the settings store the position in this
    // list.
    QCOMPARE(entries, (QStringList{u"8000"_s, u"16000"_s, u"24000"_s, u"32000"_s, u"56000"_s,
                                   u"64000"_s, u"96000"_s, u"112000"_s, u"128000"_s, u"160000"_s,
                                   u"192000"_s, u"224000"_s, u"256000"_s, u"320000"_s}));
    QVERIFY(control<QLabel>("Label15")->alignment() & Qt::AlignRight);
    // The placeholders as a table, each in bold; short names are no concern on Linux.
    const QString placeholders = control<QLineEdit>("EncoderFilename")->toolTip();
    // Qt shows a tooltip as rich text only if it looks like it; otherwise the user would read the
    // tags themselves.
    QVERIFY(Qt::mightBeRichText(placeholders));
    QVERIFY(placeholders.contains(u"<table"_s));
    // In the pattern the first percent sign is literal and %1 is the argument, so for the letter w
    // the tip has to contain <b>%w</b>.
    for (const char letter : QByteArrayView("wWmMpPobktna"))
        QVERIFY2(placeholders.contains(u"<b>%%1</b>"_s.arg(QLatin1Char(letter))), &letter);
    QVERIFY(placeholders.contains(u"same as %w on Linux"_s));
    QVERIFY(!placeholders.contains(u"short"_s, Qt::CaseInsensitive));
    QCOMPARE(control<QCheckBox>("Check1")->text(), QString());
    QCOMPARE(control<QLabel>("Label1")->toolTip(), control<QCheckBox>("Check1")->toolTip());

    // Frames share one place; the design's proportions survive the scaling.
    QCOMPARE(control<QGroupBox>("SelectionFrame")->geometry(),
             control<QGroupBox>("SetupFrame")->geometry());
    const double scale = m_window->layoutScale();
    QVERIFY(scale >= 1.0);
    // Sizes come from design units divided by 15 and multiplied by the scale. At a scale of 1 the
    // width is 5085 / 15 = 339 pixels and Label1 stands at 480 / 15 = 32; at 1.2 they are 407 and
    // 38 after rounding.
    QCOMPARE(m_window->width(), qRound(5085 * scale / 15));
    QCOMPARE(control<QLabel>("Label1")->x(), qRound(480 * scale / 15));
    // Taller for the rows added since, it still fits a 1280 x 1024 screen at 1.5 times, with room
    // for a title bar and a panel.
    QVERIFY((m_window->height() + 80) * 1.5 <= 1024);
    // In pixels, the width may reach 853 and the height 602, since (602 + 80) * 1.5 = 1023.
    QVERIFY(m_window->width() * 1.5 <= 1280);
}

// Measures texts with the font each widget really uses, so the result depends on the fonts of the
// machine. A longer caption or a narrower control shows up here.
void TestMainWindow::nothingIsClipped()
{
    openWindow();
    // Includes the labels in the setup frame, which is not the one on view: geometry and font
    // metrics are there for hidden widgets too. Labels without a name or without text are passed
    // over.
    for (const QLabel *label : m_window->findChildren<QLabel *>()) {
        if (label->objectName().isEmpty() || label->text().isEmpty())
            continue;
        // A mnemonic's "&" is not drawn.
        const QString shown = QString(label->text()).remove(u'&');
        QVERIFY2(label->fontMetrics().horizontalAdvance(shown) <= label->width(),
                 qPrintable(label->objectName()));
        QVERIFY2(label->fontMetrics().height() <= label->height(), qPrintable(label->objectName()));
    }
    // The switch button shows both captions in turn.
    const auto *selection = control<QPushButton>("Selection");
    // The window opens with the caption "Setup", so the loop over the buttons below would not
    // measure this longer one. The same goes for "Stop now", which appears only during a run.
    QVERIFY(selection->fontMetrics().horizontalAdvance(u"Selection"_s) < selection->width());
    // So does Stop, pressed once.
    const auto *stop = control<QPushButton>("Command1");
    QVERIFY(stop->fontMetrics().horizontalAdvance(u"Stop now"_s) < stop->width());
    for (const QPushButton *button : m_window->findChildren<QPushButton *>())
        QVERIFY2(button->fontMetrics().horizontalAdvance(QString(button->text()).remove(u'&'))
                     < button->width(),
                 qPrintable(button->objectName()));
    for (const QWidget *box : m_window->findChildren<QLineEdit *>())
        QVERIFY2(box->sizeHint().height() <= box->height(), qPrintable(box->objectName()));
    for (const QWidget *box : m_window->findChildren<QComboBox *>())
        QVERIFY2(box->sizeHint().height() <= box->height(), qPrintable(box->objectName()));
    const auto *bar = control<QProgressBar>("ProgressBar");
    QVERIFY(bar->sizeHint().height() <= bar->height());
}

// Looks at geometry alone, so the window need not be shown. A control added to the window itself
// changes the number expected below and has to find a free place.
void TestMainWindow::controlsInsideAndApart()
{
    openWindow();
    auto *bar = control<QProgressBar>("ProgressBar");
    QVERIFY(bar->isHidden());
    QCOMPARE(bar->focusPolicy(), Qt::NoFocus);

    // The window's own controls each keep a place of their own, the two frames sharing one.
    QList<QWidget *> bottom;
    // Only direct children: their geometry is in the window's coordinates, so it can be compared
    // with the window's rect() and with one another. Controls inside a frame are looked at
    // separately.
    for (QWidget *widget : m_window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (widget->objectName().isEmpty())
            continue;
        QVERIFY2(m_window->rect().contains(widget->geometry()), qPrintable(widget->objectName()));
        // The frames and Details are left out of the overlap check because they share places on
        // purpose: the frames with each other, Details with Command1.
        if (!qobject_cast<QGroupBox *>(widget) && widget->objectName() != u"Details"_s)
            bottom.append(widget);
    }
    // Selection, the bar, Files, Stop and the status line.
    QCOMPARE(bottom.size(), 5);
    // Details shows only between runs, Stop only during one: they share a place.
    QCOMPARE(control<QPushButton>("Details")->geometry(),
             control<QPushButton>("Command1")->geometry());
    // Checking against one frame is enough, as controlsAsDesigned() holds both frames to the same
    // geometry.
    const QRect frame = control<QGroupBox>("SelectionFrame")->geometry();
    for (qsizetype i = 0; i < bottom.size(); ++i) {
        QVERIFY2(!bottom[i]->geometry().intersects(frame), qPrintable(bottom[i]->objectName()));
        // Starting at i + 1 looks at each pair once and does not compare a control with itself:
        // five controls make ten pairs.
        for (qsizetype j = i + 1; j < bottom.size(); ++j)
            QVERIFY2(!bottom[i]->geometry().intersects(bottom[j]->geometry()),
                     qPrintable(bottom[i]->objectName() + u" and "_s + bottom[j]->objectName()));
    }
    // The bar fills the row between Selection and Files, level with them; Files stands before
    // Stop.
    const auto *selection = control<QPushButton>("Selection");
    const auto *files = control<QPushButton>("Files");
    const auto *stop = control<QPushButton>("Command1");
    // QRect::right() is the last column inside the rectangle, so a strict comparison means that
    // the neighbours do not overlap, though they may touch.
    QVERIFY(bar->x() > selection->geometry().right());
    QVERIFY(bar->geometry().right() < files->x());
    QVERIFY(files->geometry().right() < stop->x());
    QCOMPARE(files->y(), stop->y());
    QCOMPARE(bar->y(), stop->y());
    QCOMPARE(bar->height(), stop->height());

    for (const char *name : {"SelectionFrame", "SetupFrame"}) {
        const auto *frameBox = control<QGroupBox>(name);
        // A child's geometry is relative to its frame, hence the comparison with the frame's
        // rect() and not with its geometry().
        for (const QWidget *inside : frameBox->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            QVERIFY2(frameBox->rect().contains(inside->geometry()),
                     qPrintable(inside->objectName()));
    }
}

// Two presses on the same button go to the setup frame and back. Its caption names the frame that
// the next press would bring.
void TestMainWindow::frameSwitching()
{
    openWindow({{u"StartDirectory"_s, music()}});
    auto *selection = control<QPushButton>("Selection");
    auto *selectionFrame = control<QGroupBox>("SelectionFrame");
    auto *setupFrame = control<QGroupBox>("SetupFrame");
    const QString start = control<QLineEdit>("StartDirectory")->text();

    QTest::mouseClick(selection, Qt::LeftButton);
    // The window is not on screen, so isVisibleTo() is asked: whether the frame would be visible
    // if the window were.
    QVERIFY(setupFrame->isVisibleTo(m_window.get()));
    QVERIFY(!selectionFrame->isVisibleTo(m_window.get()));
    QCOMPARE(selection->text(), u"Se&lection"_s);

    QTest::mouseClick(selection, Qt::LeftButton);
    QVERIFY(!setupFrame->isVisibleTo(m_window.get()));
    QVERIFY(selectionFrame->isVisibleTo(m_window.get()));
    QCOMPARE(selection->text(), u"Se&tup"_s);
    QCOMPARE(control<QLineEdit>("StartDirectory")->text(), start);
    // Switching frames has neither changed the start directory nor the total.
    QCOMPARE(m_window->waveTotal(), 2u);
}

void TestMainWindow::driveChangeOpensTheVolume()
{
    const QString volumeRoot = m_dir->path() + u"/volume"_s;
    touch(volumeRoot + u"/one.wav"_s);
    touch(volumeRoot + u"/two.wav"_s);
    touch(volumeRoot + u"/three.wav"_s);
    openWindow({{u"StartDirectory"_s, music()}});
    auto *drive = control<DriveList>("Drive1");
    // Replaces the volumes of the machine with known ones, so that the indexes below mean the same
    // wherever the test runs.
    drive->setPlaces({place("/"), place(QFile::encodeName(volumeRoot))});
    // music() is not below the volume directory, so this selects "/" at index 0. The window must
    // not take it for a user's choice and jump to the root, as the next line checks.
    QVERIFY(drive->setDrive(QFile::encodeName(music())));
    QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(music()));

    // Choosing the other entry opens the volume at its root, and its three waves replace the two
    // of music() in the count.
    drive->setCurrentIndex(1);
    waitForCount();
    QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(volumeRoot));
    QCOMPARE(control<QLineEdit>("Text1")->text(), volumeRoot);
    QCOMPARE(control<QLineEdit>("StartDirectory")->text(), volumeRoot);
    QCOMPARE(m_window->waveTotal(), 3u);
    QCOMPARE(control<QLabel>("Label15")->text(), u" 3 files"_s);
}

void TestMainWindow::driveOfTheOpenDirectoryKeepsIt()
{
    openWindow({{u"StartDirectory"_s, music() + u"/Sub"_s}});
    auto *drive = control<DriveList>("Drive1");
    drive->setPlaces({place("/"), place(QFile::encodeName(m_dir->path()))});
    // The place chosen holds the directory that is already open, so the window stays in Sub
    // instead of going up to the place's root. The count remains that of Sub, which has one wave.
    drive->setCurrentIndex(1);
    waitForCount();
    QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(music() + u"/Sub"_s));
    QCOMPARE(control<QLineEdit>("Text1")->text(), music() + u"/Sub"_s);
    QCOMPARE(m_window->waveTotal(), 1u);
}

void TestMainWindow::unreadableDriveChangesNothing()
{
    openWindow({{u"StartDirectory"_s, music()}});
    auto *drive = control<DriveList>("Drive1");
    drive->setPlaces({place(QFile::encodeName(m_dir->path())),
                      place(QFile::encodeName(m_dir->path() + u"/gone"_s))});
    QVERIFY(drive->setDrive(QFile::encodeName(music())));
    // The directory "gone" was not created. The list goes back to the entry that holds music(),
    // and the window does not move.
    drive->setCurrentIndex(1);
    QCOMPARE(drive->currentIndex(), 0);
    QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(music()));
    QCOMPARE(control<QLineEdit>("Text1")->text(), music());
}

void TestMainWindow::singleClickInDir1ChangesNothing()
{
    openWindow({{u"StartDirectory"_s, music()}});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *dir1 = control<DirectoryList>("Dir1");
    // Entries are the subdirectories, counted from 0 in alphabetical order: Other is 0, Sub is 1.
    QCOMPARE(dir1->entryText(1), music() + u"/Sub"_s);
    // The widget lists the ancestors of the open directory before its subdirectories, so entry 1
    // is at row ancestorCount() + 1. Leaving out that offset would click on a parent directory.
    const QRect row = dir1->visualItemRect(dir1->item(dir1->ancestorCount() + 1));
    QTest::mouseClick(dir1->viewport(), Qt::LeftButton, {}, row.center());

    // The click did reach the row, which is now selected; without this check an ignored click
    // would pass for one that changes nothing.
    QCOMPARE(dir1->listIndex(), 1);
    QCOMPARE(control<QLineEdit>("Text1")->text(), music());
    QCOMPARE(control<QLineEdit>("StartDirectory")->text(), music());
    QCOMPARE(m_window->waveTotal(), 2u);
}

void TestMainWindow::openingAnEntryRecounts()
{
    openWindow({{u"StartDirectory"_s, music()}});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Text typed but not confirmed. Opening a directory afterwards replaces it, so the box does
    // not keep a path that was not opened.
    control<QLineEdit>("StartDirectory")->setText(u"/typed/by/hand"_s);
    auto *dir1 = control<DirectoryList>("Dir1");
    const QRect row = dir1->visualItemRect(dir1->item(dir1->ancestorCount()));
    // A user's double click reaches the list as a click followed by a double click, so both are
    // sent.
    QTest::mouseClick(dir1->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(dir1->viewport(), Qt::LeftButton, {}, row.center());
    waitForCount();

    QCOMPARE(dir1->path(), QFile::encodeName(music() + u"/Other"_s));
    QCOMPARE(control<QLineEdit>("Text1")->text(), music() + u"/Other"_s);
    QCOMPARE(control<QLineEdit>("StartDirectory")->text(), music() + u"/Other"_s);
    QCOMPARE(m_window->waveTotal(), 2u);
    QCOMPARE(control<QLabel>("Label15")->text(), u" 2 files"_s);
}

void TestMainWindow::captionLabelsToggleTheirBoxes_data()
{
    QTest::addColumn<QByteArray>("labelName");
    QTest::addColumn<QByteArray>("boxName");
    QTest::addColumn<quint64>("countWhenChecked");
    QTest::addColumn<quint64>("countWhenUnchecked");
    QTest::newRow("Label1 deletes") << QByteArray("Label1") << QByteArray("Check1") << 2ull << 2ull;
    // Recursing adds the two waves in Other and the one in Sub to the two at the top: 5 in place
    // of 2. The other two boxes have no bearing on the count, so their rows expect 2 both times.
    QTest::newRow("Label2 recurses and recounts")
        << QByteArray("Label2") << QByteArray("Check3") << 5ull << 2ull;
    QTest::newRow("Label6 translates")
        << QByteArray("Label6") << QByteArray("UseTrans") << 2ull << 2ull;
}

void TestMainWindow::captionLabelsToggleTheirBoxes()
{
    QFETCH(QByteArray, labelName);
    QFETCH(QByteArray, boxName);
    QFETCH(quint64, countWhenChecked);
    QFETCH(quint64, countWhenUnchecked);
    // UseTrans is checked when nothing is stored, so it is switched off here. That way all three
    // rows begin with an unchecked box.
    openWindow({{u"StartDirectory"_s, music()}, {u"UseTranslationFile"_s, u"False"_s}});
    auto *box = control<QCheckBox>(boxName.constData());
    QVERIFY(!box->isChecked());

    clickLabel(labelName.constData());
    QVERIFY(box->isChecked());
    waitForCount();
    QCOMPARE(m_window->waveTotal(), countWhenChecked);
    clickLabel(labelName.constData());
    QVERIFY(!box->isChecked());
    waitForCount();
    QCOMPARE(m_window->waveTotal(), countWhenUnchecked);
    QCOMPARE(control<QLabel>("Label15")->text(), u" %1 files"_s.arg(countWhenUnchecked));

    // The box's own square does the same.
    QTest::mouseClick(box, Qt::LeftButton);
    // Goes through the box and not its label, and must have the same effect on the total.
    QVERIFY(box->isChecked());
    waitForCount();
    QCOMPARE(m_window->waveTotal(), countWhenChecked);

    // A disabled label does nothing.
    control<QLabel>(labelName.constData())->setEnabled(false);
    // The box is checked at this point, so a click that still got through would show as unchecked.
    clickLabel(labelName.constData());
    QVERIFY(box->isChecked());
}

// Label1, Label2, Label6 and Label16 are missing from the list below because they do toggle a box.
// The labels here must leave the boxes, the total and the status line as they are.
void TestMainWindow::otherLabelsDoNothing()
{
    openWindow({{u"StartDirectory"_s, music()}});
    const QList<QCheckBox *> boxes = m_window->findChildren<QCheckBox *>();
    QList<bool> before;
    // Taken as values before the clicks, since the pointers in the list would show the state after
    // them.
    for (const QCheckBox *box : boxes)
        before.append(box->isChecked());
    const quint64 total = m_window->waveTotal();

    for (const char *name : {"Label3", "Label4", "Label5", "Label7", "Label8", "Label9", "Label15",
                             "Label17", "Label18"})
        clickLabel(name);

    QList<bool> after;
    for (const QCheckBox *box : boxes)
        after.append(box->isChecked());
    QCOMPARE(after, before);
    QCOMPARE(m_window->waveTotal(), total);
    QVERIFY(control<QLabel>("Label9")->text().isEmpty());
}

void TestMainWindow::countingOff()
{
    openWindow({{u"StartDirectory"_s, music()}});
    auto *label15 = control<QLabel>("Label15");
    QCOMPARE(label15->text(), u" 2 files"_s);

    // Label16 is the caption of Check2, the switch for counting.
    clickLabel("Label16");
    QVERIFY(!control<QCheckBox>("Check2")->isChecked());
    QVERIFY(!m_window->countEnabled());
    QVERIFY(label15->isHidden());
    QVERIFY(!label15->isEnabled());

    // Recursing is switched on and the directory changed while counting is off. Neither starts a
    // count: the hidden label and the total keep the values from before.
    clickLabel("Label2");
    control<DirectoryList>("Dir1")->setPath(QFile::encodeName(music() + u"/Other"_s));
    QCOMPARE(control<QLineEdit>("Text1")->text(), music() + u"/Other"_s);
    QCOMPARE(m_window->waveTotal(), 2u);
    QCOMPARE(label15->text(), u" 2 files"_s);

    // Switched on again, the count is fresh: Other with its subdirectories holds two.
    control<QCheckBox>("Check2")->setChecked(true);
    QVERIFY(m_window->countEnabled());
    QVERIFY(!label15->isHidden());
    QTRY_COMPARE(label15->text(), u" 2 files"_s);
    control<DirectoryList>("Dir1")->setPath(QFile::encodeName(music()));
    // Recursing is still on from the click above, so music() now gives 5 and not 2.
    QTRY_COMPARE(label15->text(), u" 5 files"_s);

    // Switched off while a count is out, it gives the count up: the last one stays.
    clickLabel("Label2");
    // The text changes within the click itself. The result can arrive only through the event loop,
    // so the next click comes while the count is still out.
    QCOMPARE(label15->text(), CountingText);
    clickLabel("Label16");
    QCOMPARE(label15->text(), u" 5 files"_s);
    // Leaves time for a result that was not given up. It would be 2, as recursing was just
    // switched off, and so could not be mistaken for the 5 that has to stay.
    QTest::qWait(100);
    QCOMPARE(label15->text(), u" 5 files"_s);
    QCOMPARE(m_window->waveTotal(), 5u);
}

void TestMainWindow::tabOrder_data()
{
    // A cycle begins with the control after Selection, where the focus starts, and ends with
    // Selection itself, so its length is the number of Tab presses that lead once around.
    QTest::addColumn<bool>("setupFrame");
    QTest::addColumn<QStringList>("cycle");
    QTest::newRow("selection frame")
        << false << QStringList{u"Dir1"_s,   u"Browse"_s, u"Text1"_s,  u"Encode"_s,
                                u"Check1"_s, u"Check3"_s, u"Drive1"_s, u"Selection"_s};
    QTest::newRow("setup frame") << true
                                 << QStringList{
                                        u"StartDirectory"_s,  u"FilePrefix"_s, u"TransFile"_s,
                                        u"UseTrans"_s,        u"Presets"_s,    u"EncoderFilename"_s,
                                        u"AlbumCommand"_s,    u"SaveButton"_s, u"Combo1"_s,
                                        u"ReplayGain"_s,      u"Jobs"_s,       u"WriteTags"_s,
                                        u"OutputDirectory"_s, u"Check2"_s,     u"SkipEncoded"_s,
                                        u"FileSuffix"_s,      u"Selection"_s};
}

void TestMainWindow::tabOrder()
{
    QFETCH(bool, setupFrame);
    QFETCH(QStringList, cycle);
    openWindow({{u"StartDirectory"_s, music()}});
    m_window->show();
    m_window->activateWindow();
    // Without an active window the application has no focus widget, and the keys below would have
    // nowhere to go.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QCOMPARE(QApplication::focusWidget(), control<QPushButton>("Selection"));
    // Unlike a mouse press, click() leaves the focus alone, so both rows start from Selection.
    if (setupFrame)
        control<QPushButton>("Selection")->click();

    QStringList seen;
    for (qsizetype i = 0; i < cycle.size(); ++i) {
        // The key goes to whichever widget has the focus now, so each press carries on from where
        // the last one led. Controls in the hidden frame are skipped by Qt.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(seen, cycle);
}

void TestMainWindow::saveSettings()
{
    openWindow({{u"StartDirectory"_s, music()},
                {u"BitRate"_s, u"3"_s},
                {u"AlbumCommand"_s, u"mp3gain -a %F"_s}});
    QCOMPARE(control<QLineEdit>("AlbumCommand")->text(), u"mp3gain -a %F"_s);
    // The quotes, the shell's own dollar signs and the percent placeholders have to be stored as
    // typed; expanding them is a matter for a run and not for saving.
    control<QLineEdit>("AlbumCommand")->setText(uR"(sh -c 'ls "$@" > "$0/%a.m3u"' %o %F)"_s);
    // Outer spaces, commas, double quotes and a leading or embedded at sign are where a settings
    // file in INI form may trim or reinterpret a value. The text has to come back unchanged.
    control<QLineEdit>("TransFile")->setText(u" list, \"of\" 100% @songs "_s);
    QTest::mouseClick(control<QLabel>("Label16"), Qt::LeftButton);
    // No stored number of jobs lets the machine decide.
    QCOMPARE(control<QSpinBox>("Jobs")->text(), u"Auto"_s);
    control<QSpinBox>("Jobs")->setValue(4);
    clickLabel("SkipEncodedLabel");
    control<QLineEdit>("OutputDirectory")->setText(m_dir->path() + u"/mp3s"_s);
    control<QPushButton>("SaveButton")->click();
    QVERIFY(control<QLabel>("Label9")->text().isEmpty());

    // Reads through a second settings object on the same file, so the values compared are the
    // stored ones and not what the window or its store still holds.
    const std::unique_ptr<QSettings> reread =
        SettingsStore::openSettingsFile(m_settings->fileName());
    SettingsStore store(*reread);
    const StoredSetup stored = store.load();
    QCOMPARE(stored.bitRateIndex, 3);
    QCOMPARE(stored.startDirectory, music());
    QCOMPARE(stored.translationFilename, u" list, \"of\" 100% @songs "_s);
    // Switched off above by the click on Label16.
    QVERIFY(!stored.countWaves);
    QCOMPARE(stored.jobs, 4);
    QVERIFY(stored.skipEncoded);
    QCOMPARE(stored.outputDirectory, m_dir->path() + u"/mp3s"_s);
    QCOMPARE(stored.albumCommand, uR"(sh -c 'ls "$@" > "$0/%a.m3u"' %o %F)"_s);

    // A store that cannot be written says so on the status line.
    QFile blocker(m_dir->path() + u"/blocked"_s);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const std::unique_ptr<QSettings> unwritable =
        SettingsStore::openSettingsFile(blocker.fileName() + u"/Cantorel.ini"_s);
    SettingsStore failing(*unwritable);
    // Built directly on the failing store, as openWindow() would use m_store. For the same reason
    // its controls are looked up in this window and not through control().
    MainWindow window(failing);
    window.findChild<QPushButton *>(u"SaveButton"_s)->click();
    QCOMPARE(window.findChild<QLabel *>(u"Label9"_s)->text(), u"Settings could not be saved."_s);
}

void TestMainWindow::unreadableSettingsAreSaidAtStart()
{
    // A directory under the name of the settings file: it exists, but cannot be read as one.
    QVERIFY(QDir().mkpath(m_dir->path() + u"/config/broken.ini"_s));
    const std::unique_ptr<QSettings> unreadable =
        SettingsStore::openSettingsFile(m_dir->path() + u"/config/broken.ini"_s);
    SettingsStore store(*unreadable);
    MainWindow window(store);
    // A path too long for the status line shows whole in its tip.
    const QString expected =
        u"Cannot read settings from %1/config/broken.ini: it is a directory, not a file; using "
        u"defaults."_s.arg(m_dir->path());
    const auto *status = window.findChild<QLabel *>(u"Label9"_s);
    // Whether the message fits depends on the length of the temporary path. If it does not, the
    // label holds a shortened text and the tooltip is compared instead.
    QCOMPARE(status->text() == expected ? status->text() : status->toolTip(), expected);
}

void TestMainWindow::wholeRun()
{
    // One encoder at a time: the status texts are the engine's own, as they have always been.
    openWindow({{u"StartDirectory"_s, music()},
                {u"UseTranslationFile"_s, u"False"_s},
                {u"Jobs"_s, u"1"_s}});
    // The run is a child of the window from the start, so tests can connect to its signals before
    // Encode is pressed.
    auto *run = m_window->findChild<EncodingRun *>();
    QVERIFY(run);
    // Waves whose length is known, and MPEG audio for their MP3s: only such waves are deleted.
    for (const QString &wave :
         {u"a.wav"_s, u"b.WAV"_s, u"Other/d.wav"_s, u"Other/e.wav"_s, u"Sub/c.wav"_s})
        touch(music() + u'/' + wave, sineWave(0));
    // The replacement turns --write "%m" 100 into --write-audio "%m" 100, so the helper writes
    // MPEG audio and not plain bytes. The gate holds the first encoder until the count is in.
    control<QLineEdit>("EncoderFilename")
        ->setText(encoderTemplate(50, gateOpenedByCount(run))
                      .replace(u"--write "_s, u"--write-audio "_s));
    // Recursing comes on with Label2 and deleting with Label1; both are off by default.
    clickLabel("Label2");
    clickLabel("Label1");
    waitForCount();
    QCOMPARE(m_window->waveTotal(), 5u);
    auto *dir1 = control<DirectoryList>("Dir1");
    dir1->setListIndex(0); // selected, not opened: the run still encodes Text1's directory

    auto *label9 = control<QLabel>("Label9");
    QStringList shown;
    QList<bool> disabledDuringRun;
    // Slots run in the order in which they were connected. The test relies on the window having
    // connected first, so that Label9 already holds the new text when it is read here.
    connect(run, &EncodingRun::statusChanged, this, [&] {
        shown.append(label9->text());
        // True only if the status line and Stop are enabled while the seven controls listed below
        // are disabled.
        bool allDisabled = label9->isEnabled() && control<QPushButton>("Command1")->isEnabled();
        for (const char *name :
             {"Selection", "SelectionFrame", "Dir1", "Drive1", "Encode", "Check1", "Check3"})
            allDisabled = allDisabled && !control<QWidget>(name)->isEnabled();
        disabledDuringRun.append(allDisabled);
    });
    // The bar counts the files done and the title their percent once the count beside the run
    // is in (the first file starts before it; the bar is busy until then); the status line keeps
    // the engine's last text.
    auto *bar = control<QProgressBar>("ProgressBar");
    QStringList progressShown;
    QStringList expectedShown;
    QStringList titles;
    QStringList expectedTitles;
    connect(run, &EncodingRun::progressChanged, this, [&](const RunProgress &progress) {
        // One line per signal, with the status text, the bar's value and maximum, and whether it
        // is shown, such as "Encoding d.wav into d.mp3 - (3/5) 2/5 shown".
        progressShown.append(u"%1 %2/%3 %4"_s.arg(label9->text())
                                 .arg(bar->value())
                                 .arg(bar->maximum())
                                 .arg(bar->isHidden() ? u"hidden"_s : u"shown"_s));
        // Until the count is in, the bar has the range 0 to 0, which Qt draws as busy, and the
        // value -1. Afterwards it goes up to 5, and each file is worth 20 percent: with two done
        // the title reads "40 % - " before the name.
        const bool countIn = progress.total > 0;
        expectedShown.append(u"%1 %2/%3 shown"_s.arg(shown.value(shown.size() - 1))
                                 .arg(countIn ? qint64(progress.finished) : -1) // busy
                                 .arg(countIn ? 5 : 0));
        titles.append(m_window->windowTitle());
        expectedTitles.append(countIn ? u"%1 % - Cantorel"_s.arg(progress.finished * 20)
                                      : u"Cantorel"_s);
    });

    control<QPushButton>("Encode")->click();
    // The run counts as running as soon as the click returns, so the wait below cannot end before
    // it has begun.
    QVERIFY(m_window->isRunning());
    QVERIFY(!control<QPushButton>("Command1")->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isRunning(), 60000);

    const QString dir = music();
    QCOMPARE(
        shown.filter(u"Encoding "_s),
        (QStringList{u"Encoding a.wav into a.mp3 - (1)"_s, u"Encoding b.WAV into b.mp3 - (2/5)"_s,
                     u"Encoding d.wav into d.mp3 - (3/5)"_s, u"Encoding e.wav into e.mp3 - (4/5)"_s,
                     u"Encoding c.wav into c.mp3 - (5/5)"_s}));
    // The texts between the files are looked for without a fixed position, as their number and
    // place are not what this test is about.
    QVERIFY(shown.contains(u"Queueing directories for later encoding."_s));
    QVERIFY(shown.contains(u"Deleting a.wav"_s));
    QVERIFY(!disabledDuringRun.contains(false));
    // A start and an end for each file, and the count's arrival while the first one runs.
    QCOMPARE(progressShown.size(), 11);
    // Five starts, five ends and the arrival of the count make the 11 entries. The first is the
    // start of a.wav without a total; the second is the count, still with nothing done.
    QVERIFY2(progressShown[0].endsWith(u" -1/0 shown"_s), qPrintable(progressShown[0]));
    QVERIFY2(progressShown[1].endsWith(u" 0/5 shown"_s), qPrintable(progressShown[1]));
    QCOMPARE(progressShown, expectedShown);
    QCOMPARE(titles, expectedTitles);
    QCOMPARE(m_window->windowTitle(), u"Cantorel"_s);
    QVERIFY(bar->isHidden());
    QCOMPARE(bar->value(), 5);

    QList<QByteArray> waves;
    // With one encoder at a time the records are in the order of the runs: the directory's own
    // waves first, then those of Other, then those of Sub.
    for (const QList<QByteArray> &call : records())
        waves.append(call.last());
    QCOMPARE(waves, (QList<QByteArray>{QFile::encodeName(dir + u"/a.wav"_s),
                                       QFile::encodeName(dir + u"/b.WAV"_s),
                                       QFile::encodeName(dir + u"/Other/d.wav"_s),
                                       QFile::encodeName(dir + u"/Other/e.wav"_s),
                                       QFile::encodeName(dir + u"/Sub/c.wav"_s)}));
    QVERIFY(QFileInfo::exists(dir + u"/Sub/c.mp3"_s));
    // The wave is gone since deleting was switched on and its MP3 was accepted.
    QVERIFY(!QFileInfo::exists(dir + u"/Sub/c.wav"_s));

    // Recounted, beside the window; the path box stays on the directory that was encoded, so that
    // path, count and the next Encode agree; controls back as before the run.
    QTRY_COMPARE(control<QLabel>("Label15")->text(), u" 0 files"_s);
    QCOMPARE(control<QLineEdit>("Text1")->text(), dir);
    QCOMPARE(m_window->directory(), QFile::encodeName(dir));
    QCOMPARE(control<QLineEdit>("StartDirectory")->text(), dir);
    // The entry selected before the run is selected again, or still, after the lists were disabled
    // and the waves recounted.
    QCOMPARE(dir1->listIndex(), 0);
    QVERIFY(control<QPushButton>("Command1")->isHidden());
    QVERIFY(!control<QPushButton>("Command1")->isEnabled());
    for (const char *name :
         {"Selection", "SelectionFrame", "Dir1", "Drive1", "Encode", "Check1", "Check3"})
        QVERIFY2(control<QWidget>(name)->isEnabled(), name);
    QVERIFY(!label9->isEnabled());
    // The time taken varies, so only its form is compared.
    QVERIFY2(
        QRegularExpression(u"^5 files encoded in 0:\\d\\d\\.$"_s).match(label9->text()).hasMatch(),
        qPrintable(label9->text()));
}

void TestMainWindow::progressOfParallelRun_data()
{
    QTest::addColumn<bool>("counted");
    QTest::newRow("counted: files done of the total, the time left") << true;
    QTest::newRow("not counted: a busy bar, no total, no time left") << false;
}

void TestMainWindow::progressOfParallelRun()
{
    QFETCH(bool, counted);
    openWindow({{u"StartDirectory"_s, music()},
                {u"UseTranslationFile"_s, u"False"_s},
                {u"CountWaves"_s, counted ? u"True"_s : u"False"_s},
                {u"Jobs"_s, u"3"_s}});
    auto *run = m_window->findChild<EncodingRun *>();
    // Each encoder takes at least 200 ms once its gate is open, so that several of the three
    // really overlap.
    control<QLineEdit>("EncoderFilename")->setText(encoderTemplate(200, gateOpenedByCount(run)));
    // With counting off the total stays 0 and gateOpenedByCount() would not write the file. It is
    // made here, or the encoders would wait for it.
    if (!counted)
        touch(m_dir->path() + u"/counted"_s); // no count will open it
    clickLabel("Label2");
    auto *label9 = control<QLabel>("Label9");
    auto *bar = control<QProgressBar>("ProgressBar");

    // What the window showed at one progress signal. The values are copied at that moment, because
    // the checks run only after the run has ended and the controls have changed.
    struct Seen
    {
        RunProgress progress;
        QString status;
        QString title;
        int barMaximum;
        int barValue;
        bool barShown;
    };
    QList<Seen> seen;
    connect(run, &EncodingRun::progressChanged, this, [&](const RunProgress &progress) {
        seen.append({progress, label9->text(), m_window->windowTitle(), bar->maximum(),
                     bar->value(), !bar->isHidden()});
    });
    control<QPushButton>("Encode")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isRunning(), 60000);

    // The first starts at once, before the count beside the run is in; the others come with
    // the count, or after a moment without it. Equal sizes start in walk order.
    QVERIFY(seen.size() >= 3);
    // No total yet, hence "Encoding 1" without an "of 5".
    QCOMPARE(seen[0].status, u"Encoding 1 (1 running): a.wav"_s);
    QStringList startedNames;
    for (const Seen &at : seen) {
        // Picks out the signals that report a start: if two files have started and one name is
        // noted, the second is added. A signal for an end leaves the number started as it was and
        // adds nothing.
        if (at.progress.started > quint64(startedNames.size()))
            startedNames.append(at.progress.lastStarted);
    }
    QCOMPARE(startedNames,
             (QStringList{u"a.wav"_s, u"b.WAV"_s, u"d.wav"_s, u"e.wav"_s, u"c.wav"_s}));
    for (const Seen &at : seen) {
        const bool countIn = at.progress.total > 0;
        QVERIFY(counted || !countIn);
        // Matches for example "Encoding 3 of 5 (2 running): d.wav – 0:04 left", or without a total
        // "Encoding 1 (1 running): a.wav". At most three run at once, as set by Jobs.
        const QRegularExpression format(
            u"^Encoding ([1-5])%1 \\(([0-3]) running\\): (\\S+)"
            u"( \u2013 \\d+:\\d\\d left)?$"_s.arg(countIn ? u" of 5"_s : QString()));
        const QRegularExpressionMatch match = format.match(at.status);
        QVERIFY2(match.hasMatch(), qPrintable(at.status));
        QCOMPARE(match.captured(1).toULongLong(), at.progress.started);
        // The number shown as running has to agree with the progress itself, including 0 after the
        // last end.
        QCOMPARE(match.captured(2).toInt(), at.progress.running);
        // The sizes counted give the time left as soon as a file is done.
        QCOMPARE(match.hasCaptured(4), countIn && at.progress.finished > 0);
        // The text with a count, a name and a time must fit the label in full; for names as short
        // as these nothing may be cut off.
        QVERIFY2(label9->fontMetrics().horizontalAdvance(at.status) <= label9->width(),
                 qPrintable(at.status));
        QVERIFY(at.barShown);
        if (countIn) {
            QCOMPARE(at.barMaximum, 5);
            QCOMPARE(quint64(at.barValue), at.progress.finished);
            QCOMPARE(at.title, u"%1 % - Cantorel"_s.arg(at.progress.finished * 20));
        } else {
            // A maximum of 0 keeps the bar busy, and the title has no percentage. In the row
            // without counting this holds for the whole run.
            QCOMPARE(at.barMaximum, 0); // busy
            QCOMPARE(at.title, u"Cantorel"_s);
        }
    }
    QCOMPARE(seen.last().progress.finished, 5u);
    QCOMPARE(records().size(), 5);
    QCOMPARE(m_window->windowTitle(), u"Cantorel"_s);
    QVERIFY(bar->isHidden());
    QVERIFY2(label9->text().startsWith(u"5 files encoded in "_s), qPrintable(label9->text()));
}

void TestMainWindow::stopDuringRun()
{
    openWindow({{u"StartDirectory"_s, music()},
                {u"UseTranslationFile"_s, u"False"_s},
                {u"Jobs"_s, u"2"_s}});
    auto *run = m_window->findChild<EncodingRun *>();
    // The gate makes the count arrive while the first encoder is still running, so the signals
    // after the stop come in a fixed order and number.
    control<QLineEdit>("EncoderFilename")->setText(encoderTemplate(0, gateOpenedByCount(run)));
    // While the running encoder finishes, the progress leaves the stop's text on the status line.
    QStringList shownAfterStop;
    // Stop is pressed as the first encoder is handed its file, so it has surely not ended yet.
    bool pressed = false;
    connect(run, &EncodingRun::statusChanged, this, [&](const QString &text) {
        if (!pressed && text.startsWith(u"Encoding a.wav"_s)) {
            // Set before the click, because the click itself brings on further signals while this
            // slot is still running, and Stop must be pressed only once.
            pressed = true;
            control<QPushButton>("Command1")->click();
            QCOMPARE(control<QLabel>("Label9")->text(),
                     u"Waiting for current job to finish before stopping."_s);
        }
    });
    connect(run, &EncodingRun::progressChanged, this, [&] {
        // Only signals after the press are of interest; the window must not write its own progress
        // over the text about the stop.
        if (pressed)
            shownAfterStop.append(control<QLabel>("Label9")->text());
    });
    control<QPushButton>("Encode")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isRunning(), 30000);

    QVERIFY(pressed);
    // The encoder's start, the count coming in, the encoder's end: the stop's text stays.
    QCOMPARE(shownAfterStop,
             QStringList(3, u"Waiting for current job to finish before stopping."_s));
    // A single press lets the running encoder finish and starts no other: one call, a complete MP3
    // of 100 bytes for a.wav and none for b.WAV.
    QCOMPARE(records().size(), 1);
    QCOMPARE(QFileInfo(music() + u"/a.mp3"_s).size(), 100);
    QVERIFY(!QFileInfo::exists(music() + u"/b.mp3"_s));
    QCOMPARE(control<QLabel>("Label9")->text(), u"Stopped after 1 of 2 files."_s);
    QVERIFY(control<QPushButton>("Encode")->isEnabled());
}

void TestMainWindow::stopNowBesideARealFailure()
{
    openWindow({{u"StartDirectory"_s, music()},
                {u"UseTranslationFile"_s, u"False"_s},
                {u"Jobs"_s, u"2"_s}});
    // Each encoder waits for a file of its own wave; a's then fails.
    control<QLineEdit>("EncoderFilename")
        ->setText(
            uR"("%1" --record "%2" --wait-for "%w.go" --write "%m" 100 --exit 1 -- "%w")"_s.arg(
                QString::fromUtf8(CANTOREL_TEST_HELPER), m_dir->path() + u"/record.log"_s));
    auto *run = m_window->findChild<EncodingRun *>();
    QSignalSpy failures(run, &EncodingRun::fileFailed);
    auto *stop = control<QPushButton>("Command1");

    control<QPushButton>("Encode")->click();
    // Both encoders have logged their call and are now waiting for their own files, so the first
    // press of Stop finds two running.
    QTRY_COMPARE_WITH_TIMEOUT(records().size(), 2, 30000);
    stop->click();
    // Opening the file for writing creates it, and with that lets the encoder of a.wav go on to
    // its exit code 1. The one for b.WAV still waits.
    QVERIFY(QFile(music() + u"/a.wav.go"_s).open(QIODevice::WriteOnly));
    // The failure has to be reported before Stop is pressed again. Otherwise the second press
    // might end both encoders, and none would have failed by itself.
    QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 30000);
    // The second press ends what still runs: the encoder of b.WAV, whose file is not made.
    stop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isRunning(), 60000);

    // Both facts; a line too long for the status line shows whole in its tip.
    const QString expected = u"Stopped after 1 of 2 files: 1 failed (a.wav, exit code 1), 1 ended "
                             u"while encoding, its wave kept."_s;
    auto *status = control<QLabel>("Label9");
    QCOMPARE(status->text() == expected ? status->text() : status->toolTip(), expected);
    auto *details = control<QPushButton>("Details");
    QVERIFY(!details->isHidden());
    details->click();
    const QString text = m_window->findChild<QPlainTextEdit *>(u"FailureDetails"_s)->toPlainText();
    QVERIFY2(text.startsWith(u"a.wav: exit code 1"_s), qPrintable(text));
    // The list is about failures. An encoder ended by the user is none, so b.WAV appears in the
    // status text but not here.
    QVERIFY2(!text.contains(u"b.WAV"_s), qPrintable(text));
    QVERIFY(QFileInfo::exists(music() + u"/a.wav"_s));
    QVERIFY(QFileInfo::exists(music() + u"/b.WAV"_s));
}

void TestMainWindow::closeDuringRunAsks_data()
{
    // The rows come from a shared helper and fill the three columns fetched below: the answer,
    // whether the window closes, and how many MP3s are complete.
    addCloseDuringRunRows();
}

void TestMainWindow::closeDuringRunAsks()
{
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    QFETCH(int, encoded);
    // One encoder: the run goes on while the question is open, and another encoder could start
    // meanwhile.
    // The fake encoder's bytes are counted, so no frames go into its MP3s.
    openWindow({{u"StartDirectory"_s, music()},
                {u"UseTranslationFile"_s, u"False"_s},
                {u"Jobs"_s, u"1"_s},
                {u"ReplayGain"_s, u"off"_s}});
    // Stop now must end the encoder long before it would end by itself.
    control<QLineEdit>("EncoderFilename")
        ->setText(encoderTemplate(answer == u"Stop now"_s ? 120000 : 500));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *run = m_window->findChild<EncodingRun *>();
    int asked = 0;
    // Closed once the first encoder has started, so that there is one to end.
    connect(run, &EncodingRun::progressChanged, this, [&](const RunProgress &progress) {
        // One running encoder is reported for the second file too; asked keeps the window from
        // being closed again.
        if (asked == 0 && progress.running == 1) {
            // Raised before close(), since the run goes on while the question is open and this
            // slot can be called again from inside it.
            ++asked;
            // Arranged before close(), which does not return until the question has its answer.
            answerQuestion(m_window.get(), answer);
            // Whatever the answer, the window refuses to close at this moment, as a run is on. If
            // it is to close, it does so after the run, which the test waits for.
            QVERIFY(!m_window->close());
            QVERIFY(m_window->isVisible());
        }
    });
    control<QPushButton>("Encode")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isRunning(), 60000);
    QTRY_COMPARE(!m_window->isVisible(), closes);

    QCOMPARE(asked, 1);
    int mp3s = 0;
    // A missing or cut-off MP3 does not have 100 bytes and so is not counted.
    for (const char *name : {"/a.mp3", "/b.mp3"})
        mp3s += QFileInfo(music() + QString::fromLatin1(name)).size() == 100 ? 1 : 0;
    QCOMPARE(mp3s, encoded);
}

void TestMainWindow::failuresSayWhy()
{
    openWindow({{u"StartDirectory"_s, music()},
                {u"UseTranslationFile"_s, u"False"_s},
                {u"Jobs"_s, u"1"_s}});
    // An encoder that explains itself on its standard error, over a meter and in colour, then
    // fails.
    control<QLineEdit>("EncoderFilename")
        ->setText(u"sh -c 'echo \"reading $0\" >&2; printf \"half\\r\\033[31mlame: not a wave "
                  u"file\\033[0m\\a\\n\" >&2; exit 3' %w"_s);
    auto *details = control<QPushButton>("Details");
    QVERIFY(details->isHidden());
    control<QPushButton>("Encode")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isRunning(), 30000);

    // Both files fail the same way; the status line gives the number and the last of them, the
    // details give both.
    QCOMPARE(control<QLabel>("Label9")->text(),
             u"2 of 2 files failed. Last: b.WAV (exit code 3)"_s);
    QVERIFY(!details->isHidden());
    QCOMPARE(details->geometry(), control<QPushButton>("Command1")->geometry());
    details->click();
    auto *view = m_window->findChild<QPlainTextEdit *>(u"FailureDetails"_s);
    QVERIFY(view);
    QVERIFY(view->isVisible());
    QVERIFY(view->isReadOnly());
    // The text can be selected with the keyboard, though it cannot be edited.
    QVERIFY(view->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    const QString text = view->toPlainText();
    // The encoder's lines as a terminal showed them, their controls shown as escapes.
    for (const QString &expected : {u"a.wav: exit code 3"_s, u"b.WAV: exit code 3"_s, u"/a.wav"_s,
                                    u"    lame: not a wave file\\x07"_s})
        QVERIFY2(text.contains(expected), qPrintable(text));
    // The carriage return made the second text overwrite "half", and the colour sequences are
    // dropped. The bell character is kept visible as \x07 in the text.
    QVERIFY2(!text.contains(u"half"_s) && !text.contains(QChar(0x1b)), qPrintable(text));
    QVERIFY(text.indexOf(u"a.wav: "_s) < text.indexOf(u"b.WAV: "_s));

    // The next run starts a list of its own.
    control<QLineEdit>("EncoderFilename")->setText(encoderTemplate(0));
    // This template works, so the button has to disappear with the start of the run and not come
    // back after it.
    control<QPushButton>("Encode")->click();
    QVERIFY(details->isHidden());
    QTRY_VERIFY(!m_window->isRunning());
    QVERIFY(details->isHidden());
}

void TestMainWindow::unusableTemplateIsSaidOnce_data()
{
    QTest::addColumn<QString>("encoderTemplate");
    QTest::addColumn<QString>("said");
    QTest::newRow("unbalanced quote")
        << u"lame \"%w %m"_s << u"Unbalanced double quote in the encoder template."_s;
    // A template of blanks counts as empty.
    QTest::newRow("empty") << u"  "_s << u"The encoder template is empty."_s;
}

void TestMainWindow::unusableTemplateIsSaidOnce()
{
    QFETCH(QString, encoderTemplate);
    QFETCH(QString, said);
    openWindow({{u"StartDirectory"_s, music()}});
    control<QLineEdit>("EncoderFilename")->setText(encoderTemplate);
    auto *run = m_window->findChild<EncodingRun *>();
    // The window checks the template itself and shows the text. If the run were started as well,
    // the engine would report the same thing a second time through this signal.
    QSignalSpy statuses(run, &EncodingRun::statusChanged);
    control<QPushButton>("Encode")->click();
    QVERIFY(!m_window->isRunning());
    // Lets signals that were queued arrive, so that a count of 0 means none were sent.
    QCoreApplication::processEvents();
    QCOMPARE(statuses.size(), 0);
    QCOMPARE(control<QLabel>("Label9")->text(), said);
    QVERIFY(control<QPushButton>("Encode")->isEnabled());
}

void TestMainWindow::longNamesKeepTheCount()
{
    const QString longName =
        u"04 - A Remarkably Long Song Title That Goes On And On (Extended Live Version)"_s;
    // A directory of its own with a single wave, so that the long name is the first and only one
    // encoded.
    QVERIFY(QDir().mkpath(music() + u"/Long"_s));
    touch(music() + u"/Long/"_s + longName + u".wav"_s);
    openWindow({{u"StartDirectory"_s, music() + u"/Long"_s},
                {u"UseTranslationFile"_s, u"False"_s},
                {u"Jobs"_s, u"1"_s}});
    control<QLineEdit>("EncoderFilename")->setText(encoderTemplate(0));
    auto *run = m_window->findChild<EncodingRun *>();
    auto *label9 = control<QLabel>("Label9");
    QString shown;
    QString tip;
    connect(run, &EncodingRun::statusChanged, this, [&](const QString &text) {
        if (text.startsWith(u"Encoding "_s)) {
            // Read during the run, because the text at its end replaces both the label and its
            // tooltip.
            shown = label9->text();
            tip = label9->toolTip();
        }
    });
    control<QPushButton>("Encode")->click();
    QTRY_VERIFY(!m_window->isRunning());

    // The first file starts before the count beside the run is in.
    QVERIFY2(shown.endsWith(u" - (1)"_s), qPrintable(shown));
    // The beginning of the text and the number at its end both survive; the name in the middle
    // gives way.
    QVERIFY(shown.startsWith(u"Encoding 04 - A "_s));
    QVERIFY(label9->fontMetrics().horizontalAdvance(shown) <= label9->contentsRect().width());
    // The tooltip has the whole text, with the wave's and the MP3's name in full.
    QCOMPARE(tip, u"Encoding %1.wav into %1.mp3 - (1)"_s.arg(longName));
    // A short text needs no tooltip of its own.
    QCOMPARE(label9->toolTip(), u"Status"_s);
}

void TestMainWindow::notifiesWhenAway_data()
{
    QTest::addColumn<bool>("active");
    QTest::newRow("window not active: said on the desktop") << false;
    QTest::newRow("window active: the status line is enough") << true;
}

void TestMainWindow::notifiesWhenAway()
{
    QFETCH(bool, active);
    openWindow({{u"StartDirectory"_s, music()}, {u"UseTranslationFile"_s, u"False"_s}});
    control<QLineEdit>("EncoderFilename")->setText(encoderTemplate(0));
    // In the other row the window is not even shown, so it cannot be active when the run ends.
    if (active) {
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    control<QPushButton>("Encode")->click();
    QTRY_VERIFY(!m_window->isRunning());

    const QString endText = control<QLabel>("Label9")->text();
    QVERIFY(endText.startsWith(u"2 files encoded in "_s));
    // The desktop gets the same words as the status line, once, and nothing if the window is
    // active.
    QCOMPARE(m_notified, active ? QStringList() : QStringList{endText});
}

void TestMainWindow::templatePreview_data()
{
    // Qt Test builds the rows before init() has made a tree for them, so the paths carry the word
    // MUSIC, which the test replaces.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("warning");
    // With the default rate of 128000, %k gives it in thousands as 128, while %b gives the full
    // number, as previewFollowsDirectoryAndBitrate() shows.
    QTest::newRow("the first wave's command, nothing to warn of")
        << uR"(sh -c : "%w" --out "%m" -b %k)"_s
        << u"Runs: sh -c : MUSIC/a.wav --out MUSIC/a.mp3 -b 128"_s << QString();
    QTest::newRow("no MP3 placeholder")
        << uR"(sh -c : "%w")"_s << u"Runs: sh -c : MUSIC/a.wav"_s
        << u"Warning: No %m or %M: Cantorel would never find the MP3."_s;
    // The second quote is left open, so there is no command to show: the line names the wave and
    // the problem in its place.
    QTest::newRow("unbalanced quote")
        << uR"(sh "%w" "%m)"_s << u"a.wav: Unbalanced double quote in the encoder template."_s
        << u"Warning: Unbalanced double quote in the encoder template."_s;
    QTest::newRow("program not on PATH")
        << uR"(no-such-encoder "%w" "%m")"_s << u"Runs: no-such-encoder MUSIC/a.wav MUSIC/a.mp3"_s
        << u"Warning: The program no-such-encoder is not on PATH."_s;
}

void TestMainWindow::templatePreview()
{
    QFETCH(QString, typed);
    QFETCH(QString, command);
    QFETCH(QString, warning);
    openWindow({{u"StartDirectory"_s, music()}, {u"UseTranslationFile"_s, u"False"_s}});
    auto *box = control<QLineEdit>("EncoderFilename");
    box->clear();
    // Typed key by key, so the preview also passes through each unfinished template on the way to
    // the last one.
    QTest::keyClicks(box, typed);

    const auto *preview = control<TemplatePreview>("TemplatePreview");
    QCOMPARE(preview->commandText(), QString(command).replace(u"MUSIC"_s, music()));
    QCOMPARE(preview->warningText(), warning);
    // Shortened to the width where they are long, whole in the tooltip.
    for (const char *name : {"TemplateCommand", "TemplateWarning"}) {
        // The labels may hold a shortened text, while commandText() and warningText() give it
        // whole. That is why the comparison above does not use the labels.
        const auto *line = control<QLabel>(name);
        QVERIFY2(line->fontMetrics().horizontalAdvance(line->text()) <= line->width(), name);
    }
    QCOMPARE(control<QLabel>("TemplateCommand")->toolTip(), preview->commandText());
}

void TestMainWindow::previewFollowsDirectoryAndBitrate()
{
    touch(music() + u"/Sub/c.mp3"_s);
    openWindow({{u"StartDirectory"_s, music()}, {u"UseTranslationFile"_s, u"False"_s}});
    control<QLineEdit>("EncoderFilename")->setText(uR"(sh "%w" "%m" %b)"_s);
    const auto *preview = control<TemplatePreview>("TemplatePreview");
    // The first wave of the directory serves as the example, and the default bitrate fills %b.
    QCOMPARE(preview->commandText(), u"Runs: sh %1/a.wav %1/a.mp3 128000"_s.arg(music()));

    // Entry 0 is 8000. No new typing is needed: changing the rate or the directory refreshes the
    // preview by itself.
    control<QComboBox>("Combo1")->setCurrentIndex(0);
    control<DirectoryList>("Dir1")->setPath(QFile::encodeName(music() + u"/Sub"_s));
    // The MP3 name is the run's: c.mp3 is taken by the file already there, which the run replaces.
    QCOMPARE(preview->commandText(), u"Runs: sh %1/Sub/c.wav %1/Sub/c.mp3 8000"_s.arg(music()));

    // This directory holds music() but no wave of its own, and recursing is off.
    control<DirectoryList>("Dir1")->setPath(QFile::encodeName(m_dir->path()));
    QCOMPARE(preview->commandText(), u"No wave file here to show the command for."_s);
}

void TestMainWindow::pathBoxIsForReading()
{
    // Two directory names of 60 characters make a path too long for the box, which the last check
    // needs.
    const QString deep = music() + u"/"_s + QString(60, u'x') + u"/"_s + QString(60, u'y');
    QVERIFY(QDir().mkpath(deep));
    openWindow({{u"StartDirectory"_s, music()}});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *text1 = control<QLineEdit>("Text1");
    QVERIFY(text1->isEnabled());
    QVERIFY(text1->isReadOnly());
    // Read-only and not disabled: a disabled box could not be reached with Tab, and its path could
    // not be selected and copied.
    QVERIFY(text1->focusPolicy() & Qt::TabFocus);
    QCOMPARE(text1->toolTip(), u"Directory to be encoded"_s);

    text1->setFocus();
    text1->selectAll();
    QTest::keyClick(text1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), music());
    QTest::keyClicks(text1, u"typed"_s);
    QCOMPARE(text1->text(), music());

    control<DirectoryList>("Dir1")->setPath(QFile::encodeName(deep));
    // The tooltip turns into the path once the path no longer fits; above, with a short one, it
    // was still the general text.
    QCOMPARE(text1->toolTip(), deep);
}

void TestMainWindow::typedStartDirectoryOpens_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("status");
    QTest::newRow("a directory") << u"MUSIC/Other"_s << u"MUSIC/Other"_s << QString();
    // Stands for the home directory that initTestCase() put into the environment.
    QTest::newRow("home as ~") << u"~"_s << u"HOME"_s << QString();
    QTest::newRow("a file stays on the status line")
        << u"MUSIC/a.wav"_s << u"MUSIC"_s << u"Not a directory: MUSIC/a.wav"_s;
}

void TestMainWindow::typedStartDirectoryOpens()
{
    QFETCH(QString, typed);
    QFETCH(QString, opened);
    QFETCH(QString, status);
    // Takes its text by value, so the replacements leave the fetched column as it was.
    auto expand = [this](QString text) {
        return text.replace(u"MUSIC"_s, music()).replace(u"HOME"_s, m_home);
    };
    openWindow({{u"StartDirectory"_s, music()}});
    auto *start = control<QLineEdit>("StartDirectory");
    start->setText(expand(typed));
    // The Return key opens the path. The directory has changed when the key event is done; only
    // the count has to be waited for.
    QTest::keyClick(start, Qt::Key_Return);

    QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(expand(opened)));
    QCOMPARE(control<QLineEdit>("Text1")->text(), expand(opened));
    QCOMPARE(control<QLabel>("Label9")->text(), expand(status));
    if (status.isEmpty()) {
        QCOMPARE(start->text(), expand(opened));
        waitForCount();
        // The home directory has one wave, Other has two.
        QCOMPARE(m_window->waveTotal(), opened == u"HOME"_s ? 1u : 2u);
    }
}

void TestMainWindow::browseButtonOpensTheChosenDirectory()
{
    openWindow({{u"StartDirectory"_s, music()}});
    QStringList asked;
    // Captured by reference below, so a new value is what the next press of Browse returns.
    QString answer = music() + u"/Sub"_s;
    // Takes the place of the directory dialog, and notes where it was asked to begin.
    m_window->setDirectoryChooser([&](QWidget *, const QString &from) {
        asked.append(from);
        return answer;
    });
    control<QPushButton>("Browse")->click();
    waitForCount();
    QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(music() + u"/Sub"_s));
    QCOMPARE(control<QLineEdit>("Text1")->text(), music() + u"/Sub"_s);
    QCOMPARE(m_window->waveTotal(), 1u);

    // Declined: nothing moves.
    answer.clear();
    control<QPushButton>("Browse")->click();
    // The chooser starts from the open directory each time: first music(), then Sub, which the
    // first answer had opened. An empty answer means that the user gave up.
    QCOMPARE(asked, (QStringList{music(), music() + u"/Sub"_s}));
    QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(music() + u"/Sub"_s));
}

void TestMainWindow::droppedFolderOpens_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<bool>("accepted");
    // An empty target stands for the window itself.
    QTest::newRow("a folder on the window") << QByteArray() << u"MUSIC/Other"_s << true;
    // A text box would take the URL as text.
    QTest::newRow("a folder on a text box")
        << QByteArray("StartDirectory") << u"MUSIC/Other"_s << true;
    QTest::newRow("a file is refused") << QByteArray() << u"MUSIC/a.wav"_s << false;
}

void TestMainWindow::droppedFolderOpens()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, dropped);
    QFETCH(bool, accepted);
    openWindow({{u"StartDirectory"_s, music()}});
    QWidget *on = target.isEmpty() ? static_cast<QWidget *>(m_window.get())
                                   : control<QWidget>(target.constData());
    const QString path = QString(dropped).replace(u"MUSIC"_s, music());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    // The drag offers text beside the URL, as one from a file manager may. A text box that handled
    // it alone would insert the path and open nothing.
    mime.setText(path);

    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    // A drop follows only on a drag that was accepted, so for a file the test ends here.
    if (!accepted)
        return;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &drop);
    // The drop gets an event object of its own, so its acceptance does not carry over from the
    // enter event.
    QVERIFY(drop.isAccepted());
    QCOMPARE(control<DirectoryList>("Dir1")->path(), QFile::encodeName(path));
    QCOMPARE(control<QLineEdit>("StartDirectory")->text(), path);
}

void TestMainWindow::keyboard()
{
    openWindow({{u"StartDirectory"_s, music()}, {u"UseTranslationFile"_s, u"False"_s}});
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));

    // The captions are separate labels and the boxes have no text themselves, so a screen reader
    // depends on these names.
    const QList<std::pair<const char *, QString>> named = {
        {"Check1", u"Delete WAV files"_s},
        {"Check3", u"Recurse"_s},
        {"Check2", u"Count Files"_s},
        {"UseTrans", u"Use Translation File"_s},
        {"SkipEncoded", u"Skip encoded files"_s}};
    for (const auto &[box, caption] : named)
        QCOMPARE(control<QCheckBox>(box)->accessibleName(), caption);

    // A caption's mnemonic toggles its box, and its handler runs.
    QTest::keyClick(m_window.get(), Qt::Key_R, Qt::AltModifier);
    // Recursing took effect and not just the check mark: the total goes from 2 to 5.
    QTRY_VERIFY(control<QCheckBox>("Check3")->isChecked());
    QTRY_COMPARE(m_window->waveTotal(), 5u);
    QTest::keyClick(m_window.get(), Qt::Key_D, Qt::AltModifier);
    QTRY_VERIFY(control<QCheckBox>("Check1")->isChecked());

    // Return on the focused switch button presses it; Alt+K then reaches the setup frame's box.
    auto *selection = control<QPushButton>("Selection");
    selection->setFocus();
    QTest::keyClick(selection, Qt::Key_Return);
    QVERIFY(control<QGroupBox>("SetupFrame")->isVisible());
    // A mnemonic works only while its widget is visible, so the setup frame has to be in front
    // before this key is sent.
    QTest::keyClick(m_window.get(), Qt::Key_K, Qt::AltModifier);
    QTRY_VERIFY(control<QCheckBox>("SkipEncoded")->isChecked());
    // The switch button now reads "Selection" with its mnemonic on the l, which leads back to the
    // first frame.
    QTest::keyClick(m_window.get(), Qt::Key_L, Qt::AltModifier);
    QTRY_VERIFY(control<QGroupBox>("SelectionFrame")->isVisible());

    // Backspace in the directory list goes up.
    auto *dir1 = control<DirectoryList>("Dir1");
    dir1->setFocus();
    // One level up from music() is the temporary directory itself.
    QTest::keyClick(dir1, Qt::Key_Backspace);
    QCOMPARE(control<QLineEdit>("Text1")->text(), m_dir->path());
}

void TestMainWindow::unsavedSetupOnClose_data()
{
    using Answer = MainWindow::UnsavedSetupAnswer;
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("saveFirst");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closes");
    // Empty if the file must still hold the template it had before the window was opened.
    QTest::addColumn<QString>("stored");
    const QString edited = u"enc %w %m"_s;
    // The answer is Cancel although no question is expected: should one be asked after all, the
    // window would stay open, and the row would fail on that too.
    QTest::newRow("nothing edited, only browsed: no question")
        << false << false << int(Answer::Cancel) << false << true << QString();
    QTest::newRow("edited and saved: no question")
        << true << true << int(Answer::Cancel) << false << true << edited;
    QTest::newRow("edited, Save stores and closes")
        << true << false << int(Answer::Save) << true << true << edited;
    QTest::newRow("edited, Discard closes")
        << true << false << int(Answer::Discard) << true << true << QString();
    QTest::newRow("edited, Cancel stays")
        << true << false << int(Answer::Cancel) << true << false << QString();
}

void TestMainWindow::unsavedSetupOnClose()
{
    QFETCH(bool, edit);
    QFETCH(bool, saveFirst);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closes);
    QFETCH(QString, stored);
    openWindow({{u"StartDirectory"_s, music()}, {u"EncoderString"_s, u"old %w %m"_s}});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // In time here, although the callback was installed by openWindow(): it reads the member when
    // the question is asked.
    m_unsavedAnswer = MainWindow::UnsavedSetupAnswer(answer);
    // The start directory follows the directory opened; that alone is no edit.
    control<DirectoryList>("Dir1")->setPath(QFile::encodeName(music() + u"/Sub"_s));
    if (edit)
        control<QLineEdit>("EncoderFilename")->setText(u"enc %w %m"_s);
    if (saveFirst)
        control<QPushButton>("SaveButton")->click();

    // The answer is given inside close(), so its result already shows the decision: false only
    // after Cancel.
    QCOMPARE(m_window->close(), closes);
    QCOMPARE(m_unsavedAsked, asked ? 1 : 0);
    // A new settings object shows what was stored. After Discard and Cancel this must still be the
    // old template.
    const std::unique_ptr<QSettings> reread =
        SettingsStore::openSettingsFile(m_settings->fileName());
    QCOMPARE(SettingsStore(*reread).load().encoderString,
             stored.isEmpty() ? u"old %w %m"_s : stored);
}

void TestMainWindow::skipEncodedFiles()
{
    touch(music() + u"/a.mp3"_s); // non-empty and newer than a.wav: up to date
    openWindow({{u"StartDirectory"_s, music()},
                {u"UseTranslationFile"_s, u"False"_s},
                {u"SkipEncoded"_s, u"True"_s},
                {u"Jobs"_s, u"1"_s}});
    auto *label15 = control<QLabel>("Label15");
    // The number in front is what a run would encode, here b.WAV; a.wav is counted as up to date
    // because of its MP3.
    QCOMPARE(label15->text(), u" 1 files (1 up to date)"_s);
    // With skipping off both waves are due again, and the part in brackets disappears.
    clickLabel("SkipEncodedLabel");
    QTRY_COMPARE(label15->text(), u" 2 files"_s);
    clickLabel("SkipEncodedLabel");
    QTRY_COMPARE(label15->text(), u" 1 files (1 up to date)"_s);

    control<QLineEdit>("EncoderFilename")->setText(encoderTemplate(0));
    control<QPushButton>("Encode")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isRunning(), 30000);
    // The run agrees with the count: one call of the encoder, and it was for b.WAV.
    QCOMPARE(records().size(), 1);
    QCOMPARE(records().first().last(), QFile::encodeName(music() + u"/b.WAV"_s));
}

void TestMainWindow::outputDirectory_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("refused");
    // The directory is not made by the test, so the run has to create it.
    QTest::newRow("beside the tree: the MP3s go there") << u"DIR/mp3s"_s << false;
    QTest::newRow("inside the tree: refused before the run") << u"DIR/music/mp3s"_s << true;
}

void TestMainWindow::outputDirectory()
{
    QFETCH(QString, output);
    QFETCH(bool, refused);
    output.replace(u"DIR"_s, m_dir->path());
    // The fake encoder's bytes are counted, so no frames go into its MP3s.
    openWindow({{u"StartDirectory"_s, music()},
                {u"UseTranslationFile"_s, u"False"_s},
                {u"OutputDirectory"_s, output},
                {u"ReplayGain"_s, u"off"_s}});
    control<QLineEdit>("EncoderFilename")->setText(encoderTemplate(0));
    auto *run = m_window->findChild<EncodingRun *>();
    QSignalSpy finished(run, &EncodingRun::finished);
    control<QPushButton>("Encode")->click();
    if (refused) {
        QVERIFY(!m_window->isRunning());
        // Asks the engine for the text that these two directories lead to, so the wording is not
        // repeated here. The result also shows that the window refuses for the engine's reason.
        RunOptions options;
        options.directory = QFile::encodeName(music());
        options.outputDirectory = QFile::encodeName(output);
        // The status line elides a long text; its tooltip has it whole.
        QCOMPARE(control<QLabel>("Label9")->toolTip(), EncodingRun::setupProblem(options));
        QVERIFY(!control<QLabel>("Label9")->text().isEmpty());
        // The refusal comes before the run: nothing was finished and no encoder was called.
        QCOMPARE(finished.count(), 0);
        QVERIFY(records().isEmpty());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isRunning(), 30000);
    QCOMPARE(QFileInfo(output + u"/a.mp3"_s).size(), 100);
    // The MP3 goes to the output directory instead of beside its wave, not in addition.
    QVERIFY(!QFileInfo::exists(music() + u"/a.mp3"_s));
}

// The count runs beside the window, which goes on answering while it is out: on a slow card a
// large library takes minutes. That the window's own events are handled while the count is out
// shows it, with no clock to read.
void TestMainWindow::windowAnswersWhileCounting()
{
    const QString library = makeLibrary();
    openWindow({{u"StartDirectory"_s, library},
                {u"UseTranslationFile"_s, u"False"_s},
                {u"SkipEncoded"_s, u"True"_s}});
    auto *label15 = control<QLabel>("Label15");
    // Recursing is still off, so the first count sees only new.wav at the top of the library.
    QCOMPARE(label15->text(), u" 1 files"_s);

    // Queued before Recurse is toggled, the call runs at the event loop's next turn: before the
    // recount's result, which the window's thread handles only at a later one.
    QString seenByQueuedCall;
    // Declared after the string that the call writes to, so it is destroyed first, and a call that
    // is still queued cannot reach a string that is gone.
    QObject callee; // gone with the test, and the call with it
    QMetaObject::invokeMethod(
        &callee, [&] { seenByQueuedCall = label15->text(); }, Qt::QueuedConnection);
    clickLabel("Label2");
    QCOMPARE(label15->text(), CountingText);
    // The queued call ran while the count was out. Had the window counted in the click itself, the
    // call would have found the final text.
    QTRY_COMPARE(seenByQueuedCall, CountingText);
    QTRY_COMPARE_WITH_TIMEOUT(
        label15->text(), u" 1 files (%1 up to date)"_s.arg(LibraryShelves * LibraryBooks), 60000);
    // The total leaves out the 2000 waves that are up to date.
    QCOMPARE(m_window->waveTotal(), 1u);
}

void TestMainWindow::newerCountWins_data()
{
    // The whole library has one wave to encode beside 40 * 50 = 2000 that are up to date; one
    // shelf has none beside its 50. The two results differ, so the label tells which count it
    // shows.
    const QString all = u" 1 files (%1 up to date)"_s.arg(LibraryShelves * LibraryBooks);
    const QString oneShelf = u" 0 files (%1 up to date)"_s.arg(LibraryBooks);
    QTest::addColumn<QString>("older");
    QTest::addColumn<QString>("newer");
    QTest::addColumn<QString>("olderShown");
    QTest::addColumn<QString>("newerShown");
    // An empty path stands for the whole library. The two rows swap the order, so the count given
    // up is once the quick one and once the slow one.
    QTest::newRow("a quick count given up for a slow one")
        << u"shelf/d00"_s << QString() << oneShelf << all;
    QTest::newRow("a slow count given up for a quick one")
        << QString() << u"shelf/d00"_s << all << oneShelf;
}

// A count asked for replaces the one still out, whose result never shows, whichever ends first.
void TestMainWindow::newerCountWins()
{
    QFETCH(QString, older);
    QFETCH(QString, newer);
    QFETCH(QString, olderShown);
    QFETCH(QString, newerShown);
    const QString library = makeLibrary();
    // Opens on a shelf that is neither the older nor the newer directory, so the first count is
    // short and its result is not one of those compared.
    openWindow({{u"StartDirectory"_s, library + u"/shelf/d01"_s},
                {u"UseTranslationFile"_s, u"False"_s},
                {u"SkipEncoded"_s, u"True"_s}});
    auto *label15 = control<QLabel>("Label15");
    QElapsedTimer wholeCount;
    wholeCount.start();
    QVERIFY(m_window->openDirectory(QFile::encodeName(library)));
    // Recursing stays on from here, so that opening the library counts all of its shelves.
    control<QCheckBox>("Check3")->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        label15->text(), u" 1 files (%1 up to date)"_s.arg(LibraryShelves * LibraryBooks), 60000);
    const qint64 wholeCountMs = wholeCount.elapsed();

    // Every text the label takes, looked at each turn of the event loop.
    QStringList shown;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        // Notes a text only when it differs from the last one, so the list is the sequence of
        // texts and not one entry per turn.
        if (shown.isEmpty() || shown.last() != label15->text())
            shown.append(label15->text());
    });
    // A timer of 0 ms fires at each turn of the event loop, and so not before the two calls below
    // have been made.
    watch.start(0);
    const auto path = [&library](const QString &below) {
        return QFile::encodeName(below.isEmpty() ? library : library + u'/' + below);
    };
    QVERIFY(m_window->openDirectory(path(older)));
    // No event is handled between the two calls, so the older count cannot have delivered its
    // result before the newer one is asked for.
    QVERIFY(m_window->openDirectory(path(newer)));
    QTRY_COMPARE_WITH_TIMEOUT(label15->text(), newerShown, 60000);
    // An older count that was not given up would have ended by now: no count runs longer than the
    // first of the whole library, whose answers were all still to be read.
    QTest::qWait(int(2 * wholeCountMs + 100));
    watch.stop();
    // The label went from counting straight to the newer result. If the older one had shown for a
    // moment, it would be a third entry.
    QCOMPARE(shown, (QStringList{CountingText, newerShown}));
    QVERIFY(!shown.contains(olderShown));
}

// Supplies main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
