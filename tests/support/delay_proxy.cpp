// delay_proxy.cpp — DelayProxy: the listener thread and the two relay threads of each
// connection (see delay_proxy.h).
#include "delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_pg {
namespace {

using Clock = std::chrono::steady_clock;

std::runtime_error systemError(const std::string& what) {
    return std::runtime_error("delay proxy: " + what + ": " + std::strerror(errno));
}

/// What one direction holds: bytes that arrived and the time they may go on; an empty
/// chunk is the end of the stream.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
    std::size_t sent = 0;
};

/// Relays `from` to `to` with `delay` until the stream ends, either side fails, or `wake`
/// becomes readable (stop).
void relay(int from, int to, Clock::duration delay, int wake) {
    std::deque<Chunk> held;
    bool ended = false;  // the end of `from` was read (and queued)
    std::vector<char> buffer(64 * 1024);
    auto fail = [&] {
        // Either side's failure ends the connection: the other direction sees it too.
        ::shutdown(from, SHUT_RDWR);
        ::shutdown(to, SHUT_RDWR);
    };
    for (;;) {
        Clock::time_point now = Clock::now();
        bool blocked = false;  // a due chunk waits for room on `to`
        while (!held.empty() && held.front().due <= now) {
            Chunk& c = held.front();
            if (c.bytes.empty()) {  // the end of the stream, passed on
                ::shutdown(to, SHUT_WR);
                return;
            }
            const ssize_t n = ::send(to, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                blocked = true;
                break;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail();
            c.sent += static_cast<std::size_t>(n);
            if (c.sent == c.bytes.size()) held.pop_front();
        }
        pollfd fds[3] = {{wake, POLLIN, 0},
                         {from, static_cast<short>(ended ? 0 : POLLIN), 0},
                         {to, static_cast<short>(blocked ? POLLOUT : 0), 0}};
        timespec wait{};
        const timespec* timeout = nullptr;
        if (!held.empty() && !blocked) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(held.front().due - now).count();
            wait.tv_sec = static_cast<time_t>(ns / 1000000000);
            wait.tv_nsec = static_cast<long>(ns % 1000000000);
            timeout = &wait;
        }
        if (::ppoll(fds, 3, timeout, nullptr) < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        if (fds[0].revents) return;  // stopping: the owner closes the sockets
        if (fds[2].revents & (POLLERR | POLLHUP)) return fail();
        if (fds[1].revents) {
            const ssize_t n = ::recv(from, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n < 0) return fail();
            const Clock::time_point due = Clock::now() + delay;
            if (n == 0) ended = true;
            held.push_back({due, std::string(buffer.data(), static_cast<std::size_t>(n))});
        }
    }
}

}  // namespace

struct DelayProxy::Private {
    int target = 0;
    Clock::duration delay{};
    int listener = -1;
    int wake = -1;
    int port = 0;
    std::thread acceptor;
    std::mutex mutex;
    std::vector<std::thread> relays;
    std::vector<int> sockets;
    int accepted = 0;
    bool stopped = false;

    void acceptLoop();
    void startRelays(int client);
};

DelayProxy::DelayProxy(int targetPort, std::chrono::milliseconds oneWay) : d(std::make_unique<Private>()) {
    d->target = targetPort;
    d->delay = oneWay;
    d->wake = ::eventfd(0, EFD_CLOEXEC);
    if (d->wake < 0) throw systemError("eventfd");
    d->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d->listener < 0) {
        ::close(d->wake);
        throw systemError("socket");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;  // a free port, chosen by the system
    socklen_t len = sizeof addr;
    if (::bind(d->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(d->listener, 64) != 0 ||
        ::getsockname(d->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const std::runtime_error e = systemError("listen on loopback");
        ::close(d->listener);
        ::close(d->wake);
        throw e;
    }
    d->port = ntohs(addr.sin_port);
    d->acceptor = std::thread([p = d.get()] { p->acceptLoop(); });
}

DelayProxy::~DelayProxy() { stop(); }

int DelayProxy::port() const { return d->port; }

int DelayProxy::connections() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->accepted;
}

void DelayProxy::stop() {
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->stopped) return;
        d->stopped = true;
    }
    const std::uint64_t one = 1;
    if (::write(d->wake, &one, sizeof one) != sizeof one) std::terminate();  // nothing could wake the threads
    d->acceptor.join();
    // No thread starts once the acceptor is gone.
    for (std::thread& t : d->relays) t.join();
    for (int s : d->sockets) ::close(s);
    ::close(d->listener);
    ::close(d->wake);
}

void DelayProxy::Private::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{wake, POLLIN, 0}, {listener, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) startRelays(client);
    }
}

void DelayProxy::Private::startRelays(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(target));
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // The target refused: the client sees its connection close.
        if (server >= 0) ::close(server);
        ::close(client);
        return;
    }
    // Small writes go out at once: the delay is the proxy's, not Nagle's.
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard<std::mutex> lock(mutex);
    ++accepted;
    sockets.push_back(client);
    sockets.push_back(server);
    relays.emplace_back(relay, client, server, delay, wake);
    relays.emplace_back(relay, server, client, delay, wake);
}

}  // namespace test_pg
