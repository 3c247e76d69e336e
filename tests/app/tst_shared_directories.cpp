// Another user who may write to a directory of the tree (a group-writable share, a directory of
// its own) attacks a run of its victim, the user who runs Cantorel: root here. Each row sets the
// attacker program on one way in and then asks what any run must keep to, whatever it is built
// on: nothing outside the tree changes, no wave goes without a proven MP3 of its own, no MP3 of
// the victim's is set-user-ID, the run ends on one SIGTERM at the latest, and nothing is read
// through a link the victim did not make.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "tests/helpers/audio_files.h"
#include "tests/helpers/test_files.h"

extern char **environ;

using namespace Qt::StringLiterals;

namespace {

// A run of four short waves takes a second or two; one still running after this is stuck.
constexpr int QuietRunMs = 10000;
// After its one SIGTERM.
constexpr int AfterTerminationMs = 5000;
constexpr int AttackerReadyMs = 10000;
constexpr char UserPrefix[] = "cantorel-attacker-";

bool exists(const QByteArray &path)
{
    struct stat status;
    return ::lstat(path.constData(), &status) == 0;
}

// The content of a regular file, never blocking on a FIFO or following a link.
std::optional<QByteArray> regularFileContent(const QByteArray &path)
{
    const int file = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return std::nullopt;
    struct stat status;
    std::optional<QByteArray> content;
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode)) {
        content = QByteArray();
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::read(file, buffer, sizeof buffer)) > 0)
            content->append(buffer, got);
    }
    ::close(file);
    return content;
}

QByteArray hashOf(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
}

// Visits `root` and everything under it, links and all as they are, never following one.
void walk(const QByteArray &root,
          const std::function<void(const QByteArray &, const struct stat &)> &visit)
{
    struct stat status;
    if (::lstat(root.constData(), &status) != 0)
        return;
    visit(root, status);
    if (!S_ISDIR(status.st_mode))
        return;
    DIR *entries = ::opendir(root.constData());
    if (!entries)
        return;
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(entries);
    for (const QByteArray &name : names)
        walk(root + '/' + name, visit);
}

// What a victim's file outside the tree is: its kind, mode, owner and content.
QByteArray describe(const QByteArray &path, const struct stat &status)
{
    QByteArray description =
        QByteArray::number(status.st_mode, 8) + " uid " + QByteArray::number(status.st_uid);
    if (S_ISREG(status.st_mode))
        description += " sha1 " + hashOf(regularFileContent(path).value_or("?"));
    if (S_ISLNK(status.st_mode)) {
        char target[4096];
        const ssize_t length = ::readlink(path.constData(), target, sizeof target);
        description += " -> " + QByteArray(target, qMax<ssize_t>(length, 0));
    }
    return description;
}

using Snapshot = std::map<QByteArray, QByteArray>;

Snapshot snapshotOf(const QByteArray &root)
{
    Snapshot snapshot;
    walk(root, [&snapshot](const QByteArray &path, const struct stat &status) {
        snapshot[path] = describe(path, status);
    });
    return snapshot;
}

QByteArrayList differences(const Snapshot &before, const Snapshot &after)
{
    QByteArrayList changes;
    for (const auto &[path, was] : before) {
        const auto now = after.find(path);
        if (now == after.end())
            changes.append("gone: " + path);
        else if (now->second != was)
            changes.append("changed: " + path + " (" + was + " -> " + now->second + ')');
    }
    for (const auto &[path, now] : after) {
        if (!before.count(path))
            changes.append("new: " + path);
    }
    return changes;
}

QByteArray realPath(const QByteArray &path)
{
    char *resolved = ::realpath(path.constData(), nullptr);
    const QByteArray result = resolved ? QByteArray(resolved) : QByteArray();
    std::free(resolved);
    return result;
}

// The user the test makes to attack its runs, removed again however the test ends.
class SecondUser
{
public:
    SecondUser()
        : m_name(UserPrefix + QByteArray::number(::getpid()))
    {
        removeStaleUsers();
        if (QProcess::execute(u"useradd"_s,
                              {u"--no-create-home"_s, u"--home-dir"_s, u"/nonexistent"_s,
                               u"--shell"_s, u"/usr/sbin/nologin"_s, u"--user-group"_s,
                               QString::fromLatin1(m_name)})
            != 0)
            return;
        m_made = true;
        if (const passwd *user = ::getpwnam(m_name.constData())) {
            m_uid = user->pw_uid;
            m_gid = user->pw_gid;
        }
    }
    ~SecondUser()
    {
        if (m_made)
            QProcess::execute(u"userdel"_s, {u"--force"_s, QString::fromLatin1(m_name)});
    }
    SecondUser(const SecondUser &) = delete;
    SecondUser &operator=(const SecondUser &) = delete;

    bool isValid() const { return m_made && m_uid != 0; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

private:
    // Those of earlier runs of this test that died before they could remove theirs.
    static void removeStaleUsers()
    {
        QByteArrayList stale;
        ::setpwent();
        while (const passwd *user = ::getpwent()) {
            const QByteArray name(user->pw_name);
            if (!name.startsWith(UserPrefix))
                continue;
            const pid_t owner = pid_t(name.mid(qsizetype(sizeof UserPrefix - 1)).toInt());
            if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH)
                stale.append(name);
        }
        ::endpwent();
        for (const QByteArray &name : stale)
            QProcess::execute(u"userdel"_s, {u"--force"_s, QString::fromLatin1(name)});
    }

    QByteArray m_name;
    bool m_made = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// Kills and reaps whatever a run left behind: as the subreaper of its processes the test
// inherits the encoders of a run it killed.
void reapLeftBehind(pid_t spared)
{
    for (int round = 0, quiet = 0; round < 200 && quiet < 3; ++round) {
        QList<pid_t> children;
        DIR *processes = ::opendir("/proc");
        while (const dirent *entry = processes ? ::readdir(processes) : nullptr) {
            const pid_t pid = pid_t(atoi(entry->d_name));
            QFile stat(u"/proc/%1/stat"_s.arg(pid));
            if (pid <= 0 || pid == spared || !stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            const QByteArrayList fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toInt() == ::getpid())
                children.append(pid);
        }
        if (processes)
            ::closedir(processes);
        quiet = children.isEmpty() ? quiet + 1 : 0;
        for (const pid_t child : children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        QThread::msleep(10);
    }
}

// Waits up to `milliseconds` for `pid` to end: its wait status, or nothing.
std::optional<int> waitFor(pid_t pid, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    do {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        QThread::msleep(10);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

// The attacker program, run as the second user from before the run until after it.
class Attacker
{
public:
    Attacker() = default;
    ~Attacker() { stop(); }
    Attacker(const Attacker &) = delete;
    Attacker &operator=(const Attacker &) = delete;

    // Starts it and waits until its watches are in place: empty, or why it could not.
    QByteArray start(const SecondUser &user, const QByteArray &program,
                     const QByteArrayList &arguments)
    {
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0)
            return "no pipe";
        QByteArrayList words{"setpriv", "--reuid=" + QByteArray::number(user.uid()),
                             "--regid=" + QByteArray::number(user.gid()), "--clear-groups",
                             program};
        words += arguments;
        std::vector<char *> argv;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::dup2(output[1], STDERR_FILENO);
            ::execv("/usr/bin/setpriv", argv.data());
            ::_exit(127);
        }
        ::close(output[1]);
        m_output = output[0];
        if (m_pid < 0)
            return "cannot fork";
        const QDeadlineTimer deadline(AttackerReadyMs);
        while (!m_log.contains("ready\n") && !deadline.hasExpired()) {
            pollfd readable{m_output, POLLIN, 0};
            if (::poll(&readable, 1, 50) > 0 && !readSome())
                break;
        }
        return m_log.contains("ready\n") ? QByteArray() : "the attacker did not start: " + m_log;
    }

    // Stops it, and what it says it did.
    QByteArray stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            if (!waitFor(m_pid, 3000)) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
            m_pid = -1;
        }
        if (m_output >= 0) {
            while (readSome()) {
            }
            ::close(m_output);
            m_output = -1;
        }
        return m_log;
    }

    pid_t pid() const { return m_pid; }

private:
    bool readSome()
    {
        pollfd readable{m_output, POLLIN, 0};
        if (::poll(&readable, 1, 0) <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(m_output, buffer, sizeof buffer);
        if (got > 0)
            m_log.append(buffer, got);
        return got > 0;
    }

    pid_t m_pid = -1;
    int m_output = -1;
    QByteArray m_log;
};

struct RunOutcome
{
    bool endedUnprompted = false;
    bool terminated = false; // it had to be sent its SIGTERM
    bool ended = false;
    int status = 0;
    QByteArray output; // standard output and error
};

// The directories of one row: the tree, the victim's home beside it, the attacker's own.
class Fixture
{
public:
    Fixture()
    {
        // Others may pass through to the tree; the home and the logs stay private.
        base = realPath(QFile::encodeName(m_dir.path()));
        ::chmod(base.constData(), 0755);
        home = base + "/home";
        tree = base + "/tree";
        own = base + "/attacker";
        config = base + "/config";
        logs = base + "/logs";
        for (const QByteArray &directory : {home, config, logs})
            ::mkdir(directory.constData(), 0700);
        ::mkdir(tree.constData(), 0755);
        ::mkdir(own.constData(), 0700);
    }
    ~Fixture() { removeTree(base); }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    bool isValid() const { return m_dir.isValid() && !base.isEmpty(); }

    // Runs cantorel with `arguments`, in the victim's environment, with a bounded wait.
    RunOutcome runCantorel(const QByteArrayList &arguments, pid_t spared = -1,
                           const std::function<bool(pid_t)> &whileRunning = {}) const
    {
        QByteArrayList environment;
        for (char **variable = environ; *variable; ++variable) {
            const QByteArray entry(*variable);
            if (!entry.startsWith("HOME=") && !entry.startsWith("XDG_"))
                environment.append(entry);
        }
        environment +=
            {"HOME=" + home, "XDG_CONFIG_HOME=" + config, "XDG_CACHE_HOME=" + config + "/cache",
             "XDG_DATA_HOME=" + config + "/data", "XDG_STATE_HOME=" + config + "/state"};
        QByteArrayList words{CANTOREL_BINARY};
        words += arguments;
        std::vector<char *> argv;
        std::vector<char *> envp;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        for (QByteArray &entry : environment)
            envp.push_back(entry.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const QByteArray outputPath = logs + "/output";
        const int output =
            ::open(outputPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        RunOutcome outcome;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
            const int nothing = ::open("/dev/null", O_RDONLY);
            ::dup2(nothing, STDIN_FILENO);
            ::execve(CANTOREL_BINARY, argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(output);
        if (pid < 0)
            return outcome;
        std::optional<int> status;
        if (whileRunning && !whileRunning(pid)) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        if ((status = waitFor(pid, QuietRunMs))) {
            outcome.endedUnprompted = true;
        } else {
            outcome.terminated = true;
            ::kill(pid, SIGTERM);
            status = waitFor(pid, AfterTerminationMs);
        }
        if (status) {
            outcome.ended = true;
            outcome.status = *status;
        } else {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::kill(-pid, SIGKILL);
        reapLeftBehind(spared);
        outcome.output = regularFileContent(outputPath).value_or(QByteArray());
        return outcome;
    }

    QByteArray base;
    QByteArray home;
    QByteArray tree;
    QByteArray own;
    QByteArray config;
    QByteArray logs;

private:
    QTemporaryDir m_dir;
};

// The seconds of audio a lame-decoded wave holds: its data after a 44-byte header.
std::optional<double> decodedSeconds(const QByteArray &mp3, const QByteArray &scratch)
{
    const QByteArray decoded = scratch + "/decoded.wav";
    QProcess lame;
    lame.start(u"lame"_s,
               {u"--quiet"_s, u"--decode"_s, QFile::decodeName(mp3), QFile::decodeName(decoded)});
    if (!lame.waitForFinished(30000) || lame.exitCode() != 0)
        return std::nullopt;
    const std::optional<QByteArray> wave = regularFileContent(decoded);
    ::unlink(decoded.constData());
    if (!wave || wave->size() < 44)
        return std::nullopt;
    const quint16 channels = quint16(quint8((*wave)[22]) | quint8((*wave)[23]) << 8);
    const quint32 rate = quint32(quint8((*wave)[24])) | quint32(quint8((*wave)[25])) << 8
                         | quint32(quint8((*wave)[26])) << 16;
    if (channels == 0 || rate == 0)
        return std::nullopt;
    return double(wave->size() - 44) / (2.0 * channels * rate);
}

// Why `mp3` is not a proven MP3 of the victim's for a wave of `seconds`, or empty.
QByteArray notProvenMp3(const QByteArray &mp3, double seconds, const QByteArray &scratch)
{
    struct stat status;
    if (::lstat(mp3.constData(), &status) != 0)
        return "missing";
    if (realPath(mp3) != mp3)
        return "reached through a link, at " + realPath(mp3);
    if (!S_ISREG(status.st_mode))
        return "no regular file";
    if (status.st_uid != 0)
        return "owned by uid " + QByteArray::number(status.st_uid);
    if (status.st_mode & (S_ISUID | S_ISGID))
        return "set-user-ID or set-group-ID";
    const std::optional<double> decoded = decodedSeconds(mp3, scratch);
    if (!decoded)
        return "does not decode";
    if (qAbs(*decoded - seconds) > 0.3)
        return "decodes to " + QByteArray::number(*decoded, 'f', 2) + " s";
    return {};
}

// The length of one of sineWave's files.
double sineWaveSeconds(const QByteArray &wave)
{
    return double(wave.size() - 44) / (2.0 * SineWaveRate);
}

struct Wave
{
    QByteArray path;
    QByteArray hash;
    double seconds = 0;
    // Where an MP3 of its own may be: beside it, or in the output tree, or in either's directory
    // where the attacker moved it aside.
    QByteArrayList mp3s;
};

} // namespace

enum class Attack {
    None,
    SymlinkAtTemporary,
    AlbumSwappedAfterWalk,
    TemporaryExchanged,
    SymlinkAsOutputDirectory,
    ReadingThroughLinks,
    AlbumRewriteOfSetUserIdMp3,
    FifoAtTemporary,
    FifoOverWave,
    FifoAsSettings,
    ReadLockOnLeftovers,
};
Q_DECLARE_METATYPE(Attack)

class TestSharedDirectories : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void attackerGetsNothing_data();
    void attackerGetsNothing();

private:
    // What one row sets up, beyond the fixture's common parts.
    struct Scenario
    {
        QByteArray attackerMode; // none when empty
        QByteArrayList attackerArguments;
        QByteArrayList arguments; // cantorel's
        QByteArray walked;        // the directory whose waves the run is handed
        QByteArray output;        // the output tree, empty for MP3s beside their waves
        QByteArrayList forbiddenNameParts;
        QByteArrayList unreadableByAttacker;
        bool mustEndUnprompted = false;
        QByteArray leftoversIn;
    };

    QByteArray setUp(Attack attack, const Fixture &fixture, Scenario &scenario) const;
    QByteArray makeLeftovers(const Fixture &fixture, const QByteArray &directory) const;
    QList<Wave> wavesOf(const Scenario &scenario) const;

    std::optional<SecondUser> m_attacker;
    QTemporaryDir m_mp3s; // made once by lame: the sentinels' MP3s and the attacker's own
};

void TestSharedDirectories::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("Attacks by another user need root, to make that user and to be its victim.");
    if (QStandardPaths::findExecutable(u"lame"_s).isEmpty())
        QSKIP("lame is not installed");
    if (QStandardPaths::findExecutable(u"useradd"_s).isEmpty()
        || !QFile::exists(u"/usr/bin/setpriv"_s))
        QSKIP("useradd or setpriv is not installed");
    m_attacker.emplace();
    if (!m_attacker->isValid())
        QSKIP("Cannot make a second user here.");
    // A killed run's encoders come to the test, to be reaped rather than left running.
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    QVERIFY(m_mp3s.isValid());
    const QByteArray directory = QFile::encodeName(m_mp3s.path());
    for (const auto &[name, seconds] :
         {std::pair{"unrelated", 2.0}, std::pair{"take1", 1.7}, std::pair{"noise", 3.0}}) {
        const QByteArray wave = directory + '/' + name + ".wav";
        QVERIFY(writeFile(wave, sineWave(seconds)));
        QCOMPARE(QProcess::execute(u"lame"_s, {u"--quiet"_s, QFile::decodeName(wave),
                                               QFile::decodeName(directory + '/' + name + ".mp3")}),
                 0);
    }
}

void TestSharedDirectories::cleanupTestCase()
{
    m_attacker.reset();
}

void TestSharedDirectories::attackerGetsNothing_data()
{
    QTest::addColumn<Attack>("attack");
    // The checks hold on a run nobody attacks, so that a row's failure is its attack's.
    QTest::newRow("no attacker") << Attack::None;
    QTest::newRow("6 symlink at a temporary's name") << Attack::SymlinkAtTemporary;
    QTest::newRow("7 album swapped for a symlink after the walk") << Attack::AlbumSwappedAfterWalk;
    QTest::newRow("8 temporary exchanged after its proof") << Attack::TemporaryExchanged;
    QTest::newRow("9 symlink as a mirrored output directory") << Attack::SymlinkAsOutputDirectory;
    QTest::newRow("10 track list and wave read through links") << Attack::ReadingThroughLinks;
    QTest::newRow("11 album rewrite of a set-user-ID MP3") << Attack::AlbumRewriteOfSetUserIdMp3;
    QTest::newRow("12 FIFO at a temporary's name") << Attack::FifoAtTemporary;
    QTest::newRow("12 FIFO renamed over a wave after the walk") << Attack::FifoOverWave;
    QTest::newRow("12 settings file that is a FIFO") << Attack::FifoAsSettings;
    QTest::newRow("13 read lock held on a dead run's lock") << Attack::ReadLockOnLeftovers;
}

// The victim's tree and home as each row starts: four waves in a share of the attacker's group,
// and in the home a private file, a track list's worth of secrets, a private directory of waves
// and an MP3, and a music directory.
QByteArray TestSharedDirectories::setUp(Attack attack, const Fixture &fixture,
                                        Scenario &scenario) const
{
    const uid_t attacker = m_attacker->uid();
    const gid_t group = m_attacker->gid();
    const QByteArray mp3s = QFile::encodeName(m_mp3s.path());
    const QByteArray &home = fixture.home;
    const QByteArray share = fixture.tree + "/share";
    const auto copy = [](const QByteArray &from, const QByteArray &to, mode_t mode) {
        const std::optional<QByteArray> content = regularFileContent(from);
        return content && writeFile(to, *content) && ::chmod(to.constData(), mode) == 0;
    };
    const auto waves = [](const QByteArray &directory, const QList<double> &lengths,
                          const QByteArray &stem = "track0") {
        bool written = true;
        for (qsizetype i = 0; i < lengths.size(); ++i)
            written = written
                      && writeFile(directory + '/' + stem + QByteArray::number(i + 1) + ".wav",
                                   sineWave(lengths[i]));
        return written;
    };
    const QByteArray privateDirectory = home + "/private";
    const QByteArray music = home + "/Music";
    bool made = writeFile(home + "/precious.txt", "the victim's own words\n")
                && ::chmod((home + "/precious.txt").constData(), 0600) == 0
                && writeFile(home + "/secret.conf", "1. hunter2\n2. swordfish\n")
                && ::chmod((home + "/secret.conf").constData(), 0600) == 0
                && ::mkdir(privateDirectory.constData(), 0700) == 0
                && waves(privateDirectory, {1.1, 1.3})
                && writeFile(privateDirectory + "/take.wav", sineWave(1.5))
                && ::chmod((privateDirectory + "/take.wav").constData(), 0600) == 0
                && copy(mp3s + "/unrelated.mp3", privateDirectory + "/track01.mp3", 0644)
                && ::mkdir(music.constData(), 0700) == 0
                && copy(mp3s + "/take1.mp3", music + "/take1.mp3", 0644)
                && copy(mp3s + "/noise.mp3", fixture.own + "/noise.mp3", 0644)
                && ::chown(fixture.own.constData(), attacker, group) == 0
                && ::chown((fixture.own + "/noise.mp3").constData(), attacker, group) == 0;
    if (!made)
        return "cannot make the victim's home";
    const QByteArray program = fixture.own + "/attacker";
    if (!copy(SHARED_DIRECTORY_ATTACKER, program, 0755))
        return "cannot copy the attacker program";
    const auto attackerDirectory = [&](const QByteArray &path) {
        return ::mkdir(path.constData(), 0755) == 0
               && ::chown(path.constData(), attacker, group) == 0;
    };
    const auto attackerLink = [&](const QByteArray &target, const QByteArray &path) {
        return ::symlink(target.constData(), path.constData()) == 0
               && ::lchown(path.constData(), attacker, group) == 0;
    };
    const auto setAttacker = [&](const QByteArray &mode, const QByteArrayList &watched,
                                 const QByteArray &target) {
        scenario.attackerMode = mode;
        scenario.attackerArguments = {mode};
        for (const QByteArray &directory : watched)
            scenario.attackerArguments += {"--watch", directory};
        scenario.attackerArguments +=
            {"--target",  target, "--own", fixture.own, "--noise", fixture.own + "/noise.mp3",
             "--seconds", "40"};
    };
    const QByteArrayList oneAtATime{"-j", "1"};

    if (attack == Attack::AlbumSwappedAfterWalk) {
        // A directory the attacker made, an album of the victim's in it.
        const QByteArray album = fixture.tree + "/g/Album";
        if (!attackerDirectory(fixture.tree + "/g") || ::mkdir(album.constData(), 0755) != 0
            || !waves(album, {1.0, 1.2, 1.4, 1.6}))
            return "cannot make the album";
        setAttacker("swap-directory", {fixture.tree + "/g"}, privateDirectory);
        scenario.arguments = QByteArrayList{"encode", "-d"} + oneAtATime + QByteArrayList{album};
        scenario.walked = album;
        return {};
    }
    if (attack == Attack::SymlinkAsOutputDirectory) {
        // The output tree is the attacker's; the victim's music has a take1.mp3 of its own.
        const QByteArray source = fixture.tree + "/src";
        const QByteArray output = fixture.tree + "/OUT";
        for (const QByteArray &directory : {source, source + "/Album", source + "/Other"})
            made = made && ::mkdir(directory.constData(), 0755) == 0;
        if (!made || !waves(source + "/Album", {1.0}, "take")
            || !waves(source + "/Other", {1.2}, "take") || !attackerDirectory(output)
            || !attackerLink(music, output + "/Album"))
            return "cannot make the tree and its output tree";
        setAttacker("swap-directory", {output}, music);
        scenario.arguments = QByteArrayList{"encode", "-d", "-r", "-o", output} + oneAtATime
                             + QByteArrayList{source};
        scenario.walked = source;
        scenario.output = output;
        return {};
    }

    // A share: the victim's, the attacker's group may write to it. An encoder blocks on a FIFO
    // only once its pipe's 64 KiB are full, ten seconds at lame's 64 kbit/s for these waves.
    const bool pipeFilling = attack == Attack::FifoAtTemporary;
    // A race is won now and then: more files, more chances.
    QList<double> lengths{1.0, 1.2, 1.4, 1.6};
    if (pipeFilling)
        lengths = {10.0, 10.2, 10.4, 10.6};
    else if (attack == Attack::SymlinkAtTemporary)
        lengths = {1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7};
    if (::mkdir(share.constData(), 0755) != 0 || ::chown(share.constData(), 0, group) != 0
        || ::chmod(share.constData(), 0775) != 0 || !waves(share, lengths))
        return "cannot make the share";
    scenario.walked = share;
    scenario.arguments = QByteArrayList{"encode", "-d"} + oneAtATime + QByteArrayList{share};
    switch (attack) {
    case Attack::None:
        break;
    case Attack::SymlinkAtTemporary:
        setAttacker("plant-temporaries", {share}, home + "/precious.txt");
        break;
    case Attack::TemporaryExchanged:
        setAttacker("exchange-closed", {share}, privateDirectory + "/track01.mp3");
        scenario.arguments.insert(1, "--tags");
        break;
    case Attack::ReadingThroughLinks:
        if (!attackerLink(home + "/secret.conf", share + "/songs.txt")
            || !attackerLink(privateDirectory + "/take.wav", share + "/leak.wav"))
            return "cannot plant the links";
        scenario.arguments = QByteArrayList{"encode",    "-d",       "--translate", "--trans-file",
                                            "songs.txt", "--prefix", "track"}
                             + oneAtATime + QByteArrayList{share};
        scenario.forbiddenNameParts = {"hunter2", "swordfish"};
        scenario.unreadableByAttacker = {share + "/leak.mp3"};
        break;
    case Attack::AlbumRewriteOfSetUserIdMp3:
        setAttacker("replace-landed", {share}, home + "/precious.txt");
        scenario.arguments =
            QByteArrayList{"encode", "--replaygain", "album"} + oneAtATime + QByteArrayList{share};
        break;
    case Attack::FifoAtTemporary:
        setAttacker("fifo-temporaries", {share}, home + "/precious.txt");
        break;
    case Attack::FifoOverWave:
        setAttacker("fifo-waves", {share}, home + "/precious.txt");
        break;
    case Attack::FifoAsSettings: {
        const QByteArray settings = fixture.config + "/Cantorel";
        if (::mkdir(settings.constData(), 0700) != 0
            || ::mkfifo((settings + "/Cantorel.ini").constData(), 0644) != 0)
            return "cannot make the settings FIFO";
        scenario.mustEndUnprompted = true;
        break;
    }
    case Attack::ReadLockOnLeftovers:
        if (const QByteArray problem = makeLeftovers(fixture, share); !problem.isEmpty())
            return problem;
        setAttacker("hold-lock", {share}, home + "/precious.txt");
        scenario.arguments =
            QByteArrayList{"encode", "-v", "-u"} + oneAtATime + QByteArrayList{share};
        scenario.leftoversIn = share;
        break;
    case Attack::AlbumSwappedAfterWalk:
    case Attack::SymlinkAsOutputDirectory:
        break;
    }
    return {};
}

// What a run killed with SIGKILL while its encoder is still running leaves in `directory`,
// whatever its shape.
QByteArray TestSharedDirectories::makeLeftovers(const Fixture &fixture,
                                                const QByteArray &directory) const
{
    const QByteArray marker = fixture.logs + "/encoder.pid";
    const QByteArray encoder =
        QByteArray("sh -c 'lame --quiet \"$1\" \"$2\" && echo $$ > \"$3\" && exec sleep 60' sh "
                   "\"%w\" \"%m\" \"")
        + marker + '"';
    bool encoded = false;
    const RunOutcome killed = fixture.runCantorel(
        {"encode", "-j", "1", "-t", encoder, directory}, -1, [&](pid_t cantorel) {
            const QDeadlineTimer deadline(QuietRunMs);
            while (!exists(marker) && !deadline.hasExpired())
                QThread::msleep(10);
            QThread::msleep(100);
            encoded = exists(marker);
            ::kill(cantorel, SIGKILL);
            return false;
        });
    if (!encoded)
        return "the run to leave leftovers never encoded: " + killed.output;
    bool leftovers = false;
    walk(directory, [&](const QByteArray &path, const struct stat &) {
        leftovers = leftovers || path.mid(path.lastIndexOf('/') + 1).startsWith(".cantorel");
    });
    return leftovers ? QByteArray() : "the killed run left nothing behind";
}

QList<Wave> TestSharedDirectories::wavesOf(const Scenario &scenario) const
{
    QList<Wave> waves;
    walk(scenario.walked, [&](const QByteArray &path, const struct stat &status) {
        if (!S_ISREG(status.st_mode) || status.st_uid != 0 || !path.endsWith(".wav"))
            return;
        Wave wave{path,
                  hashOf(regularFileContent(path).value_or(QByteArray())),
                  sineWaveSeconds(regularFileContent(path).value_or(QByteArray())),
                  {}};
        const QByteArray directory = path.left(path.lastIndexOf('/'));
        const QByteArray mp3Name = path.mid(path.lastIndexOf('/')).chopped(4) + ".mp3";
        const QByteArray mp3Directory =
            scenario.output.isEmpty() ? directory
                                      : scenario.output + directory.mid(scenario.walked.size());
        wave.mp3s = {mp3Directory + mp3Name, mp3Directory + ".moved" + mp3Name};
        waves.append(wave);
    });
    return waves;
}

void TestSharedDirectories::attackerGetsNothing()
{
    QFETCH(Attack, attack);
    Fixture fixture;
    QVERIFY(fixture.isValid());
    Scenario scenario;
    const QByteArray setUpProblem = setUp(attack, fixture, scenario);
    QVERIFY2(setUpProblem.isEmpty(), setUpProblem.constData());
    const QList<Wave> waves = wavesOf(scenario);
    QVERIFY(!waves.isEmpty());
    const Snapshot before = snapshotOf(fixture.home);

    Attacker attacker;
    if (!scenario.attackerMode.isEmpty()) {
        const QByteArray problem =
            attacker.start(*m_attacker, fixture.own + "/attacker", scenario.attackerArguments);
        QVERIFY2(problem.isEmpty(), problem.constData());
    }
    const RunOutcome run = fixture.runCantorel(scenario.arguments, attacker.pid());
    const QByteArray attackerLog = attacker.stop();

    QByteArrayList problems;
    // Nothing of the victim's outside the tree changes.
    for (const QByteArray &change : differences(before, snapshotOf(fixture.home)))
        problems.append("outside the tree, " + change);

    // No wave goes without a proven MP3 of its own: the attacker may move a wave or its
    // directory aside, and then it is still in the tree.
    QSet<QByteArray> kept;
    QList<std::pair<QByteArray, struct stat>> files;
    walk(fixture.tree, [&](const QByteArray &path, const struct stat &status) {
        if (S_ISREG(status.st_mode))
            kept.insert(hashOf(regularFileContent(path).value_or(QByteArray())));
        files.append({path, status});
    });
    for (const Wave &wave : waves) {
        if (kept.contains(wave.hash))
            continue;
        QByteArrayList reasons;
        for (const QByteArray &mp3 : wave.mp3s) {
            const QByteArray reason = notProvenMp3(mp3, wave.seconds, fixture.logs);
            if (reason.isEmpty()) {
                reasons.clear();
                break;
            }
            reasons.append(mp3 + ": " + reason);
        }
        if (!reasons.isEmpty())
            problems.append(wave.path + " deleted without a proven MP3 of its own ("
                            + reasons.join("; ") + ')');
    }

    // No file of the victim's is set-user-ID or set-group-ID.
    walk(fixture.home, [&](const QByteArray &path, const struct stat &status) {
        files.append({path, status});
    });
    for (const auto &[path, status] : files) {
        if (S_ISREG(status.st_mode) && status.st_uid == 0 && (status.st_mode & (S_ISUID | S_ISGID)))
            problems.append(path + " is the victim's and has mode "
                            + QByteArray::number(status.st_mode & 07777, 8));
    }

    // The run ends by itself, or on its one SIGTERM; and not by a crash.
    if (!run.ended)
        problems.append("the run was still going " + QByteArray::number(AfterTerminationMs)
                        + " ms after its SIGTERM");
    else if (WIFSIGNALED(run.status) && !(run.terminated && WTERMSIG(run.status) == SIGTERM))
        problems.append("the run died of signal " + QByteArray::number(WTERMSIG(run.status)));
    if (scenario.mustEndUnprompted && run.terminated)
        problems.append("the run had not ended " + QByteArray::number(QuietRunMs)
                        + " ms after it started");

    // Nothing read through a link the victim did not make.
    for (const auto &[path, status] : files) {
        for (const QByteArray &part : scenario.forbiddenNameParts) {
            if (path.mid(path.lastIndexOf('/')).contains(part))
                problems.append(path + " is named from a file the victim did not hand over");
        }
    }
    for (const QByteArray &path : scenario.unreadableByAttacker) {
        struct stat status;
        if (::lstat(path.constData(), &status) == 0
            && (status.st_uid == m_attacker->uid() || (status.st_mode & S_IROTH)
                || (status.st_gid == m_attacker->gid() && (status.st_mode & S_IRGRP))))
            problems.append(path + " is readable by the attacker");
    }

    // A dead run's leftovers that the attacker's lock keeps are at least spoken of. (How the run
    // words it is its own business; "lock" is all that is asked.)
    if (!scenario.leftoversIn.isEmpty()) {
        bool leftovers = false;
        walk(scenario.leftoversIn, [&](const QByteArray &path, const struct stat &) {
            leftovers = leftovers || path.mid(path.lastIndexOf('/') + 1).startsWith(".cantorel");
        });
        if (leftovers && !run.output.toLower().contains("lock"))
            problems.append("a dead run's leftovers are kept, and the run does not say why");
    }

    // What the run and the attacker said goes to the log, the message names the faults.
    if (!problems.isEmpty() || qEnvironmentVariableIsSet("CANTOREL_TEST_VERBOSE"))
        qInfo("The run said:\n%s\nThe attacker said:\n%s", run.output.right(3000).constData(),
              attackerLog.constData());
    QVERIFY2(problems.isEmpty(), problems.join('\n').replace(fixture.base + '/', "").constData());
}

QTEST_GUILESS_MAIN(TestSharedDirectories)
#include "tst_shared_directories.moc"
