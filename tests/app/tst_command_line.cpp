#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "engine/command_template.h"
#include "settings/settings_store.h"
#include "tests/helpers/helper_record.h"

using namespace Qt::StringLiterals;

namespace {

using Records = QList<QList<QByteArray>>;

struct CliResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QByteArray quoted(const QString &text)
{
    return shellQuote(QFile::encodeName(text));
}

// Makes a directory and its parents from raw bytes (QDir would take the path as UTF-8).
void makeDirectories(const QByteArray &path)
{
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0755);
    ::mkdir(path.constData(), 0755);
}

// Makes a file, a directory ("name/") or a symbolic link ("name -> target") under `root`; names
// are bytes.
void make(const QByteArray &root, const QByteArray &entry)
{
    const qsizetype arrow = entry.indexOf(" -> ");
    const QByteArray path = root + '/' + (arrow < 0 ? entry : entry.left(arrow));
    makeDirectories(path.left(path.lastIndexOf('/')));
    if (arrow >= 0) {
        QCOMPARE(::symlink(entry.mid(arrow + 4).constData(), path.constData()), 0);
    } else if (entry.endsWith('/')) {
        makeDirectories(path.chopped(1));
    } else {
        const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(file >= 0);
        QCOMPARE(::write(file, "RIFF", 4), 4);
        ::close(file);
    }
}

bool exists(const QByteArray &path)
{
    struct stat status;
    return ::lstat(path.constData(), &status) == 0;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void encoderOutcome_data();
    void encoderOutcome();
    void namesReachTheEncoderUnchanged_data();
    void namesReachTheEncoderUnchanged();
    void directoryThatIsNotUtf8();
    void linkLoopAndFifo();
    void unreadableDirectory();
    void firstInterruptLetsTheEncoderFinish();
    void secondInterruptEndsTheEncoder_data();
    void secondInterruptEndsTheEncoder();
    void encoderOutputOnTerminalWithTostop();
    void countEqualsWhatEncodeHandsOver_data();
    void countEqualsWhatEncodeHandsOver();
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion();
    void dryRunLinesCanBePasted();
    void quietAndVerboseTexts();
    void defaultsComeFromTheStoredSetup();

private:
    QProcessEnvironment environment() const;
    CliResult run(const QStringList &arguments);
    // The helper as an encoder template: it records its arguments, then does `actions`.
    QString helperTemplate(const QString &actions = u"--write \"%m\" 100"_s) const;
    Records records() const { return readHelperRecords(m_log); }
    // Starts `encode -d` over the tree with an encoder that does `first`, waits for `goFile` and
    // then writes its MP3; returns once the first encoder is waiting.
    void startEncodeWithWaitingEncoder(QProcess &process, const QString &goFile,
                                       const QString &first = {});
    // The pid of the encoder that startEncodeWithWaitingEncoder started.
    pid_t waitingEncoderPid() const;
    QByteArray tree() const { return QFile::encodeName(m_tree); }

    std::unique_ptr<QTemporaryDir> m_scratch;
    QString m_tree;
    QString m_log;
};

void TestCommandLine::init()
{
    m_scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(m_scratch->isValid());
    QVERIFY(QDir(m_scratch->path()).mkpath(u"home/.config"_s));
    QVERIFY(QDir(m_scratch->path()).mkpath(u"tree"_s));
    m_tree = m_scratch->filePath(u"tree"_s);
    m_log = m_scratch->filePath(u"log"_s);
}

QProcessEnvironment TestCommandLine::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, m_scratch->filePath(u"home"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, m_scratch->filePath(u"home/.config"_s));
    return env;
}

CliResult TestCommandLine::run(const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(CANTOREL_BINARY), arguments);
    CliResult result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString TestCommandLine::helperTemplate(const QString &actions) const
{
    return QString::fromUtf8(quoted(QStringLiteral(CANTOREL_TEST_HELPER)) + " --record "
                             + quoted(m_log) + ' ')
           + actions + u" -- \"%w\""_s;
}

void TestCommandLine::encoderOutcome_data()
{
    QTest::addColumn<QString>("actions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("lastLine");
    QTest::addColumn<bool>("wavesKept");

    QTest::newRow("encoder succeeds")
        << u"--write \"%m\" 100"_s << 0 << QByteArray("2 files encoded.") << false;
    QTest::newRow("encoder fails")
        << u"--write \"%m\" 100 --exit 3"_s << 1
        << QByteArray("2 of 2 files failed. Last: b.wav (exit code 3)") << true;
    QTest::newRow("encoder writes no MP3")
        << QString() << 1 << QByteArray("2 of 2 files failed. Last: b.wav (no MP3 written)")
        << true;
}

void TestCommandLine::encoderOutcome()
{
    QFETCH(QString, actions);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, lastLine);
    QFETCH(bool, wavesKept);

    make(tree(), "a.wav");
    make(tree(), "b.wav");
    const CliResult result = run({u"encode"_s, u"-d"_s, u"--no-translate"_s, u"--no-count"_s,
                                  u"-t"_s, helperTemplate(actions), m_tree});

    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.err.trimmed().split('\n').last(), lastLine);
    QCOMPARE(records().size(), 2);
    QCOMPARE(QFile::exists(m_tree + u"/a.wav"_s), wavesKept);
    QCOMPARE(QFile::exists(m_tree + u"/b.wav"_s), wavesKept);
    if (exitCode != 0)
        QVERIFY(result.err.contains("Failed: a.wav ("));
}

void TestCommandLine::namesReachTheEncoderUnchanged_data()
{
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("blank") << QByteArray("two words.wav");
    QTest::newRow("double quote") << QByteArray("say \"hi\".wav");
    QTest::newRow("single quote") << QByteArray("it's.wav");
    QTest::newRow("command substitution") << QByteArray("$(touch pwned).wav");
    QTest::newRow("backticks") << QByteArray("`touch pwned`.wav");
    QTest::newRow("semicolon") << QByteArray("a;touch pwned.wav");
    QTest::newRow("leading dash") << QByteArray("-rf.wav");
    QTest::newRow("newline") << QByteArray("line\nbreak.wav");
    QTest::newRow("placeholder in name") << QByteArray("50%m%w.wav");
    QTest::newRow("invalid UTF-8") << QByteArray("caf\xe9.wav");
}

void TestCommandLine::namesReachTheEncoderUnchanged()
{
    QFETCH(QByteArray, name);

    const QByteArray path = tree() + '/' + name;
    make(tree(), name);
    const CliResult result = run({u"encode"_s, u"--no-translate"_s, u"-t"_s,
                                  helperTemplate(u"--write \"%m\" 1 -- \"%m\""_s), m_tree});

    QCOMPARE(result.exitCode, 0);
    const QByteArray mp3 = path.chopped(4) + ".mp3";
    QCOMPARE(records(), (Records{{"--record", QFile::encodeName(m_log), "--write", mp3, "1", "--",
                                  mp3, "--", path}}));
    QVERIFY(exists(mp3));
    QVERIFY(!QFile::exists(m_tree + u"/pwned"_s));
    QVERIFY(!QFile::exists(u"pwned"_s));
}

void TestCommandLine::directoryThatIsNotUtf8()
{
    const QByteArray directory = tree() + "/m\xfcsik";
    make(directory, "a.wav");
    // QProcess would pass the argument as UTF-8, so a script hands the bytes over.
    const QString script = m_scratch->filePath(u"run.sh"_s);
    QFile scriptFile(script);
    QVERIFY(scriptFile.open(QIODevice::WriteOnly));
    scriptFile.write(shellCommandLine({CANTOREL_BINARY, "encode", "--no-translate", "-t",
                                       helperTemplate().toUtf8(), directory})
                     + "\n" + shellCommandLine({CANTOREL_BINARY, "count", directory}) + "\n");
    scriptFile.close();

    QProcess shell;
    shell.setProcessEnvironment(environment());
    shell.start(u"sh"_s, {script});
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);
    QCOMPARE(shell.readAllStandardOutput(), QByteArray("1\n"));
    const Records recorded = records();
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(recorded[0].last(), directory + "/a.wav");
    QVERIFY(exists(directory + "/a.mp3"));
}

void TestCommandLine::linkLoopAndFifo()
{
    make(tree(), "a.wav");
    make(tree(), "sub/b.wav");
    make(tree(), "sub/back -> ..");
    QCOMPARE(::mkfifo(QFile::encodeName(m_tree + u"/x.wav"_s).constData(), 0600), 0);
    const CliResult result =
        run({u"encode"_s, u"-r"_s, u"--no-translate"_s, u"-t"_s, helperTemplate(), m_tree});

    QCOMPARE(result.exitCode, 0);
    Records recorded = records();
    QCOMPARE(recorded.size(), 2);
    QCOMPARE(recorded[0].last(), tree() + "/a.wav");
    QCOMPARE(recorded[1].last(), tree() + "/sub/b.wav");
}

void TestCommandLine::unreadableDirectory()
{
    make(tree(), "ok/a.wav");
    make(tree(), "locked/b.wav");
    QVERIFY(QFile::setPermissions(m_tree + u"/locked"_s, {}));
    QStringList command{QStringLiteral(CANTOREL_BINARY)};
    if (::geteuid() == 0) {
        // A permission blocks nothing for root: the run goes as nobody, on a tree nobody may
        // read and a log nobody may write.
        const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
        if (setpriv.isEmpty())
            QSKIP("setpriv is needed to run as an unprivileged user");
        for (const QString &path :
             {m_scratch->path(), m_tree, m_tree + u"/ok"_s, m_scratch->filePath(u"home"_s)})
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0777), 0);
        command = QStringList{setpriv, u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s}
                  + command;
    }
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(command.takeFirst(), command
                                           + QStringList{u"encode"_s, u"-r"_s, u"--no-translate"_s,
                                                         u"-t"_s, helperTemplate(), m_tree});
    QVERIFY(process.waitForFinished(30000));
    const QByteArray err = process.readAllStandardError();
    if (::geteuid() == 0 && records().isEmpty() && !err.contains("Cannot read"))
        QSKIP("the build cannot be run as an unprivileged user here");

    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains("Cannot read directory: " + tree() + "/locked\n"), err.constData());
    QCOMPARE(err.trimmed().split('\n').last(), QByteArray("1 directories could not be read."));
    QCOMPARE(records().size(), 1);
    QCOMPARE(records()[0].last(), tree() + "/ok/a.wav");
}

void TestCommandLine::startEncodeWithWaitingEncoder(QProcess &process, const QString &goFile,
                                                    const QString &first)
{
    const QString pidFile = m_scratch->filePath(u"pid"_s);
    process.setProcessEnvironment(environment());
    process.start(
        QStringLiteral(CANTOREL_BINARY),
        {u"encode"_s, u"-d"_s, u"--no-translate"_s, u"-t"_s,
         helperTemplate(u"%1 --pid-file %2 --wait-for %3 --write \"%m\" 100"_s.arg(
             first, QString::fromUtf8(quoted(pidFile)), QString::fromUtf8(quoted(goFile)))),
         m_tree});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 30000);
}

pid_t TestCommandLine::waitingEncoderPid() const
{
    QFile input(m_scratch->filePath(u"pid"_s));
    return input.open(QIODevice::ReadOnly) ? pid_t(input.readAll().trimmed().toInt()) : 0;
}

void TestCommandLine::firstInterruptLetsTheEncoderFinish()
{
    make(tree(), "a.wav");
    make(tree(), "b.wav");
    QProcess process;
    const QString goFile = m_scratch->filePath(u"go"_s);
    startEncodeWithWaitingEncoder(process, goFile);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    // The encoder goes on only once the stop has been taken, whatever the machine's speed.
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += process.readAllStandardError())
                                 .contains("Waiting for current job to finish before stopping."),
                             30000);
    QVERIFY(QFile(goFile).open(QIODevice::WriteOnly));
    QVERIFY(process.waitForFinished(30000));

    QCOMPARE(process.exitCode(), 130);
    QCOMPARE(records().size(), 1);
    // The encoder ran to its end; after a stop its wave is not deleted.
    QVERIFY(QFile::exists(m_tree + u"/a.mp3"_s));
    QVERIFY(QFile::exists(m_tree + u"/a.wav"_s));
    QVERIFY(QFile::exists(m_tree + u"/b.wav"_s));
}

void TestCommandLine::secondInterruptEndsTheEncoder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QByteArray>("failure");

    const QString deaf = u"--ignore %1"_s.arg(SIGTERM);
    QTest::newRow("encoder ends on SIGTERM")
        << QString() << false << QByteArray("Failed: a.wav (killed by signal 15)");
    QTest::newRow("encoder deaf to SIGTERM is killed")
        << deaf << false << QByteArray("Failed: a.wav (killed by signal 9)");
    QTest::newRow("stopped encoder is woken to its SIGTERM")
        << QString() << true << QByteArray("Failed: a.wav (killed by signal 15)");
    QTest::newRow("stopped encoder deaf to SIGTERM is killed")
        << deaf << true << QByteArray("Failed: a.wav (killed by signal 9)");
}

void TestCommandLine::secondInterruptEndsTheEncoder()
{
    QFETCH(QString, first);
    QFETCH(bool, stopped);
    QFETCH(QByteArray, failure);

    make(tree(), "a.wav");
    QProcess process;
    // Never told to go on: only the second interrupt ends it.
    startEncodeWithWaitingEncoder(process, m_scratch->filePath(u"go"_s), first);
    if (QTest::currentTestFailed())
        return;
    const pid_t encoder = waitingEncoderPid();
    QVERIFY(encoder > 0);
    if (stopped)
        QCOMPARE(::kill(encoder, SIGSTOP), 0);
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    if (!process.waitForFinished(30000)) {
        ::kill(encoder, SIGKILL); // Cantorel has not reaped it, so the pid is still the helper's
        QFAIL("the encoder outlived the second interrupt");
    }

    QCOMPARE(process.exitCode(), 130);
    const QByteArray errors = process.readAllStandardError();
    QVERIFY2(errors.contains(failure), errors.constData());
    QVERIFY(QFile::exists(m_tree + u"/a.wav"_s));
    QVERIFY(!QFile::exists(m_tree + u"/a.mp3"_s));
}

void TestCommandLine::encoderOutputOnTerminalWithTostop()
{
    // With `stty tostop` a background process group that writes to the terminal is stopped; the
    // encoder runs in a group of its own, so it must never hold the terminal itself.
    constexpr int bytes = 5000;
    make(tree(), "a.wav");
    QList<QByteArray> arguments{
        CANTOREL_BINARY,
        "encode",
        "--no-translate",
        "--no-count",
        "-t",
        helperTemplate(u"--spam %1 --write \"%m\" 100"_s.arg(bytes)).toUtf8(),
        tree()};
    QList<QByteArray> variables;
    for (const QString &entry : environment().toStringList())
        variables.append(QFile::encodeName(entry));
    // The child may only make async-signal-safe calls, so all it needs is made before the fork.
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (QByteArray &entry : variables)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    QVERIFY(pid >= 0);
    if (pid == 0) {
        termios mode{};
        ::tcgetattr(STDIN_FILENO, &mode);
        mode.c_lflag |= TOSTOP;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    // Read what reaches the terminal until Cantorel has ended and the terminal is closed.
    QByteArray shown;
    int status = 0;
    bool ended = false;
    bool closed = false;
    for (QDeadlineTimer deadline(30000); !(ended && closed) && !deadline.hasExpired();) {
        pollfd ready{terminal, POLLIN, 0};
        if (!closed && ::poll(&ready, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            if (got > 0)
                shown.append(buffer, got);
            else if (got == 0 || errno != EINTR)
                closed = true; // EIO: no one holds the terminal any more
        } else if (closed) {
            QTest::qSleep(10);
        }
        if (!ended)
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    ::close(terminal);
    if (!ended) {
        // Its encoder, stopped in an orphaned group, is ended by the kernel with SIGHUP.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        QFAIL(("Cantorel did not end; the terminal showed: " + shown.right(300)).constData());
    }
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, shown.constData());
    // Both of the encoder's streams reach the terminal, through Cantorel.
    QVERIFY2(shown.count('x') >= 2 * bytes, shown.constData());
    QVERIFY(shown.contains("1 files encoded."));
}

void TestCommandLine::countEqualsWhatEncodeHandsOver_data()
{
    QTest::addColumn<bool>("recurse");
    QTest::newRow("with subdirectories") << true;
    QTest::newRow("without subdirectories") << false;
}

void TestCommandLine::countEqualsWhatEncodeHandsOver()
{
    QFETCH(bool, recurse);

    for (const char *entry :
         {"a.wav", "B.WAV", "notes.txt", ".hidden.wav", ".dir/c.wav", "link.wav -> a.wav",
          "dangling.wav -> nowhere", "one/d.wav", "one/two/e.wav", "one/two/f.Wav", "one/up -> ..",
          "empty/", "dir.wav/g.wav"})
        make(tree(), entry);
    QCOMPARE(::mkfifo(QFile::encodeName(m_tree + u"/fifo.wav"_s).constData(), 0600), 0);
    QStringList options{u"--no-translate"_s, u"-t"_s, helperTemplate()};
    if (recurse)
        options.append(u"-r"_s);

    const CliResult counted = run(QStringList{u"count"_s} + options + QStringList{m_tree});
    const CliResult encoded = run(QStringList{u"encode"_s} + options + QStringList{m_tree});

    QCOMPARE(counted.exitCode, 0);
    QCOMPARE(encoded.exitCode, 0);
    QVERIFY(counted.err.isEmpty());
    QCOMPARE(counted.out, QByteArray::number(records().size()) + '\n');
    QCOMPARE(records().size(), recurse ? 7 : 3);
}

void TestCommandLine::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("unknown command") << QStringList{u"frobnicate"_s, u"TREE"_s}
                                     << QByteArray("cantorel: unknown command: frobnicate");
    QTest::newRow("no directory") << QStringList{u"encode"_s}
                                  << QByteArray("cantorel: no directory given");
    QTest::newRow("two directories") << QStringList{u"count"_s, u"TREE"_s, u"TREE"_s}
                                     << QByteArray("cantorel: more than one directory given");
    QTest::newRow("bitrate not in the list")
        << QStringList{u"encode"_s, u"-b"_s, u"128"_s, u"TREE"_s}
        << QByteArray("cantorel: invalid bitrate 128; use one of 8000, 16000, 24000, 32000, "
                      "56000, 64000, 96000, 112000, 128000, 192000, 256000");
    QTest::newRow("delete with count") << QStringList{u"count"_s, u"-d"_s, u"TREE"_s}
                                       << QByteArray("cantorel: --delete applies to encode only");
    QTest::newRow("unknown option") << QStringList{u"encode"_s, u"--bogus"_s, u"TREE"_s}
                                    << QByteArray("cantorel: Unknown option 'bogus'.");
    QTest::newRow("contradicting options")
        << QStringList{u"encode"_s, u"--count"_s, u"--no-count"_s, u"TREE"_s}
        << QByteArray("cantorel: --count and --no-count cannot be used together");
    QTest::newRow("directory missing") << QStringList{u"encode"_s, u"TREE/none"_s}
                                       << QByteArray("cantorel: not a directory: TREE/none");
    QTest::newRow("directory is a file") << QStringList{u"count"_s, u"TREE/a.wav"_s}
                                         << QByteArray("cantorel: not a directory: TREE/a.wav");
}

void TestCommandLine::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);

    make(tree(), "a.wav");
    arguments.replaceInStrings(u"TREE"_s, m_tree);
    const CliResult result = run(arguments);

    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.err.split('\n').first(), message.replace("TREE", tree()));
    QVERIFY(result.out.isEmpty());
    QVERIFY(records().isEmpty());
}

void TestCommandLine::helpAndVersion()
{
    const CliResult help = run({u"--help"_s});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("encode|count"));
    QVERIFY(help.out.contains("--dry-run"));

    const CliResult version = run({u"--version"_s});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QByteArray("Cantorel " CANTOREL_VERSION "\n"));
}

void TestCommandLine::dryRunLinesCanBePasted()
{
    for (const char *entry : {"plain.wav", "it's here.wav", "$(touch pwned) `x`.wav", "sub/;b.wav"})
        make(tree(), entry);
    const QStringList options{u"-r"_s, u"-d"_s,          u"--no-translate"_s,
                              u"-t"_s, helperTemplate(), m_tree};
    const CliResult dry = run(QStringList{u"encode"_s, u"-n"_s} + options);
    QCOMPARE(dry.exitCode, 0);
    QCOMPARE(dry.out.count('\n'), 4);
    QVERIFY(records().isEmpty());
    QVERIFY(QFile::exists(m_tree + u"/plain.wav"_s));

    QProcess shell;
    shell.start(u"sh"_s, {u"-s"_s});
    shell.write(dry.out);
    shell.closeWriteChannel();
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);
    const Records pasted = records();
    QVERIFY(QFile::remove(m_log));

    QCOMPARE(run(QStringList{u"encode"_s} + options).exitCode, 0);
    QCOMPARE(pasted, records());
    QVERIFY(!QFile::exists(m_tree + u"/pwned"_s));
}

void TestCommandLine::quietAndVerboseTexts()
{
    make(tree(), "a.wav");
    make(tree(), "sub/b.wav");
    const QStringList options{u"encode"_s,      u"-r"_s, u"--translate"_s, u"--count"_s, u"-t"_s,
                              helperTemplate(), m_tree};

    const CliResult quiet = run(options);
    QCOMPARE(quiet.exitCode, 0);
    QCOMPARE(quiet.err, QByteArray("Encoding a.wav into a.mp3 - (1/2)\n"
                                   "Encoding b.wav into b.mp3 - (2/2)\n"
                                   "2 files encoded.\n"));

    QVERIFY(QFile::remove(m_log));
    const CliResult verbose = run(options + QStringList{u"-v"_s});
    QCOMPARE(verbose.exitCode, 0);
    QCOMPARE(verbose.err, QByteArray("Queueing directories for later encoding.\n"
                                     "Looking up name for MP3 file.\n"
                                     "Encoding a.wav into a.mp3 - (1/2)\n"
                                     "Looking up name for MP3 file.\n"
                                     "Encoding b.wav into b.mp3 - (2/2)\n"
                                     "2 files encoded.\n"));
}

void TestCommandLine::defaultsComeFromTheStoredSetup()
{
    make(tree(), "track01.wav");
    QFile list(m_tree + u"/names.txt"_s);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("1. Opening\n");
    list.close();
    {
        QSettings settings(m_scratch->filePath(u"home/.config/Cantorel/Cantorel.ini"_s),
                           QSettings::IniFormat);
        StoredSetup setup;
        setup.bitRateIndex = 5;
        setup.encoderString = helperTemplate(u"-b %k \"%m\""_s);
        setup.translationFilename = u"names.txt"_s;
        setup.waveFilePrefix = u"track"_s;
        setup.useTranslationFile = true;
        setup.countWaves = false;
        QVERIFY(SettingsStore(settings).save(setup));
    }
    const CliResult result = run({u"encode"_s, m_tree});

    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err.split('\n').first(),
             QByteArray("Encoding track01.wav into Opening.mp3 - (1)"));
    QCOMPARE(records(), (Records{{"--record", QFile::encodeName(m_log), "-b", "64",
                                  tree() + "/Opening.mp3", "--", tree() + "/track01.wav"}}));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
