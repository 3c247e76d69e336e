/*
 * Destroys a PosixCommandRunner while its program is still at work and checks that the program
 * lives on and is reaped when it ends. The pid comes from a file the helper writes, since the
 * result is lost with the runner.
 */
#include "process/posix/posix_command_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "tests/helpers/helper_record.h"
#include "tests/process/fake_process_windows.h"
#include "tests/process/runner_test_support.h"

using namespace runner_test;

// Through the runner that uses it: a program its runner leaves running.
class TestReaper : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void destroyingWhileRunningNeitherHangsNorLeavesZombie();

private:
    QTemporaryDir m_dir;
};

void TestReaper::initTestCase()
{
    qRegisterMetaType<ProcessResult>();
    QVERIFY(m_dir.isValid());
}

void TestReaper::destroyingWhileRunningNeitherHangsNorLeavesZombie()
{
    const QString pidFile = m_dir.filePath(QStringLiteral("orphan.pid"));
    const QString doneFile = m_dir.filePath(QStringLiteral("orphan.done"));
    QFile null(QStringLiteral("/dev/null"));
    QVERIFY(null.open(QIODevice::WriteOnly));
    const Redirect quietOut(STDOUT_FILENO, null.handle());
    const Redirect quietErr(STDERR_FILENO, null.handle());

    auto runner = std::make_unique<PosixCommandRunner>();
    // Writing to standard error after the runner is gone must not cost the program its life.
    runner->start({helper(), "--pid-file", QFile::encodeName(pidFile), "--sleep", "300", "--spam",
                   "8192", "--write", QFile::encodeName(doneFile), "1"});
    // The runner may go only once the pid is on file; without it there would be nothing to watch
    // afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), hangGuard);
    const pid_t pid = readPid(pidFile);
    QVERIFY(pid > 0);

    runner.reset();
    QVERIFY2(!processGone(pid), "the program must not be killed");
    // A zombie still answers kill(), so this turns true only after somebody has reaped the child,
    // though its runner no longer exists.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), hangGuard);
    // A program killed on the way would be gone as well; the file shows that it got as far as its
    // --write.
    QVERIFY(QFile::exists(doneFile));
}

QTEST_GUILESS_MAIN(TestReaper)
#include "tst_reaper.moc"
