// Whether the display answers, as a windowed program asks before Qt would abort on it: X servers on their
// local socket and on TCP, Wayland compositors in the runtime folder, stale names of both, and the platforms
// Qt is told to use.
#include "platform/desktop/display.h"
#include "platform/desktop/display_name.h"
#include "platform/tests/support/displays.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QTcpServer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace ot = orvik::testing;
using namespace std::chrono_literals;

namespace {

// "<host>:<n>" for the X display whose TCP port (6000 + n) is this one.
std::string tcpDisplay(quint16 port) {
    return "127.0.0.1:" + std::to_string(int(port) - 6000);
}

}  // namespace

// Sets up servers that answer and names that nobody serves, then asks about each row's
// environment. Each row gives the four variables and the exact reason expected, and the end of the
// test checks that no descriptor was left open.
TEST(Display, IsTriedAsQtWouldUseIt) {
    ot::TempDir runtime;
    // A bare WAYLAND_DISPLAY is looked up in this folder, so "wayland-test" finds the compositor's
    // socket made below and "wayland-gone" finds nothing.
    ot::ScopedEnv runtimeFolder("XDG_RUNTIME_DIR", runtime.path().string());
    const ot::VirtualDisplay x, abstractOnly(ot::VirtualDisplay::Sockets::abstractOnly),
        fileOnly(ot::VirtualDisplay::Sockets::fileOnly);
    for (const auto* server : {&x, &abstractOnly, &fileOnly})
        ASSERT_FALSE(server->display().empty()) << server->error();
    // substr(1) drops the colon: display ":5" has the socket file /tmp/.X11-unix/X5. The server
    // with only a file socket is used, so the abstract one cannot answer in its place.
    const std::string socketOfX = "/tmp/.X11-unix/X" + fileOnly.display().substr(1);
    const ot::ListeningSocket compositor(runtime / "wayland-test");
    ASSERT_FALSE(compositor.path().empty()) << compositor.error();
    // Nothing here speaks the X protocol. The kernel completes connections to a listening socket
    // by itself, so a connection made is already an answer.
    QTcpServer tcp;
    ASSERT_TRUE(tcp.listen(QHostAddress::LocalHost, 0));
    // Listening first and closing before the rows run gives a port that was just free and now
    // refuses connections.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const std::string nobodyOnTcp = tcpDisplay(closed.serverPort());
    closed.close();
    const std::string stale = ot::silentDisplay();
    // An IPv6 server is named by its protocol, "inet6/<address>:<n>"; a machine without IPv6 loopback has
    // no such row.
    QTcpServer tcp6;
    const bool ipv6 = tcp6.listen(QHostAddress::LocalHostIPv6, 0);

    struct Case {
        const char* what;
        const char* platform;  // QT_QPA_PLATFORM
        std::string display;
        std::string wayland;
        const char* sessionType;
        std::string why;  // empty: it answers
    };
    // With no platform chosen, one answering display is enough, Wayland or X. A chosen platform
    // narrows this: "xcb" fails on a stale DISPLAY even beside a live compositor, and
    // "wayland;xcb" names both displays in that order when neither answers. Offscreen and VNC need
    // no display, so a stale one does not matter. Display 60000 on TCP would need port 66000, past
    // the last port, 65535.
    const Case cases[] = {
        {"nothing named", "", "", "", "", "no display to show windows on (DISPLAY, WAYLAND_DISPLAY)"},
        {"an X server", "", x.display(), "", "", ""},
        {"an X server, host and screen named", "", "unix" + x.display() + ".0", "", "", ""},
        {"a stale DISPLAY", "", stale, "", "", "the display " + stale + " does not answer"},
        {"a stale DISPLAY with its protocol", "", "unix/" + stale, "", "",
         "the display unix/" + stale + " does not answer"},
        {"an X server named with its protocol", "", "unix/" + x.display(), "", "", ""},
        {"an X server on its abstract socket alone", "", abstractOnly.display(), "", "", ""},
        {"an X server on its file socket alone", "", fileOnly.display(), "", "", ""},
        {"an X server by its socket's path", "", socketOfX, "", "", ""},
        {"an X server by its socket's path and number", "", socketOfX + ":0", "", "", ""},
        {"a socket path nobody serves", "", "/nonexistent/socket:0", "", "",
         "the display /nonexistent/socket:0 does not answer"},
        {"a DECnet name", "", "workstation::0", "", "", "the display workstation::0 does not answer"},
        {"a number that is none", "", ":x", "", "", "the display :x does not answer"},
        {"an X server on TCP", "", tcpDisplay(tcp.serverPort()), "", "", ""},
        {"an X server on TCP, its protocol named", "", "tcp/" + tcpDisplay(tcp.serverPort()), "", "", ""},
        {"nobody on that TCP port", "", nobodyOnTcp, "", "", "the display " + nobodyOnTcp + " does not answer"},
        {"no display name", "", "workstation", "", "", "the display workstation does not answer"},
        {"a display number past the TCP ports", "", "127.0.0.1:60000", "", "",
         "the display 127.0.0.1:60000 does not answer"},
        {"a Wayland compositor", "", "", "wayland-test", "", ""},
        {"a Wayland compositor by its path", "", "", compositor.path().string(), "", ""},
        {"a Wayland path too long for a socket", "", "", "/" + std::string(200, 'w'), "",
         "the display /" + std::string(200, 'w') + " does not answer"},
        {"a Wayland compositor and a stale DISPLAY", "", stale, "wayland-test", "", ""},
        {"a stale WAYLAND_DISPLAY and an X server", "", x.display(), "wayland-gone", "", ""},
        {"both stale", "", stale, "wayland-gone", "", "the displays wayland-gone and " + stale + " do not answer"},
        {"a Wayland session's default compositor, gone", "", "", "", "wayland",
         "the display wayland-0 does not answer"},
        {"X chosen, only Wayland answering", "xcb", stale, "wayland-test", "",
         "the display " + stale + " does not answer"},
        {"Wayland chosen with arguments", "wayland:foo", stale, "wayland-test", "", ""},
        {"X chosen after a Wayland that is gone", "wayland;xcb", x.display(), "wayland-gone", "", ""},
        {"both chosen, both stale", "wayland;xcb", stale, "wayland-gone", "",
         "the displays wayland-gone and " + stale + " do not answer"},
        {"offscreen chosen", "offscreen", stale, "", "", ""},
        {"a VNC server chosen", "vnc:size=800x600", "", "", "", ""},
    };
    // Copied into a vector because the IPv6 row can be added only when the loopback listener could
    // be opened.
    std::vector<Case> rows(std::begin(cases), std::end(cases));
    if (ipv6)
        rows.push_back({"an X server on IPv6 TCP, its protocol named", "",
                        "inet6/::1:" + std::to_string(int(tcp6.serverPort()) - 6000), "", "", ""});
    else
        std::printf("no IPv6 loopback here: the IPv6 display is not tried\n");
    // Counts the process's open descriptors through Linux's /proc. The listing holds one
    // descriptor itself, but it does so in both counts, so the comparison is not disturbed.
    const auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = descriptors();
    for (const auto& c : rows) {
        SCOPED_TRACE(c.what);
        // Each row sets all four variables, even to nothing, so that the session in which the test
        // runs cannot change the result.
        const ot::ScopedEnv platform("QT_QPA_PLATFORM", c.platform), display("DISPLAY", c.display),
            wayland("WAYLAND_DISPLAY", c.wayland), session("XDG_SESSION_TYPE", c.sessionType);
        std::string why;
        EXPECT_EQ(orvik::desktop::displayAnswers(&why), c.why.empty());
        // Compared on success too: a display that answers must leave the reason empty, even when
        // another one was tried before it in vain.
        EXPECT_EQ(why, c.why);
    }
    EXPECT_EQ(descriptors(), before) << "every connection tried is closed";
}

// A TCP display that takes no connection (its queue full: the kernel drops what comes next, as a host behind a
// network that drops them) is given up at the bound, not before and not long after.
TEST(Display, ADisplayThatTakesNoConnectionIsGivenUpAtTheBound) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel pick a free one at bind. getsockname then writes it
    // into the same structure, from where the clients and the display name below take it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Even with a backlog of 0 Linux lets a connection complete, so the queue still has to be
    // filled before connections start to hang.
    ASSERT_EQ(::listen(server, 0), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Connections the server never accepts, until one is left waiting.
    std::vector<int> queued;
    // Adds clients until one does not get through. The limit of 16 ends the loop on a system whose
    // queue never seems to fill.
    for (bool waiting = false; !waiting && queued.size() < 16;) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Kept before connecting, so that each client is closed at the end. Until then the open
        // clients hold their places in the queue.
        queued.push_back(client);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            continue;
        pollfd writable{client, POLLOUT, 0};
        // A poll that returns 0 has seen nothing for 200 ms, so the connection is still pending
        // and the queue is full. A connection that is made turns writable and the loop goes on.
        waiting = ::poll(&writable, 1, 200) == 0;
    }
    ASSERT_LT(queued.size(), 16u) << "the queue took every connection";

    // No platform and no Wayland display are named, so that the full X server is what the call has
    // to wait for.
    const ot::ScopedEnv platform("QT_QPA_PLATFORM", ""), wayland("WAYLAND_DISPLAY", ""),
        display("DISPLAY", tcpDisplay(ntohs(address.sin_port)));
    const auto asked = std::chrono::steady_clock::now();
    // The reason may be left out by passing null.
    EXPECT_FALSE(orvik::desktop::displayAnswers(nullptr, 500ms));
    const auto took = std::chrono::steady_clock::now() - asked;
    // The lower bound shows that the call really waited and was not refused at once; 450 instead
    // of 500 ms allows for coarse timers. The upper bound is wide so that a busy machine does not
    // fail the test.
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 3s);
    for (const int client : queued)
        ::close(client);
    ::close(server);
}

// DISPLAY read as libxcb reads it, apart from any connection.
TEST(DisplayName, IsReadAsXcbReadsIt) {
    // The parts expected of a name. The screen after the dot is not among them, so ":12.1" gives
    // just 12. A name is local with no host, with the host "unix", or with the protocol "unix"
    // whatever its host: "unix/host:5" is local.
    struct Read {
        std::string protocol, host;
        int number;
        bool local;
    };
    // The range depends on the way there: over TCP 59535 is the last number, as 6000 + 59535 =
    // 65535, while a local display has no port and ":65535" is still read. The number follows the
    // last colon, so "inet6/::1:7" has the host "::1", but a host that itself ends in a colon, as
    // in "host::0", is refused.
    const struct {
        const char* display;
        std::optional<Read> read;  // none: no X server here can be reached by it
    } cases[] = {
        {":0", Read{"", "", 0, true}},
        {":12.1", Read{"", "", 12, true}},
        {"unix:3", Read{"", "unix", 3, true}},
        {"unix/:4", Read{"unix", "", 4, true}},
        {"unix/host:5", Read{"unix", "host", 5, true}},
        {"inet/example:2.0", Read{"inet", "example", 2, false}},
        {"inet6/::1:7", Read{"inet6", "::1", 7, false}},
        {"host:59535", Read{"", "host", 59535, false}},
        {":65535", Read{"", "", 65535, true}},
        {"host:59536", std::nullopt},  // past the last TCP port
        {":100000", std::nullopt},     // past five digits
        {"host::0", std::nullopt},     // DECnet
        {"0", std::nullopt},
        {"host", std::nullopt},
        {":", std::nullopt},
        {":.0", std::nullopt},
        {":x", std::nullopt},
        {":1x", std::nullopt},
        {":-1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        const auto name = orvik::desktop::parseX11Display(c.display);
        // Has to be an ASSERT: once both agree, a name that was read means that c.read holds a
        // value, and the lines below dereference it.
        ASSERT_EQ(name.has_value(), c.read.has_value());
        if (!name)
            continue;
        EXPECT_EQ(name->protocol, c.read->protocol);
        EXPECT_EQ(name->host, c.read->host);
        EXPECT_EQ(name->number, c.read->number);
        EXPECT_EQ(name->local, c.read->local);
    }
}

// QT_QPA_PLATFORM read as Qt reads it: the platforms tried in turn, without their arguments.
TEST(DisplayName, ThePlatformsQtTriesAreReadAsQtReadsThem) {
    using List = std::vector<std::string>;
    // The session's type counts only when nothing is chosen: "xcb" in a Wayland session stays
    // "xcb" alone. Empty entries between semicolons are dropped and arguments are cut at the
    // colon, so ";xcb;;offscreen:a=1;" gives xcb and offscreen. A lone ";" is a choice of nothing
    // and does not bring back the default.
    const struct {
        const char* chosen;
        bool waylandSession;
        List tried;
    } cases[] = {
        {"", false, {"xcb"}},
        {"", true, {"wayland", "xcb"}},
        {"xcb", true, {"xcb"}},
        {"wayland:foo", false, {"wayland"}},
        {"wayland;xcb", false, {"wayland", "xcb"}},
        {";xcb;;offscreen:a=1;", false, {"xcb", "offscreen"}},
        {";", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        EXPECT_EQ(orvik::desktop::qtPlatformsTried(c.chosen, c.waylandSession), c.tried);
    }
}
