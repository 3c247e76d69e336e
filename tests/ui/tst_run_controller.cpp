/*
 * Drives a RunController through whole runs over two small wave files, with a fake encoder in
 * place of a process, and checks what the buttons, status line, file list and desktop notice then
 * show. Each test gets a new window, controller and temporary directory from init(). The
 * controller makes its runner through the factory handed to it there, so tests wait for m_runner
 * to be set before they use it. A command ends only through FakeRunner::end(), called by the test
 * or by terminate(), and its result comes from the event loop, so what follows from it is awaited
 * with the QTRY_ macros.
 */
#include <csignal>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "engine/plan/run_options.h"
#include "process/command_runner.h"
#include "tests/helpers/window_test_support.h"
#include "ui/run_controller.h"
#include "ui/run_file_model.h"
#include "ui/status_line.h"

using namespace Qt::StringLiterals;

namespace {

// An encoder slot that starts nothing: each command {program, wave, MP3} stays running until the
// test ends it, or until it is terminated. Ended with exit code 0, it has written its MP3.
class FakeRunner : public CommandRunner
{
    Q_OBJECT
public:
    using CommandRunner::CommandRunner;

    // Entries stay after their command has ended, so the size tells how many files this runner has
    // been given so far.
    QList<QList<QByteArray>> started;
    int terminated = 0;

    void start(const QList<QByteArray> &arguments) override
    {
        started.append(arguments);
        // Set before the signal, so that a slot called by encoderStarted() already finds
        // isRunning() true.
        m_running = true;
        Q_EMIT encoderStarted();
    }
    void terminate() override
    {
        // Counted at once, while the end itself is only queued; a test can therefore check the
        // count straight after the press or answer that caused it.
        ++terminated;
        end(-1, SIGTERM);
    }
    bool isRunning() const override { return m_running; }

    // Ends the running command from the event loop, as a process would.
    void end(int exitCode, int signal = 0)
    {
        // The zero timer lets the caller return first, so finished() is not emitted from inside
        // terminate(). With the runner as context object, the callback is dropped if the runner is
        // destroyed before it is due.
        QTimer::singleShot(0, this, [this, exitCode, signal] {
            // Two ends can be queued for one command: after "Stop now", closeDuringRun() calls
            // end(0) although terminate() has already queued its own. The first one wins, and the
            // second finds nothing running and does nothing.
            if (!m_running)
                return;
            if (exitCode == 0 && signal == 0) {
                // A failure here must not return early: the encoder must still finish, or the
                // controller waits for it and the test hangs instead of failing.
                QFile mp3(QString::fromUtf8(started.last().value(2)));
                // The 100 bytes are the size by which closeDuringRun() recognises a finished MP3,
                // so the two must change together.
                if (!mp3.open(QIODevice::WriteOnly) || mp3.write(QByteArray(100, 'm')) != 100) {
                    const QString failure = u"The stand-in encoder cannot write %1: %2"_s.arg(
                        mp3.fileName(), mp3.errorString());
                    QTest::qFail(qPrintable(failure), __FILE__, __LINE__);
                }
            }
            // Cleared before finished() goes out, because a receiver may start the next command on
            // this runner at once. Cleared afterwards, it would mark that new command as not
            // running.
            m_running = false;
            ProcessResult result;
            result.exitCode = exitCode;
            result.signal = signal;
            Q_EMIT finished(result);
        });
    }

Q_SIGNALS:
    void encoderStarted();

private:
    bool m_running = false;
};

} // namespace

// A window of its own with a status line and a controller over a fake encoder, on a directory
// with a.wav and b.wav.
class TestRunController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void controlsDuringARun();
    void stopInTwoStages_data();
    void stopInTwoStages();
    void closeDuringRun_data();
    void closeDuringRun();
    void endTexts_data();
    void endTexts();

private:
    RunOptions options() const;
    // The tests reach the controller's widgets by object name only; if one is renamed there, this
    // returns null.
    QPushButton *button(const char *name) const
    {
        return m_window->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    void showActive();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QWidget> m_window;
    StatusLine *m_statusLine = nullptr;
    RunController *m_controller = nullptr;
    // Set by the factory in init() when the controller asks for a runner, and null until then.
    FakeRunner *m_runner = nullptr;
    QPushButton *m_focusAfterRun = nullptr;
    // The texts said on the desktop, gathered through the FakeNotifier that init() installs.
    QStringList m_notified;
};

void TestRunController::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    for (const char *name : {"a.wav", "b.wav"}) {
        QFile wave(m_dir->filePath(QString::fromLatin1(name)));
        QVERIFY(wave.open(QIODevice::WriteOnly));
        wave.write("RIFF");
    }
    m_window = std::make_unique<QWidget>();
    m_window->resize(600, 200);
    m_statusLine = new StatusLine(u"Status"_s, m_window.get());
    m_statusLine->setGeometry(0, 170, 600, 30);
    // Cleared so that no test takes the previous test's runner for its own; waits such as
    // QTRY_VERIFY(m_runner && ...) rely on the null.
    m_runner = nullptr;
    m_controller = new RunController(m_window.get(), m_statusLine, [this](QObject *parent) {
        m_runner = new FakeRunner(parent);
        return m_runner;
    });
    m_focusAfterRun = new QPushButton(u"Encode"_s, m_window.get());
    m_controller->setFocusAfterRun(m_focusAfterRun);
    m_notified.clear();
    m_controller->setNotifier(std::make_unique<FakeNotifier>(m_notified));
}

void TestRunController::cleanup()
{
    // The window goes first, so that its children are gone before the files are removed.
    m_window.reset();
    m_dir.reset();
}

RunOptions TestRunController::options() const
{
    RunOptions options;
    options.directory = QFile::encodeName(m_dir->path());
    // This splits into program, wave and MP3. FakeRunner::end() takes the MP3 from index 2, so
    // with %w and %m exchanged it would write over the wave.
    options.commandTemplate = "enc \"%w\" \"%m\"";
    options.deletePauseMs = 0;
    // Counted beforehand, so that the stop texts name the total from the first file on; the run
    // then counts nothing itself.
    options.countEnabled = true;
    // Must match the two waves that init() writes; it is the 2 in "Stopped after 1 of 2 files."
    options.waveTotal = 2;
    return options;
}

// Focus and key presses need an active window: QApplication::focusWidget() gives the Stop button
// only while its window is active. endTexts() leaves this call out, because it wants the window
// inactive.
void TestRunController::showActive()
{
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

// Follows the controls through one run of two files. runningChanged must come exactly twice, with
// true at the start and false at the end, and the focus must pass to Stop and then on to the
// button set in init(), as Stop is hidden again.
void TestRunController::controlsDuringARun()
{
    showActive();
    QSignalSpy running(m_controller, &RunController::runningChanged);
    auto *stop = button("Command1");
    auto *bar = m_window->findChild<QProgressBar *>(u"ProgressBar"_s);
    QVERIFY(stop->isHidden());
    QVERIFY(bar->isHidden());

    QVERIFY(m_controller->start(options(), m_dir->path()));
    // start() has changed the controls by the time it returns, so these checks do not wait. The
    // runner may come later, so it is awaited further down.
    QVERIFY(m_controller->isRunning());
    QCOMPARE(running.size(), 1);
    QCOMPARE(running.last().first().toBool(), true);
    QVERIFY(stop->isVisible() && stop->isEnabled());
    QCOMPARE(QApplication::focusWidget(), stop);
    QVERIFY(bar->isVisible());
    QVERIFY(m_statusLine->isEnabled());
    // Encode is refused while one goes on.
    QVERIFY(!m_controller->start(options(), m_dir->path()));

    QTRY_VERIFY(m_runner && m_runner->isRunning());
    m_runner->end(0);
    // Waiting here lets the event loop deliver the first end and the controller start the second
    // file. Two end(0) calls in a row could both fall on the first command and leave the second
    // running for good.
    QTRY_COMPARE(m_runner->started.size(), 2);
    m_runner->end(0);
    QTRY_VERIFY(!m_controller->isRunning());
    QCOMPARE(running.size(), 2);
    QCOMPARE(running.last().first().toBool(), false);
    QVERIFY(stop->isHidden());
    QVERIFY(bar->isHidden());
    QVERIFY(!m_statusLine->isEnabled());
    QCOMPARE(QApplication::focusWidget(), m_focusAfterRun);
}

void TestRunController::stopInTwoStages_data()
{
    QTest::addColumn<bool>("escape");
    QTest::addColumn<bool>("twice");
    QTest::addColumn<QString>("endText");
    QTest::newRow("the Stop button once: the running file ends")
        << false << false << u"Stopped after 1 of 2 files."_s;
    QTest::newRow("Escape once") << true << false << u"Stopped after 1 of 2 files."_s;
    // A file cut short is not counted among those done, which gives 0 of 2; after a single press
    // it may finish, which gives 1 of 2.
    QTest::newRow("the Stop button twice: ended now")
        << false << true << u"Stopped after 0 of 2 files; 1 ended while encoding, its wave kept."_s;
    QTest::newRow("Escape twice")
        << true << true << u"Stopped after 0 of 2 files; 1 ended while encoding, its wave kept."_s;
}

// The first press only holds back the next file, and the second terminates the running encoder.
// The same body serves the button and the Escape key, since both must lead to the same texts.
void TestRunController::stopInTwoStages()
{
    QFETCH(bool, escape);
    QFETCH(bool, twice);
    QFETCH(QString, endText);
    showActive();
    auto *stop = button("Command1");
    auto press = [&] {
        if (escape)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            stop->click();
    };
    QVERIFY(m_controller->start(options(), m_dir->path()));
    QTRY_VERIFY(m_runner && m_runner->isRunning());
    QCOMPARE(stop->text(), u"&Stop"_s);

    press();
    QCOMPARE(m_statusLine->text(), u"Waiting for current job to finish before stopping."_s);
    QCOMPARE(stop->text(), u"&Stop now"_s);
    QVERIFY(m_controller->isRunning());
    QCOMPARE(m_runner->terminated, 0);
    if (twice) {
        press();
        QCOMPARE(m_runner->terminated, 1);
        QCOMPARE(m_statusLine->text(), u"Stopping the running encoders now."_s);
    } else {
        m_runner->end(0);
    }
    QTRY_VERIFY(!m_controller->isRunning());

    // The second file must not have been started, even where the first ended well.
    QCOMPARE(m_runner->started.size(), 1);
    QCOMPARE(m_statusLine->text(), endText);
    QVERIFY(QFileInfo::exists(m_dir->filePath(u"a.wav"_s)));
    // A stopped file is no failure, so no details are offered.
    QVERIFY(button("Details")->isHidden());
    // The next run starts with a plain Stop again.
    QCOMPARE(stop->text(), u"&Stop"_s);
}

void TestRunController::closeDuringRun_data()
{
    // The helper must supply the columns that closeDuringRun() fetches: answer, closes and
    // encoded.
    addCloseDuringRunRows();
}

void TestRunController::closeDuringRun()
{
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    QFETCH(int, encoded);
    showActive();
    QVERIFY(m_controller->start(options(), m_dir->path()));
    QTRY_VERIFY(m_runner && m_runner->isRunning());

    // Prepared beforehand, since the question is both asked and answered within closeDuringRun();
    // the count of terminations is checked directly after it returns.
    answerQuestion(m_window.get(), answer);
    // False whatever the answer, as the run is still going on. Whether the window closes is looked
    // at after the run has ended.
    QVERIFY(!m_controller->closeDuringRun());
    QCOMPARE(m_runner->terminated, answer == u"Stop now"_s ? 1 : 0);
    // The encoders that run now go on to their end, unless stopped now.
    m_runner->end(0);
    // With this answer alone the run goes on to a second file, which needs an end of its own.
    if (answer == u"Keep running"_s) {
        QTRY_COMPARE(m_runner->started.size(), 2);
        m_runner->end(0);
    }
    QTRY_VERIFY(!m_controller->isRunning());
    QTRY_COMPARE(!m_window->isVisible(), closes);
    // A missing file has size 0, so only MP3s that the fake encoder wrote in full are counted.
    int mp3s = 0;
    for (const char *name : {"a.mp3", "b.mp3"})
        mp3s += QFileInfo(m_dir->filePath(QString::fromLatin1(name))).size() == 100 ? 1 : 0;
    QCOMPARE(mp3s, encoded);
}

void TestRunController::endTexts_data()
{
    QTest::addColumn<QString>("commandTemplate");
    QTest::addColumn<bool>("emptyDirectory");
    QTest::addColumn<int>("exitCode");
    // Compared by its start only, so "0:0" below accepts whatever digit follows. endTexts()
    // replaces DIR with the path of the test's directory.
    QTest::addColumn<QString>("endText");
    QTest::addColumn<bool>("details");
    // The list of the run's files, each as "NAME: STATE".
    QTest::addColumn<QStringList>("files");
    QTest::newRow("all encoded") << uR"(enc "%w" "%m")"_s << false << 0
                                 << u"2 files encoded in 0:0"_s << false
                                 << QStringList{u"a.wav: done"_s, u"b.wav: done"_s};
    QTest::newRow("failures") << uR"(enc "%w" "%m")"_s << false << 3
                              << u"2 of 2 files failed. Last: b.wav (exit code 3)"_s << true
                              << QStringList{u"a.wav: failed: exit code 3"_s,
                                             u"b.wav: failed: exit code 3"_s};
    QTest::newRow("nothing to encode")
        << uR"(enc "%w" "%m")"_s << true << 0 << u"Nothing to encode in DIR/Empty."_s << false
        << QStringList{};
    // The quote before %w is never closed, so start() must return false and no encoder is awaited.
    QTest::newRow("unusable template: said before any run")
        << uR"(enc "%w %m)"_s << false << 0 << u"Unbalanced double quote in the encoder template."_s
        << false << QStringList{};
}

void TestRunController::endTexts()
{
    QFETCH(QString, commandTemplate);
    QFETCH(bool, emptyDirectory);
    QFETCH(int, exitCode);
    QFETCH(QString, endText);
    QFETCH(bool, details);
    QFETCH(QStringList, files);
    endText.replace(u"DIR"_s, m_dir->path());
    RunOptions run = options();
    run.commandTemplate = commandTemplate.toUtf8();
    QString shown = m_dir->path();
    if (emptyDirectory) {
        QVERIFY(QDir(m_dir->path()).mkdir(u"Empty"_s));
        shown = m_dir->filePath(u"Empty"_s);
        run.directory = QFile::encodeName(shown);
        run.waveTotal = 0;
    }
    // Not shown, the window is not active: the end is said on the desktop too.
    const bool started = m_controller->start(run, shown);
    // Only the unbalanced template is refused; an empty directory still counts as a run that
    // starts and ends.
    QCOMPARE(started, !endText.startsWith(u"Unbalanced"_s));
    if (started) {
        for (qsizetype file = 1; file <= (emptyDirectory ? 0 : 2); ++file) {
            // The size must equal the file's number exactly: isRunning() alone may still be true
            // of the previous command, whose end is only queued.
            QTRY_VERIFY(m_runner && m_runner->started.size() == file && m_runner->isRunning());
            m_runner->end(exitCode);
        }
        QTRY_VERIFY(!m_controller->isRunning());
    }
    QVERIFY2(m_statusLine->text().startsWith(endText), qPrintable(m_statusLine->text()));
    // The end of a run is notified once, with the very text of the status line; a refused start is
    // said on the status line alone.
    QCOMPARE(m_notified, started ? QStringList{m_statusLine->text()} : QStringList());
    QCOMPARE(!button("Details")->isHidden(), details);
    if (details) {
        button("Details")->click();
        const QString text =
            m_window->findChild<QPlainTextEdit *>(u"FailureDetails"_s)->toPlainText();
        QVERIFY2(text.startsWith(u"a.wav: exit code 3"_s), qPrintable(text));
        QVERIFY(text.contains(u"b.wav: exit code 3"_s));
    }
    // The list opens once a run has begun, and keeps the last run's files.
    QCOMPARE(button("Files")->isEnabled(), started);
    if (!started)
        return;
    button("Files")->click();
    const auto *list = m_window->findChild<QTableView *>(u"RunFiles"_s);
    QVERIFY(list && list->isVisible());
    QStringList shownFiles;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        shownFiles.append(list->model()->index(row, 0).data().toString() + u": "_s
                          + list->model()->index(row, RunFileModel::StateColumn).data().toString());
    QCOMPARE(shownFiles, files);
}

// The moc output is included below because classes with Q_OBJECT are defined in this .cpp and not
// in a header.
QTEST_MAIN(TestRunController)
#include "tst_run_controller.moc"
