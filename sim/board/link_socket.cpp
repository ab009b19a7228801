// The intercom port's socket (see sim_board_link.h for the wire format): one host thread accepts,
// reads and writes; it never touches a model, only queues the peer's events for link.cpp and posts
// to the CPU thread.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <sim_core.h>

#include "link_internal.h"

namespace sim_board_link {
namespace {

// While this much of the firmware's output waits for a peer that does not read, the board
// withholds CTS from the firmware's transmitter; below the low mark it gives it again.
constexpr size_t kOutHigh = 16384;
constexpr size_t kOutLow = 4096;
constexpr int kSocketBuffer = 16384;
constexpr size_t kNone = (size_t)-1;
// The firmware's bytes go to the socket thread in runs: it is woken (a system call on each side)
// once this much waits, when the line has nothing more to send for now, or at the latest this long
// after the first byte of a run (the transmitter held by flow control); a sync change wakes it at
// once. The end of a run never waits for an event: the firmware may stop (or the scheduler end)
// right after its last byte, and that byte still reaches the peer.
constexpr size_t kWakeBytes = 1024;
constexpr uint64_t kWakeDelayNs = 50000;

struct Socket {
    int listen_fd = -1;
    int wake_fd = -1;
    int conn_fd = -1;  // socket thread only

    std::mutex mutex;  // guards the output below
    std::vector<uint8_t> out;
    size_t last_data = kNone;  // offset of the last DATA header in `out`, still growing
    uint64_t last_end_ns = 0;
    size_t unsent = 0;  // `out` plus what the socket thread took and has not written yet
    bool withholding = false;
    bool connected = false;
    bool woken = false;  // the socket thread was woken for what `out` holds

    uint64_t wake_event = 0;  // CPU thread only: the delayed wake of a run
};

Socket& sock() {
    static Socket* s = new Socket;
    return *s;
}

void put_header(std::vector<uint8_t>& out, uint8_t type, uint16_t length, uint64_t time_ns) {
    out.push_back(type);
    out.push_back((uint8_t)length);
    out.push_back((uint8_t)(length >> 8));
    for (int i = 0; i < 8; i++) out.push_back((uint8_t)(time_ns >> (8 * i)));
}

void wake() {
    const uint64_t one = 1;
    if (sock().wake_fd >= 0) {
        ssize_t ignored = ::write(sock().wake_fd, &one, sizeof(one));
        (void)ignored;
    }
}

// With the mutex held.
void wake_for_output(Socket& s) {
    if (s.woken) return;
    s.woken = true;
    wake();
}

void wake_due(void*) {
    Socket& s = sock();
    s.wake_event = 0;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.out.empty()) wake_for_output(s);
}

// With the mutex held; on the CPU thread.
void after_append(Socket& s, bool urgent) {
    if (s.unsent >= kOutHigh && !s.withholding) {
        s.withholding = true;
        board_cts(false);
    }
    if (urgent || s.out.size() >= kWakeBytes) {
        wake_for_output(s);
    } else if (!s.woken && s.wake_event == 0) {
        s.wake_event = sim_event_schedule(sim_time_now_ns() + kWakeDelayNs, wake_due, nullptr);
    }
}

void post_connected(void*) {
    socket_connected(true);
}
void post_disconnected(void*) {
    socket_connected(false);
}
void post_give_cts(void*) {
    Socket& s = sock();
    bool give = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        give = !s.withholding;
    }
    if (give) board_cts(true);
}

void close_connection(Socket& s) {
    ::close(s.conn_fd);
    s.conn_fd = -1;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.out.clear();
        s.last_data = kNone;
        s.unsent = 0;
        s.withholding = false;
        s.connected = false;
        s.woken = false;
    }
    sim_post_async(post_disconnected, nullptr);
}

void refuse(int fd) {
    static const char kText[] = "board link: another peer is connected; the link serves one peer at a time";
    std::vector<uint8_t> message;
    put_header(message, SimBoardLinkNotice, (uint16_t)(sizeof(kText) - 1), 0);
    message.insert(message.end(), kText, kText + sizeof(kText) - 1);
    ssize_t ignored = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    (void)ignored;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// Parses what has arrived; false on a malformed message (reported once on stderr).
bool parse(std::vector<uint8_t>& in) {
    size_t at = 0;
    bool any = false;
    bool ok = true;
    while (in.size() - at >= SIM_BOARD_LINK_HEADER_SIZE) {
        const uint8_t* m = in.data() + at;
        const uint8_t type = m[0];
        const uint16_t length = (uint16_t)(m[1] | (m[2] << 8));
        uint64_t time_ns = 0;
        for (int i = 0; i < 8; i++) time_ns |= (uint64_t)m[3 + i] << (8 * i);
        const bool valid = (type == SimBoardLinkData && length >= 1 && length <= SIM_BOARD_LINK_MAX_DATA) ||
                           ((type == SimBoardLinkSync || type == SimBoardLinkCts) && length == 1);
        if (!valid) {
            std::fprintf(stderr,
                         "board link: malformed message from the peer (type 0x%02X, length %u); "
                         "connection closed\n",
                         type, length);
            ok = false;
            break;
        }
        if (in.size() - at < SIM_BOARD_LINK_HEADER_SIZE + length) break;
        const uint8_t* payload = m + SIM_BOARD_LINK_HEADER_SIZE;
        if (type == SimBoardLinkData) {
            peer_data(time_ns, std::vector<uint8_t>(payload, payload + length), true);
        } else if (payload[0] > 1) {
            std::fprintf(stderr,
                         "board link: malformed message from the peer (type 0x%02X, value %u); "
                         "connection closed\n",
                         type, payload[0]);
            ok = false;
            break;
        } else {
            // SYNC 0 pulls the line low; CTS 1 gives it.
            peer_flag((SimBoardLinkType)type, time_ns,
                      type == SimBoardLinkSync ? payload[0] == 0 : payload[0] == 1);
        }
        any = true;
        at += SIM_BOARD_LINK_HEADER_SIZE + length;
    }
    in.erase(in.begin(), in.begin() + (std::ptrdiff_t)at);
    if (any) sim_post_async([](void*) { pump_now(); }, nullptr);
    return ok;
}

// Takes everything the connection has for now; false once it has ended (or sent garbage).
bool read_until_blocked(Socket& s, std::vector<uint8_t>& in) {
    for (;;) {
        uint8_t buffer[4096];
        const ssize_t n = ::read(s.conn_fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) return false;
        in.insert(in.end(), buffer, buffer + n);
        if (!parse(in)) return false;
    }
}

// The socket thread's own state of the connection.
struct Connection {
    std::vector<uint8_t> in;       // received, not parsed yet
    std::vector<uint8_t> writing;  // taken from `out`, being written
    size_t written = 0;
};

// What the connection waits for: input while the queue for the line has room, output while some
// waits.
short connection_events(Socket& s, const Connection& c) {
    short events = 0;
    if (queued_bytes() < kQueueHigh) events |= POLLIN;
    if (c.written < c.writing.size()) {
        events |= POLLOUT;
    } else {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.out.empty()) events |= POLLOUT;
    }
    return events;
}

void take_wake(Socket& s) {
    uint64_t count;
    ssize_t ignored = ::read(s.wake_fd, &count, sizeof(count));
    (void)ignored;
}

void accept_peer(Socket& s, Connection& c) {
    const int fd = ::accept4(s.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // Out of descriptors: the peer stays queued; wait a little rather than poll round at once.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    // A peer that left just before the new one came must not have it refused.
    if (s.conn_fd >= 0 && !read_until_blocked(s, c.in)) close_connection(s);
    if (s.conn_fd >= 0) {
        refuse(fd);
        return;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof(kSocketBuffer));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    s.conn_fd = fd;
    c = Connection{};
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.connected = true;
    }
    sim_post_async(post_connected, nullptr);
}

// False once the connection has ended or sent garbage.
bool read_peer(Socket& s, Connection& c) {
    uint8_t buffer[4096];
    const ssize_t n = ::read(s.conn_fd, buffer, sizeof(buffer));
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n > 0) {
        c.in.insert(c.in.end(), buffer, buffer + n);
        if (!parse(c.in)) return false;
    }
    return true;
}

// False once the connection has failed.
bool write_peer(Socket& s, Connection& c) {
    if (c.written == c.writing.size()) {
        std::lock_guard<std::mutex> lock(s.mutex);
        c.writing.swap(s.out);
        s.out.clear();
        s.last_data = kNone;
        s.woken = false;
        c.written = 0;
    }
    const ssize_t n = ::send(s.conn_fd, c.writing.data() + c.written, c.writing.size() - c.written,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) {
        c.written += (size_t)n;
        std::lock_guard<std::mutex> lock(s.mutex);
        s.unsent -= (size_t)n;
        if (s.withholding && s.unsent < kOutLow) {
            s.withholding = false;
            sim_post_async(post_give_cts, nullptr);
        }
    }
    return true;
}

void run() {
    Socket& s = sock();
    Connection c;
    for (;;) {
        pollfd fds[3] = {{s.wake_fd, POLLIN, 0}, {s.listen_fd, POLLIN, 0}, {-1, 0, 0}};
        if (s.conn_fd >= 0) {
            fds[2].fd = s.conn_fd;
            fds[2].events = connection_events(s, c);
        }
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) take_wake(s);
        if (fds[1].revents & POLLIN) {
            accept_peer(s, c);
            continue;  // the connection's poll entry was for the one before
        }
        if (s.conn_fd < 0 || fds[2].revents == 0) continue;
        if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) && !read_peer(s, c)) {
            close_connection(s);
            continue;
        }
        if ((fds[2].revents & POLLOUT) && !write_peer(s, c)) close_connection(s);
    }
}

}  // namespace

void socket_send_data(uint64_t time_ns, uint64_t byte_ns, uint8_t byte, bool run_ends) {
    Socket& s = sock();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.connected) return;
    if (s.last_data != kNone) {
        uint8_t* header = s.out.data() + s.last_data;
        const uint16_t length = (uint16_t)(header[1] | (header[2] << 8));
        // Back to back: one byte time later, which is one nanosecond longer now and then (the
        // line carries the byte time's fraction).
        const uint64_t gap = time_ns - s.last_end_ns;
        if (length < SIM_BOARD_LINK_MAX_DATA && time_ns > s.last_end_ns && gap <= byte_ns + 1) {
            header[1] = (uint8_t)(length + 1);
            header[2] = (uint8_t)((length + 1) >> 8);
            s.out.push_back(byte);
            s.unsent++;
            s.last_end_ns = time_ns;
            after_append(s, run_ends);
            return;
        }
    }
    s.last_data = s.out.size();
    put_header(s.out, SimBoardLinkData, 1, time_ns);
    s.out.push_back(byte);
    s.unsent += SIM_BOARD_LINK_HEADER_SIZE + 1;
    s.last_end_ns = time_ns;
    after_append(s, run_ends);
}

void socket_send_sync(uint64_t time_ns, bool low) {
    Socket& s = sock();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.connected) return;
    put_header(s.out, SimBoardLinkSync, 1, time_ns);
    s.out.push_back(low ? 0 : 1);
    s.unsent += SIM_BOARD_LINK_HEADER_SIZE + 1;
    s.last_data = kNone;
    after_append(s, true);
}

void socket_resume_reading() {
    wake();
}

}  // namespace sim_board_link

bool sim_board_link_listen(const char* path) {
    using namespace sim_board_link;
    Socket& s = sock();
    if (s.listen_fd >= 0) sim_fatal("board link: listening already");
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "board link: socket path too long: %s\n", path);
        return false;
    }
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(path);
    // Owner only, whatever the umask; set before listen, so nobody connects while it is wider.
    if (fd < 0 || ::bind(fd, (sockaddr*)&address, sizeof(address)) != 0 || ::chmod(path, 0600) != 0 ||
        ::listen(fd, 4) != 0) {
        std::fprintf(stderr, "board link: cannot listen on %s: %s\n", path, std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return false;
    }
    s.listen_fd = fd;
    s.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wire();
    sim_async_source_register();
    std::thread(run).detach();
    return true;
}
