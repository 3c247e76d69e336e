// A stand-in for encoders and other child processes. Options are processed left to right; unknown
// words and everything after "--" are ignored (but recorded by --record).
//   --record FILE          append this invocation's arguments to FILE: each as a netstring
//                          "<length>:<bytes>," and a "\n" after the record; a path through one
//                          of the run's descriptors (/proc/self/fd/N/...) as the path it leads to
//   --write FILE BYTES     create or truncate FILE and write BYTES bytes of 'x' to it
//   --write-audio FILE BYTES  the same with MPEG audio frames of 36 bytes each
//   --sleep MS             sleep MS milliseconds
//   --exit N               exit code at the end (default 0)
//   --signal S             at the end raise signal S (with its default action) instead of exiting
//   --ignore S             ignore signal S from here on, as a program deaf to it would
//   --spam BYTES           write BYTES bytes to stdout and BYTES to stderr, in turns of 4 KiB
//   --print TEXT           write TEXT to stdout as it is, with no newline (as an encoder prints the
//                          names it encodes, whatever they hold)
//   --print-error TEXT     the same on stderr
//   --check-stdin          exit 9 at once if standard input yields any byte
//   --pid-file FILE        write our own pid to FILE
//   --wait-for FILE        wait until FILE exists (exit 6 after a minute without it), so a test
//                          decides when the helper goes on instead of guessing a sleep
//   --window TITLE         open an X window named TITLE with _NET_WM_PID set (exit 5 if no display)
//   --title-after MS TITLE handle X events for MS ms, then rename the window to TITLE
//   --decoy KIND           before --window: the window comes with a second one of ours, titled
//                          "Finished - decoy", stacked above it from the start and either left
//                          unmapped (KIND "unmapped", as a toolkit's leader window) or mapped as a
//                          dialog of the first ("transient"); a close request that reaches the
//                          decoy ends the helper with 7
//   --wait-close MS        handle X events up to MS ms: exit 0 on a close request, 4 on timeout

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include "tests/helpers/descriptor_paths.h"

namespace {

constexpr int exitStdinNotEmpty = 9;
constexpr int exitNoDisplay = 5;
constexpr int exitCloseTimeout = 4;
constexpr int exitBadUsage = 2;
constexpr int exitWaitTimeout = 6;
constexpr int exitDecoyClosed = 7;

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

long number(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        std::exit(exitBadUsage);
    return value;
}

void sleepMs(long ms)
{
    timespec remaining{ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void record(const char *file, int argc, char **argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        // What the run's descriptors lead to, while they are still open in this process.
        const std::string argument = resolvedDescriptorPath(argv[i]);
        line += std::to_string(argument.size());
        line += ':';
        line += argument;
        line += ',';
    }
    line += '\n';
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // One write, so that records of helpers running side by side never mix.
    if (fd < 0 || !writeAll(fd, line.data(), line.size()))
        std::exit(exitBadUsage);
    ::close(fd);
}

void writeFile(const char *file, long bytes, bool audio)
{
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::exit(exitBadUsage);
    std::string data(static_cast<std::size_t>(bytes), 'x');
    if (audio) {
        // Silent MPEG-2 Layer III frames of 36 bytes each, cut off at `bytes`, as an encoder
        // writes them: a proof of the MP3's length finds audio in a file of 36 bytes or more.
        std::string frame("\xff\xf3\x18\xc0", 4);
        frame.resize(36, '\0');
        for (std::size_t at = 0; at < data.size(); at += frame.size())
            data.replace(at, frame.size(), frame, 0, std::min(frame.size(), data.size() - at));
    }
    if (!writeAll(fd, data.data(), data.size()))
        std::exit(exitBadUsage);
    ::close(fd);
}

void spam(long bytes)
{
    constexpr std::size_t chunk = 4096;
    const std::string block(chunk, 'x');
    for (std::size_t left = static_cast<std::size_t>(bytes); left > 0;) {
        const std::size_t n = left < chunk ? left : chunk;
        writeAll(STDOUT_FILENO, block.data(), n);
        writeAll(STDERR_FILENO, block.data(), n);
        left -= n;
    }
}

void writePid(const char *file)
{
    const std::string text = std::to_string(::getpid()) + '\n';
    const std::string partial = std::string(file) + ".part";
    // Written under another name first, so a reader never sees half a number.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !writeAll(fd, text.data(), text.size()))
        std::exit(exitBadUsage);
    ::close(fd);
    if (::rename(partial.c_str(), file) != 0)
        std::exit(exitBadUsage);
}

class Window
{
public:
    Window() = default;
    ~Window()
    {
        if (m_connection != nullptr)
            xcb_disconnect(m_connection);
    }
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    bool open(const char *title)
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection) != 0)
            return false;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem == 0)
            return false;
        m_utf8String = atom("UTF8_STRING");
        m_netWmName = atom("_NET_WM_NAME");
        m_wmProtocols = atom("WM_PROTOCOLS");
        m_wmDeleteWindow = atom("WM_DELETE_WINDOW");
        m_netCloseWindow = atom("_NET_CLOSE_WINDOW");

        m_screen = screens.data;
        m_netWmPid = atom("_NET_WM_PID");
        m_window = createWindow(title);
        // Made before anything is mapped, so no search can ever see the window without it.
        if (!m_decoyKind.empty())
            m_decoy = createWindow("Finished - decoy");
        xcb_map_window(m_connection, m_window);
        if (m_decoyKind == "transient") {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_decoy,
                                XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &m_window);
            xcb_map_window(m_connection, m_decoy);
        }
        xcb_flush(m_connection);
        return true;
    }

    bool setDecoy(std::string_view kind)
    {
        if (isOpen() || (kind != "unmapped" && kind != "transient"))
            return false;
        m_decoyKind = kind;
        return true;
    }

    bool isOpen() const { return m_window != 0; }

    void setTitle(const char *title) { setTitle(m_window, title); }

    // Handles events for up to `ms` milliseconds; true as soon as a close request arrives.
    bool closeRequestedWithin(long ms)
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const bool close = isCloseRequest(event);
                std::free(event);
                if (close)
                    return true;
            }
            if (xcb_connection_has_error(m_connection) != 0)
                return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0)
                return false;
            pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left));
        }
    }

private:
    // A top-level window of ours with our pid and the close protocol, not yet mapped.
    xcb_window_t createWindow(const char *title)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        const uint32_t values[] = {m_screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_screen->root, 10, 10, 200,
                          100, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        const uint32_t pid = static_cast<uint32_t>(::getpid());
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_netWmPid,
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_wmProtocols,
                            XCB_ATOM_ATOM, 32, 1, &m_wmDeleteWindow);
        setTitle(window, title);
        return window;
    }

    void setTitle(xcb_window_t window, const char *title)
    {
        const auto length = static_cast<uint32_t>(std::strlen(title));
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_netWmName, m_utf8String,
                            8, length, title);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, length, title);
        xcb_flush(m_connection);
    }

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection,
            xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return result;
    }

    bool isCloseRequest(const xcb_generic_event_t *event) const
    {
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
        const bool close =
            message->type == m_netCloseWindow
            || (message->type == m_wmProtocols && message->data.data32[0] == m_wmDeleteWindow);
        if (close && m_decoy != 0 && message->window == m_decoy)
            std::exit(exitDecoyClosed);
        return close && message->window == m_window;
    }

    xcb_connection_t *m_connection = nullptr;
    const xcb_screen_t *m_screen = nullptr;
    xcb_window_t m_window = 0;
    xcb_window_t m_decoy = 0;
    std::string m_decoyKind;
    xcb_atom_t m_netWmPid = XCB_ATOM_NONE;
    xcb_atom_t m_utf8String = XCB_ATOM_NONE;
    xcb_atom_t m_netWmName = XCB_ATOM_NONE;
    xcb_atom_t m_wmProtocols = XCB_ATOM_NONE;
    xcb_atom_t m_wmDeleteWindow = XCB_ATOM_NONE;
    xcb_atom_t m_netCloseWindow = XCB_ATOM_NONE;
};

} // namespace

int main(int argc, char **argv)
{
    int exitCode = 0;
    int endSignal = 0;
    Window window;

    // Returns the option's i-th value, or ends the helper when the command line stops short.
    auto value = [&](int at) -> const char * {
        if (at >= argc)
            std::exit(exitBadUsage);
        return argv[at];
    };

    for (int i = 1; i < argc; ++i) {
        const std::string_view option(argv[i]);
        if (option == "--") {
            break;
        } else if (option == "--record") {
            record(value(++i), argc, argv);
        } else if (option == "--write" || option == "--write-audio") {
            const char *file = value(++i);
            writeFile(file, number(value(++i)), option == "--write-audio");
        } else if (option == "--sleep") {
            sleepMs(number(value(++i)));
        } else if (option == "--exit") {
            exitCode = static_cast<int>(number(value(++i)));
        } else if (option == "--signal") {
            endSignal = static_cast<int>(number(value(++i)));
        } else if (option == "--ignore") {
            std::signal(static_cast<int>(number(value(++i))), SIG_IGN);
        } else if (option == "--print" || option == "--print-error") {
            const std::string_view text = value(++i);
            writeAll(option == "--print" ? STDOUT_FILENO : STDERR_FILENO, text.data(), text.size());
        } else if (option == "--spam") {
            spam(number(value(++i)));
        } else if (option == "--check-stdin") {
            char byte = 0;
            if (::read(STDIN_FILENO, &byte, 1) > 0)
                return exitStdinNotEmpty;
        } else if (option == "--pid-file") {
            writePid(value(++i));
        } else if (option == "--wait-for") {
            const char *file = value(++i);
            int waited = 0;
            for (; ::access(file, F_OK) != 0 && waited < 60000; waited += 10)
                sleepMs(10);
            if (waited >= 60000)
                return exitWaitTimeout;
        } else if (option == "--window") {
            if (!window.open(value(++i)))
                return exitNoDisplay;
        } else if (option == "--decoy") {
            if (!window.setDecoy(value(++i)))
                return exitBadUsage;
        } else if (option == "--title-after") {
            const long ms = number(value(++i));
            const char *title = value(++i);
            if (!window.isOpen())
                return exitNoDisplay;
            if (window.closeRequestedWithin(ms))
                return 0;
            window.setTitle(title);
        } else if (option == "--wait-close") {
            const long ms = number(value(++i));
            if (!window.isOpen())
                return exitNoDisplay;
            return window.closeRequestedWithin(ms) ? 0 : exitCloseTimeout;
        }
    }

    if (endSignal != 0) {
        std::signal(endSignal, SIG_DFL);
        std::raise(endSignal);
    }
    return exitCode;
}
