/*
 * Finds out whether a display server accepts a connection, without speaking its protocol.
 * displayAnswers() reads the environment, walks the platforms Qt would try and passes each display
 * to x11Answers() or waylandAnswers(), which turn its name into socket addresses for connects().
 * One deadline, fixed at the start, is handed down through all the steps, so time spent on one
 * display is gone for the next. The first display that answers ends the search; the silent ones
 * are kept for the message.
 */
#include "platform/desktop/display.h"

#include "platform/desktop/display_name.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace orvik::desktop {
namespace {

using Clock = std::chrono::steady_clock;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Never negative, because poll() takes a negative time-out as "wait for ever"; a deadline already
// past gives 0, a poll that only looks.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Owns one descriptor and closes it on every way out of connects(). Copying is off, since two
// owners would close the same number twice.
class Socket {
public:
    // Non-blocking, so that connect() returns at once and the wait can be bounded by poll();
    // close-on-exec, so that a program started meanwhile on another thread does not inherit it. A
    // failure leaves -1.
    explicit Socket(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// True when a server accepts the connection by the deadline; the connection is closed at once.
bool connects(int family, const sockaddr* address, socklen_t length, Clock::time_point deadline) {
    const Socket socket(family);
    if (socket.fd() < 0)
        return false;
    if (::connect(socket.fd(), address, length) == 0)
        return true;
    // A local socket whose queue is full has a server behind it, only a busy one.
    if (errno == EAGAIN)
        return true;
    if (errno != EINPROGRESS)
        return false;
    // A connection in progress makes the socket writable once it is settled, whether it succeeded
    // or failed.
    pollfd writable{socket.fd(), POLLOUT, 0};
    int ready = 0;
    do {
        // The time left is computed anew on each turn, so that signals interrupting the wait
        // cannot stretch it past the deadline.
        ready = ::poll(&writable, 1, millisecondsLeft(deadline));
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t size = sizeof error;
    // Being writable is not enough: SO_ERROR holds the outcome, for example ECONNREFUSED for a
    // port nobody listens on. A time-out gives ready == 0 and counts as no answer.
    return ready > 0 && ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool connectsToLocal(std::string_view path, bool abstract, Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t start = abstract ? 1 : 0;  // an abstract name starts with a NUL byte
    // A path that does not fit is refused rather than cut, as a shortened one would name another
    // socket. The test leaves room for the closing NUL.
    if (path.empty() || start + path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + start, path.data(), path.size());
    // A file path counts its closing NUL, while an abstract name is exactly the bytes given, so a
    // NUL too many would name a different socket. For the 17 characters of /tmp/.X11-unix/X0 both
    // forms come to the offset of sun_path plus 18: 17 + 1 closing NUL, or 1 leading NUL + 17.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + path.size() + (abstract ? 0 : 1));
    return connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, deadline);
}

// One resolved address, copied out of the addrinfo list so that it outlives freeaddrinfo().
struct Address {
    sockaddr_storage bytes{};
    socklen_t length = 0;
    int family = 0;
};

// Blocks for as long as the resolver takes; resolveBy() puts the bound around it. A failed lookup
// gives an empty list, which the caller sees as a display that does not answer.
std::vector<Address> resolve(const std::string& host, int port, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    // Without a socket type, getaddrinfo() would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<Address> addresses;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        Address address;
        if (entry->ai_addrlen > sizeof address.bytes)
            continue;
        std::memcpy(&address.bytes, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        address.family = entry->ai_family;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

// A host name is looked up on a thread of its own, so that the wait ends at the deadline: a resolver that
// does not answer keeps the lookup far longer. A lookup that outlives the wait finishes on its own.
std::vector<Address> resolveBy(const std::string& host, int port, int family, Clock::time_point deadline) {
    struct Lookup {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::vector<Address> addresses;
    };
    // Shared by the waiting caller and the detached thread, so whichever finishes last frees it.
    // For the same reason the thread captures copies of host, port and family, not references to
    // the caller's.
    const auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, port, family] {
            auto addresses = resolve(host, port, family);
            const std::lock_guard lock(lookup->mutex);
            lookup->addresses = std::move(addresses);
            lookup->done = true;
            lookup->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return resolve(host, port, family);  // no thread to spare: the lookup's own time
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate covers a lookup that finished before the wait began, as well as spurious
    // wake-ups. When the deadline passes first, the list is still empty; it is copied out under
    // the lock because the thread may yet fill it.
    lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; });
    return lookup->addresses;
}

// Tries the forms DISPLAY can take in turn: a socket path, a local display number, then a host
// reached over TCP.
bool x11Answers(const std::string& display, Clock::time_point deadline) {
    if (display.starts_with('/')) {
        if (connectsToLocal(display, false, deadline))
            return true;
        // The path may carry a display number after the socket's name: /run/x/sock:0 is tried
        // whole first, then as /run/x/sock.
        const auto colon = display.rfind(':');
        return colon != std::string::npos && connectsToLocal(display.substr(0, colon), false, deadline);
    }
    const auto name = parseX11Display(display);
    if (!name)
        return false;
    if (name->local) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(name->number);
        return connectsToLocal(path, true, deadline) || connectsToLocal(path, false, deadline);
    }
    const int family = name->protocol == "inet" ? AF_INET : name->protocol == "inet6" ? AF_INET6 : AF_UNSPEC;
    // A host may have several addresses, and one that accepts is enough. Display 10 on a host
    // means port 6010.
    for (const Address& address : resolveBy(name->host, kX11TcpPort + name->number, family, deadline)) {
        if (Clock::now() >= deadline)
            break;
        if (connects(address.family, reinterpret_cast<const sockaddr*>(&address.bytes), address.length, deadline))
            return true;
    }
    return false;
}

bool waylandAnswers(const std::string& display, Clock::time_point deadline) {
    if (display.starts_with('/'))
        return connectsToLocal(display, false, deadline);
    // A relative name has no meaning without the runtime folder, so an unset or empty variable
    // counts as no answer.
    const std::string runtime = variable("XDG_RUNTIME_DIR");
    return !runtime.empty() && connectsToLocal(runtime + "/" + display, false, deadline);
}

}  // namespace

bool displayAnswers(std::string* why, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    std::vector<std::string> silent;
    for (const std::string& platform :
         qtPlatformsTried(variable("QT_QPA_PLATFORM"),
                          !variable("WAYLAND_DISPLAY").empty() || variable("XDG_SESSION_TYPE") == "wayland")) {
        // An empty DISPLAY names nothing to connect to, so it is passed over and not listed as
        // silent; Wayland instead falls back to a default name and is listed.
        if (platform == "xcb") {
            const std::string display = variable("DISPLAY");
            if (display.empty())
                continue;
            if (x11Answers(display, deadline))
                return true;
            silent.push_back(display);
        } else if (platform.starts_with("wayland")) {
            std::string display = variable("WAYLAND_DISPLAY");
            if (display.empty())
                display = "wayland-0";
            if (waylandAnswers(display, deadline))
                return true;
            silent.push_back(display);
        } else if (!platform.empty()) {
            return true;  // chosen on purpose, and served without a display server (offscreen, vnc, ...)
        }
    }
    // An empty list means that no display was tried at all, which reads differently from one that
    // was tried and stayed silent.
    if (why) {
        if (silent.empty())
            *why = "no display to show windows on (DISPLAY, WAYLAND_DISPLAY)";
        else if (silent.size() == 1)
            *why = "the display " + silent.front() + " does not answer";
        else
            *why = "the displays " + silent.front() + " and " + silent.back() + " do not answer";
    }
    return false;
}

}  // namespace orvik::desktop
