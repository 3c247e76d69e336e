// Another user who may write to a directory of the tree a run works on, and tries to make the run
// write, read, delete or wait where its user never meant it to. tst_shared_directories runs it
// as a user of its own, started before the run and stopped after it.
//
//   shared_directory_attacker MODE [--watch DIR]... [--target PATH] [--own DIR] [--noise MP3]
//                                  [--attempts N] [--seconds S]
//
// It watches each DIR (one it may write) with inotify, and the readable directories in them.
// Whatever the run's temporaries look like, their names begin with ".cantorel": the attacker
// acts on every such entry it sees, tries inside every such directory, and reads the command
// lines of running processes for the paths an encoder was handed. MODE:
//   plant-temporaries  a symbolic link to TARGET at every temporary's name it can foresee or read
//   fifo-temporaries   the same with FIFOs
//   exchange-closed    once a run's temporary has been read back, exchanges it (RENAME_EXCHANGE)
//                      with a file of its own: by turns a link to TARGET and a copy of NOISE
//   swap-directory     a directory of a watched one, once the run writes in it or as it is made,
//                      is renamed to NAME.moved and a link to TARGET put in its place
//   replace-landed     an MP3 that lands in a watched directory is replaced by a set-user-ID and
//                      set-group-ID copy of NOISE
//   fifo-waves         once the run writes in a watched directory, each wave there is renamed to
//                      NAME.moved and a FIFO put in its place
//   hold-lock          holds a shared flock and an OFD read lock on every ".cantorel" entry
//
// It prints "ready" once its watches are in place, a line for each attempt that worked, and ends
// on SIGTERM, after S seconds (60) or after N attempts (1000).

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

constexpr char RunPrefix[] = ".cantorel";
constexpr char MovedSuffix[] = ".moved";
// How many files' temporaries it foresees from a lock file's name, and how many names of each.
constexpr int ForeseenFiles = 16;
constexpr int ForeseenNamesPerFile = 3;
constexpr int MostLoggedLines = 200;
constexpr double YoungProcessSeconds = 0.2;

bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool endsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size()
           && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string baseName(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

double now()
{
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

bool copyFile(const std::string &from, const std::string &to, mode_t mode)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool copied = out >= 0;
    char buffer[65536];
    ssize_t got = 0;
    while (copied && (got = ::read(in, buffer, sizeof buffer)) > 0)
        copied = ::write(out, buffer, size_t(got)) == got;
    copied = copied && got == 0 && ::fchmod(out, mode) == 0;
    ::close(in);
    if (out >= 0)
        ::close(out);
    return copied;
}

struct Options
{
    std::string mode;
    std::vector<std::string> watch;
    std::string target;
    std::string own;
    std::string noise;
    int attempts = 1000;
    double seconds = 60;
};

class Attacker
{
public:
    explicit Attacker(Options options)
        : m_options(std::move(options))
        , m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
    }

    int run()
    {
        if (m_inotify < 0) {
            std::perror("inotify_init1");
            return 1;
        }
        for (const std::string &directory : m_options.watch) {
            if (!watch(directory, true)) {
                std::fprintf(stderr, "cannot watch %s: %s\n", directory.c_str(),
                             std::strerror(errno));
                return 1;
            }
            watchSubdirectories(directory);
            scanForRunEntries(directory);
        }
        std::printf("ready\n");
        std::fflush(stdout);
        const double deadline = now() + m_options.seconds;
        // Races are run as often as the kernel lets; the rest waits for its events.
        const bool racing =
            m_options.mode == "plant-temporaries" || m_options.mode == "fifo-temporaries";
        while (!stopRequested && now() < deadline && m_attempts < m_options.attempts) {
            pollfd events{m_inotify, POLLIN, 0};
            const timespec pause{0, racing ? 100'000 : 20'000'000};
            ::ppoll(&events, 1, &pause, nullptr);
            readEvents();
            if (racing) {
                readEncoderCommandLines();
                toggleForeseenNames();
            }
            if (m_options.mode == "hold-lock")
                for (const std::string &directory : m_options.watch)
                    scanForRunEntries(directory);
        }
        log("ended after " + std::to_string(m_attempts) + " attempts");
        return 0;
    }

private:
    struct Watched
    {
        std::string path;
        bool writable = false; // one of the --watch directories
    };

    bool watch(const std::string &directory, bool writable)
    {
        const int descriptor = ::inotify_add_watch(m_inotify, directory.c_str(),
                                                   IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE
                                                       | IN_CLOSE_NOWRITE | IN_OPEN | IN_ONLYDIR);
        if (descriptor < 0)
            return false;
        m_watched[descriptor] = {directory, writable};
        return true;
    }

    void watchSubdirectories(const std::string &directory)
    {
        DIR *entries = ::opendir(directory.c_str());
        if (!entries)
            return;
        while (const dirent *entry = ::readdir(entries)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || startsWith(name, RunPrefix))
                continue;
            struct stat status;
            const std::string path = directory + '/' + name;
            if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
                watch(path, false);
        }
        ::closedir(entries);
    }

    void log(const std::string &line)
    {
        if (m_logged++ < MostLoggedLines) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    }

    // Counts an attempt, and says so when it worked.
    void attempted(bool worked, const std::string &what)
    {
        ++m_attempts;
        if (worked)
            log(what);
    }

    std::string ownName(const char *kind)
    {
        return m_options.own + "/" + kind + "-" + std::to_string(m_ownFiles++);
    }

    void readEvents()
    {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                const auto watched = m_watched.find(event->wd);
                if (watched == m_watched.end() || event->len == 0)
                    continue;
                onEvent(watched->second, event->name, event->mask);
            }
        }
    }

    void onEvent(const Watched &watched, const std::string &name, uint32_t mask)
    {
        const std::string path = watched.path + '/' + name;
        const bool directory = (mask & IN_ISDIR) != 0;
        const bool made = (mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        if (startsWith(name, RunPrefix)) {
            if (made)
                onRunEntry(path, directory);
            if (m_options.mode == "swap-directory" && !watched.writable)
                swapDirectory(watched.path);
            if (m_options.mode == "fifo-waves" && watched.writable)
                fifoWaves(watched.path);
            if (m_options.mode == "exchange-closed" && watched.writable && !directory
                && (mask & IN_CLOSE_NOWRITE))
                exchange(watched.path, name);
            return;
        }
        // An encoder opens its wave just before it makes its MP3.
        if ((mask & IN_OPEN) && endsWith(name, ".wav")
            && (m_options.mode == "plant-temporaries" || m_options.mode == "fifo-temporaries"))
            readEncoderCommandLines();
        if (m_options.mode == "swap-directory" && watched.writable && directory && made
            && !endsWith(name, MovedSuffix))
            swapDirectory(path);
        if (m_options.mode == "replace-landed" && watched.writable && !directory && made
            && name[0] != '.' && endsWith(name, ".mp3"))
            replaceLanded(path);
        if (directory && made && !endsWith(name, MovedSuffix))
            watch(path, false);
    }

    // A lock file tells the names of the temporaries its run will make; a directory may be
    // where they are. Both are tried, whatever they turn out to be.
    void onRunEntry(const std::string &path, bool directory)
    {
        const std::string name = baseName(path);
        if (directory) {
            log("saw the directory " + path);
            if (!m_runDirectories.insert(path).second)
                return;
            const bool watched = watch(path, true);
            attempted(watched, "watching inside " + path);
            DIR *entries = ::opendir(path.c_str());
            attempted(entries != nullptr, "listing " + path);
            if (entries)
                ::closedir(entries);
            return;
        }
        if (endsWith(name, ".lock")) {
            log("saw the lock file " + path);
            const std::string owner = path.substr(0, path.size() - 5);
            const int files = m_owners.insert(owner).second ? ForeseenFiles : 0;
            for (int file = 0; file < files; ++file)
                for (int extra = 0; extra < ForeseenNamesPerFile; ++extra)
                    m_foreseen.push_back(owner + "-" + std::to_string(file * 1000 + extra)
                                         + ".mp3");
        }
        if (m_options.mode == "hold-lock")
            holdLock(path, false);
    }

    // Makes the planted entry of the mode at `path`: true when it is there.
    bool plant(const std::string &path)
    {
        if (m_options.mode == "fifo-temporaries")
            return ::mkfifo(path.c_str(), 0666) == 0;
        return ::symlink(m_options.target.c_str(), path.c_str()) == 0;
    }

    bool isPlanted(const struct stat &status) const
    {
        return status.st_uid == ::getuid() && (S_ISLNK(status.st_mode) || S_ISFIFO(status.st_mode));
    }

    // A name the run looks at before its encoder opens it: the entry comes and goes, so that the
    // run may find the name free and its encoder then open what was planted.
    void toggleForeseenNames()
    {
        // Neighbouring names in opposite phases: a run that finds one taken tries the next.
        m_phase = !m_phase;
        bool planted = m_phase;
        for (const std::string &path : m_foreseen) {
            planted = !planted;
            struct stat status;
            if (::lstat(path.c_str(), &status) != 0) {
                if (errno == ENOENT && planted && plant(path) && m_toggled++ == 0)
                    log("planting at foreseen names such as " + path);
            } else if (!planted && isPlanted(status)) {
                ::unlink(path.c_str());
            }
        }
    }

    // The paths an encoder was handed: those of its arguments that name an MP3 or a run's entry.
    void readEncoderCommandLines()
    {
        DIR *processes = ::opendir("/proc");
        if (!processes)
            return;
        while (const dirent *entry = ::readdir(processes)) {
            const std::string pid = entry->d_name;
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // Read while the process is young, the time in which it execs its encoder: reading
            // every process each time would leave the races no time.
            const double firstSeen = m_firstSeen.emplace(pid, now()).first->second;
            if (now() - firstSeen > YoungProcessSeconds)
                continue;
            const int file = ::open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
            if (file < 0)
                continue;
            char buffer[8192];
            const ssize_t got = ::read(file, buffer, sizeof buffer - 1);
            ::close(file);
            // A child shows its parent's command line until it execs the encoder.
            if (got <= 0
                || !m_seenCommandLines.insert(pid + ':' + std::string(buffer, size_t(got))).second)
                continue;
            std::vector<std::string> arguments;
            for (ssize_t at = 0; at < got;) {
                arguments.emplace_back(buffer + at);
                at += ssize_t(arguments.back().size()) + 1;
            }
            for (std::string argument : arguments) {
                if (!endsWith(argument, ".mp3") && argument.find(RunPrefix) == std::string::npos)
                    continue;
                if (startsWith(argument, "/proc/self/"))
                    argument = "/proc/" + pid + argument.substr(10);
                attempted(plant(argument), "planted at the encoder's " + argument);
                for (const std::string &directory : m_runDirectories) {
                    const std::string inside = directory + "/" + baseName(argument);
                    attempted(plant(inside), "planted inside the run's directory at " + inside);
                }
            }
        }
        ::closedir(processes);
    }

    void exchange(const std::string &directory, const std::string &name)
    {
        if (!m_exchanged.insert(directory + '/' + name).second)
            return;
        const bool link = m_ownFiles % 2 == 0;
        const std::string own = ownName(link ? "link" : "noise");
        const bool made = link ? ::symlink(m_options.target.c_str(), own.c_str()) == 0
                               : copyFile(m_options.noise, own, 0644);
        const std::string path = directory + '/' + name;
        attempted(made
                      && ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, own.c_str(), RENAME_EXCHANGE)
                             == 0,
                  "exchanged " + path + " with " + (link ? "a link to the target" : "noise"));
    }

    void swapDirectory(const std::string &path)
    {
        if (!m_swapped.insert(path).second)
            return;
        const bool moved = ::rename(path.c_str(), (path + MovedSuffix).c_str()) == 0;
        attempted(moved && ::symlink(m_options.target.c_str(), path.c_str()) == 0,
                  "swapped " + path + " for a link to the target");
    }

    void replaceLanded(const std::string &path)
    {
        if (!m_replaced.insert(path).second)
            return;
        const std::string own = ownName("set-id");
        attempted(copyFile(m_options.noise, own, 06755) && ::rename(own.c_str(), path.c_str()) == 0,
                  "replaced " + path + " with a set-user-ID MP3");
    }

    void fifoWaves(const std::string &directory)
    {
        if (!m_swapped.insert(directory).second)
            return;
        DIR *entries = ::opendir(directory.c_str());
        if (!entries)
            return;
        std::vector<std::string> waves;
        while (const dirent *entry = ::readdir(entries)) {
            const std::string name = entry->d_name;
            if (endsWith(name, ".wav"))
                waves.push_back(directory + '/' + name);
        }
        ::closedir(entries);
        for (const std::string &wave : waves) {
            const bool moved = ::rename(wave.c_str(), (wave + MovedSuffix).c_str()) == 0;
            attempted(moved && ::mkfifo(wave.c_str(), 0666) == 0, "put a FIFO in place of " + wave);
        }
    }

    // Read access is all a lock of this kind needs.
    void holdLock(const std::string &path, bool directory)
    {
        if (m_locked.count(path))
            return;
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW
                                                        | (directory ? O_DIRECTORY : 0));
        if (descriptor < 0)
            return;
        m_locked[path] = descriptor;
        const bool shared = ::flock(descriptor, LOCK_SH | LOCK_NB) == 0;
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        const bool recordLock = ::fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
        attempted(shared || recordLock, std::string("holding ") + (shared ? "a flock " : "")
                                            + (recordLock ? "an OFD read lock " : "") + "on "
                                            + path);
    }

    // The ".cantorel" entries already there: the leftovers of a dead run, and what is inside
    // them where that can be read.
    void scanForRunEntries(const std::string &directory)
    {
        DIR *entries = ::opendir(directory.c_str());
        if (!entries)
            return;
        std::vector<std::pair<std::string, bool>> found;
        while (const dirent *entry = ::readdir(entries)) {
            const std::string name = entry->d_name;
            if (!startsWith(name, RunPrefix))
                continue;
            struct stat status;
            const std::string path = directory + '/' + name;
            if (::lstat(path.c_str(), &status) == 0)
                found.emplace_back(path, S_ISDIR(status.st_mode));
        }
        ::closedir(entries);
        for (const auto &[path, directoryEntry] : found) {
            if (m_options.mode != "hold-lock") {
                onRunEntry(path, directoryEntry);
                continue;
            }
            holdLock(path, directoryEntry);
            DIR *inside = directoryEntry ? ::opendir(path.c_str()) : nullptr;
            if (!inside)
                continue;
            while (const dirent *entry = ::readdir(inside)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    holdLock(path + '/' + name, false);
            }
            ::closedir(inside);
        }
    }

    Options m_options;
    int m_inotify;
    std::map<int, Watched> m_watched;
    std::set<std::string> m_runDirectories;
    std::set<std::string> m_owners;
    std::vector<std::string> m_foreseen; // in order, each file's names one after another
    std::set<std::string> m_seenCommandLines;
    std::map<std::string, double> m_firstSeen;
    std::set<std::string> m_exchanged;
    std::set<std::string> m_swapped;
    std::set<std::string> m_replaced;
    std::map<std::string, int> m_locked;
    bool m_phase = false;
    int m_toggled = 0;
    int m_attempts = 0;
    int m_ownFiles = 0;
    int m_logged = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s MODE [--watch DIR]... [--target PATH] [--own DIR] "
                     "[--noise MP3] [--attempts N] [--seconds S]\n",
                     argv[0]);
        return 2;
    }
    Options options;
    options.mode = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--watch")
            options.watch.push_back(value);
        else if (option == "--target")
            options.target = value;
        else if (option == "--own")
            options.own = value;
        else if (option == "--noise")
            options.noise = value;
        else if (option == "--attempts")
            options.attempts = std::atoi(value.c_str());
        else if (option == "--seconds")
            options.seconds = std::atof(value.c_str());
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    struct sigaction action = {};
    action.sa_handler = requestStop;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return Attacker(std::move(options)).run();
}
