/*
 * Finds a process's top-level window on an X server, reads its caption and asks it to close. The
 * factory at the end opens the connection, picks the screen's root window and hands both to the
 * one class here, which looks up its atoms once and keeps them. A search takes the stacking list,
 * asks about each window and walks the answers from the top down. Calls on a broken connection
 * return at once with an empty result, and those that do query the server empty the event queue
 * afterwards.
 */
#include "process/posix/x11_process_windows.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <xcb/xcb.h>

namespace {

// Counted in UTF-16 units, as QString counts; the sizes of both property requests in caption()
// derive from it.
constexpr int maxCaptionLength = 255;

// xcb allocates its replies with malloc, so they must go back through free rather than delete.
template<typename T>
struct FreeDeleter
{
    void operator()(T *p) const { std::free(p); }
};
template<typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

// Owns the connection it is given. Windows are not cached: each search asks the server afresh.
class X11ProcessWindows final : public ProcessWindows
{
public:
    X11ProcessWindows(xcb_connection_t *connection, xcb_window_t root)
        : m_connection(connection)
        , m_root(root)
    {
        // The order must match enum Atom below, since the position of a name here is the index
        // atom() uses.
        const std::array<const char *, atomCount> names = {"_NET_CLIENT_LIST_STACKING",
                                                           "_NET_WM_PID",
                                                           "_NET_WM_NAME",
                                                           "UTF8_STRING",
                                                           "WM_PROTOCOLS",
                                                           "WM_DELETE_WINDOW",
                                                           "_NET_CLOSE_WINDOW",
                                                           "_NET_SUPPORTING_WM_CHECK"};
        std::array<xcb_intern_atom_cookie_t, atomCount> cookies{};
        // Sending all requests before reading a reply makes the eight lookups cost one round trip
        // instead of eight.
        for (std::size_t i = 0; i < atomCount; ++i)
            cookies[i] = xcb_intern_atom(m_connection, 0,
                                         static_cast<uint16_t>(std::strlen(names[i])), names[i]);
        for (std::size_t i = 0; i < atomCount; ++i) {
            XcbReply<xcb_intern_atom_reply_t> reply(
                xcb_intern_atom_reply(m_connection, cookies[i], nullptr));
            // The requests create names the server does not know yet, so XCB_ATOM_NONE is left
            // only where a reply failed.
            m_atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
    }

    ~X11ProcessWindows() override { xcb_disconnect(m_connection); }

    // Nothing to prepare, as findWindow() queries the server anew on each call.
    void programStarted(pid_t) override {}

    WindowId findWindow(pid_t pid) override
    {
        if (!usable())
            return noWindow;
        const std::vector<xcb_window_t> windows = stackingBottomToTop();
        // All requests go out before any reply is awaited, so the search costs one round trip
        // however many windows there are.
        struct Cookies
        {
            xcb_get_property_cookie_t transientFor;
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_property_cookie_t pid;
        };
        std::vector<Cookies> cookies;
        cookies.reserve(windows.size());
        for (xcb_window_t window : windows) {
            cookies.push_back({xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_TRANSIENT_FOR,
                                                XCB_ATOM_ANY, 0, 1),
                               xcb_get_window_attributes(m_connection, window),
                               xcb_get_property(m_connection, 0, window, atom(NetWmPid),
                                                XCB_ATOM_CARDINAL, 0, 1)});
        }
        WindowId found = noWindow;
        // The list runs bottom to top, so counting down meets the topmost window first; with three
        // windows i takes 2, 1, 0.
        for (std::size_t i = cookies.size(); i-- > 0;) {
            XcbReply<xcb_get_property_reply_t> transient(
                xcb_get_property_reply(m_connection, cookies[i].transientFor, nullptr));
            XcbReply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(m_connection, cookies[i].attributes, nullptr));
            XcbReply<xcb_get_property_reply_t> pidReply(
                xcb_get_property_reply(m_connection, cookies[i].pid, nullptr));
            // Replies are read to the end even after a match so that none is left pending.
            if (found != noWindow || !attributes || !pidReply)
                continue;
            // A window with WM_TRANSIENT_FOR belongs to another one, such as a dialog to its main
            // window, and is passed over.
            if (transient && xcb_get_property_value_length(transient.get()) > 0)
                continue;
            // Viewable means that the window and all its ancestors are mapped, so one inside an
            // unmapped frame does not count.
            if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            // The length is in bytes, so 4 is one 32-bit value; this guards the copy below against
            // a missing or malformed property.
            if (pidReply->format != 32 || xcb_get_property_value_length(pidReply.get()) < 4)
                continue;
            uint32_t windowPid = 0;
            std::memcpy(&windowPid, xcb_get_property_value(pidReply.get()), sizeof windowPid);
            if (windowPid == static_cast<uint32_t>(pid))
                found = windows[i];
        }
        discardEvents();
        return found;
    }

    QString caption(WindowId window) override
    {
        if (!usable() || window == noWindow)
            return {};
        // A UTF-8 character takes at most four bytes, so this many bytes hold the longest caption.
        constexpr uint32_t longs = maxCaptionLength;
        // Property lengths are requested in 32-bit units: 255 of them are 1020 bytes.
        const auto netName =
            xcb_get_property(m_connection, 0, window, atom(NetWmName), atom(Utf8String), 0, longs);
        // The older name is read as one byte per character, so (255 + 3) / 4 = 64 units, or 256
        // bytes, are enough.
        const auto wmName = xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME,
                                             XCB_ATOM_ANY, 0, (maxCaptionLength + 3) / 4);
        XcbReply<xcb_get_property_reply_t> netReply(
            xcb_get_property_reply(m_connection, netName, nullptr));
        XcbReply<xcb_get_property_reply_t> wmReply(
            xcb_get_property_reply(m_connection, wmName, nullptr));
        discardEvents();

        QString text;
        if (netReply && netReply->format == 8 && netReply->type == atom(Utf8String))
            text = QString::fromUtf8(propertyBytes(netReply.get()));
        // Used when the UTF-8 name is missing, of another type or empty.
        if (text.isEmpty() && wmReply && wmReply->format == 8)
            text = QString::fromLatin1(propertyBytes(wmReply.get()));
        if (text.size() > maxCaptionLength) {
            qsizetype length = maxCaptionLength;
            // A cut between the halves of a surrogate pair would leave half a character, so the
            // high half goes too and 254 units remain.
            if (text.at(length - 1).isHighSurrogate())
                --length;
            text.truncate(length);
        }
        return text;
    }

    void requestClose(WindowId window) override
    {
        if (!usable() || window == noWindow)
            return;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        xcb_void_cookie_t cookie{};
        // With a window manager the request goes to the root window, where the manager receives it
        // through the substructure masks; without one the window is messaged directly.
        if (hasWindowManager()) {
            event.type = atom(NetCloseWindow);
            event.data.data32[0] = XCB_CURRENT_TIME;
            event.data.data32[1] = 2; // source indication: a pager or similar tool, not a program
            cookie = xcb_send_event_checked(m_connection, 0, m_root,
                                            XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY
                                                | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                            reinterpret_cast<const char *>(&event));
        } else {
            event.type = atom(WmProtocols);
            event.data.data32[0] = atom(WmDeleteWindow);
            event.data.data32[1] = XCB_CURRENT_TIME;
            // With an empty event mask the server delivers the event to the client that created
            // the window.
            cookie = xcb_send_event_checked(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                            reinterpret_cast<const char *>(&event));
        }
        xcb_flush(m_connection);
        // A window that has vanished meanwhile yields an error, which is of no interest.
        std::free(xcb_request_check(m_connection, cookie));
        discardEvents();
    }

private:
    // Indexes m_atoms; atomCount must stay last, because it sizes the arrays.
    enum Atom : std::size_t {
        NetClientListStacking,
        NetWmPid,
        NetWmName,
        Utf8String,
        WmProtocols,
        WmDeleteWindow,
        NetCloseWindow,
        NetSupportingWmCheck,
        atomCount
    };

    xcb_atom_t atom(Atom which) const { return m_atoms[which]; }

    // An xcb connection that has failed stays failed, so from then on each call gives its empty
    // result.
    bool usable() const { return xcb_connection_has_error(m_connection) == 0; }

    static QByteArray propertyBytes(xcb_get_property_reply_t *reply)
    {
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                          xcb_get_property_value_length(reply));
    }

    // Prefers the window manager's list, which names the client windows themselves, and falls back
    // to the root's children. An empty list of the right type is returned as it is, without the
    // fallback.
    std::vector<xcb_window_t> stackingBottomToTop()
    {
        std::vector<xcb_window_t> windows;
        if (atom(NetClientListStacking) != XCB_ATOM_NONE) {
            // The length is in 32-bit units; UINT32_MAX / 4 asks for the whole list while its size
            // in bytes still fits 32 bits.
            XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                m_connection,
                xcb_get_property(m_connection, 0, m_root, atom(NetClientListStacking),
                                 XCB_ATOM_WINDOW, 0, UINT32_MAX / 4),
                nullptr));
            if (reply && reply->format == 32 && reply->type == XCB_ATOM_WINDOW) {
                const auto *ids =
                    static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
                // Bytes to window ids: a value of 12 bytes holds three.
                windows.assign(ids, ids + xcb_get_property_value_length(reply.get()) / 4);
                return windows;
            }
        }
        // QueryTree also lists children from bottom to top, so both sources give findWindow() the
        // same order.
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
        if (tree) {
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
        return windows;
    }

    bool hasWindowManager()
    {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, m_root, atom(NetSupportingWmCheck), XCB_ATOM_WINDOW,
                             0, 1),
            nullptr));
        return reply && xcb_get_property_value_length(reply.get()) >= 4;
    }

    // We select no events, but errors of requests whose replies were not awaited would pile up.
    void discardEvents()
    {
        // Polling does not wait for the server; it returns null once the queue is empty.
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            std::free(event);
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root;
    std::array<xcb_atom_t, atomCount> m_atoms{};
};

} // namespace

std::unique_ptr<ProcessWindows> createX11ProcessWindows(const QByteArray &display)
{
    if (display.isEmpty())
        return nullptr;
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(display.constData(), &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        // xcb_connect returns an object even when it fails, and that must be released as well.
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen the display name selects: for ":0.1" screenNumber is 1, so the iterator
    // advances once. If it runs out of screens, rem is 0 and the result is null.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // From here the object owns the connection and closes it in its destructor.
    return std::make_unique<X11ProcessWindows>(connection, screens.data->root);
}
