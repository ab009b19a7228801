#include "socket_link.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <hostlib/board_link_wire.h>

namespace mainctl {
namespace {

constexpr size_t kHeader = hostlib::kBoardLinkHeaderSize;
constexpr uint8_t kData = hostlib::kBoardLinkData, kSync = hostlib::kBoardLinkSync,
                  kCts = hostlib::kBoardLinkCts, kNotice = hostlib::kBoardLinkNotice;
constexpr size_t kMaxPayload = hostlib::kBoardLinkMaxData;
// Bytes written ahead: the board holds more, but a short backlog lets a sync request follow soon.
constexpr size_t kBacklog = 2 * kFrameSize;
constexpr uint64_t kPulseNs = 10000;
// One byte on the line (10 bits at 11.25 Mbaud), and what the board may still hold after the line.
constexpr uint64_t kByteNs = 889;
constexpr uint64_t kBoardSlackNs = 2000000;
// What a program that leaves waits beyond the line time of its last bytes: the board paces them
// into the firmware's receive line on its own clock, and a peer that connects next must not find
// them still queued behind its handshake.
constexpr uint64_t kLeaveMarginNs = 5000000;
constexpr uint32_t kLeaveTimeoutMs = 2000;

uint64_t steady_ns() {
    using namespace std::chrono;
    return (uint64_t)duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

SocketLink::SocketLink() : link_(*this) {}

SocketLink::~SocketLink() {
    close();
}

bool SocketLink::connect(const std::string& path, std::string* error) {
    close();  // a new attempt after a refused one starts afresh
    {
        std::lock_guard<std::recursive_mutex> lock(link_.mutex());
        stop_ = closed_ = false;
        notice_.clear();
        out_.clear();
        timer_at_ = 0;
        fw_stamp_ = fw_seen_ = data_stamp_ = 0;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        *error = "link socket path too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        *error = "cannot connect to the link socket " + path + ": " + std::strerror(errno);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return false;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    closed_event_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (closed_event_ < 0) {
        *error = std::string("cannot make an event descriptor: ") + std::strerror(errno);
        return false;
    }
    // Signals (Ctrl-C) go to the program's own threads, never to the socket's.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

void SocketLink::close() {
    if (thread_.joinable()) {
        drain(kLeaveTimeoutMs);
        {
            std::lock_guard<std::recursive_mutex> lock(link_.mutex());
            stop_ = true;
        }
        wake();
        thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (closed_event_ >= 0) ::close(closed_event_);
    closed_event_ = -1;
    fd_ = -1;
}

bool SocketLink::drain(uint32_t timeout_ms) {
    std::unique_lock<std::recursive_mutex> lock(link_.mutex());
    const auto on_line = [&] { return out_.empty() && steady_ns() >= line_free_ns_ + kLeaveMarginNs; };
    wait(lock, steady_ns() + (uint64_t)timeout_ms * 1000000, on_line);
    return on_line();
}

bool SocketLink::closed(std::string* notice) {
    std::lock_guard<std::recursive_mutex> lock(link_.mutex());
    if (notice) *notice = notice_;
    return closed_;
}

uint64_t SocketLink::now_ns() {
    return steady_ns();
}

void SocketLink::mark_closed() {
    closed_ = true;
    changed_.notify_all();
    const uint64_t one = 1;
    (void)!::write(closed_event_, &one, sizeof(one));
}

void SocketLink::wake() {
    if (wake_[1] >= 0) {
        const char c = 0;
        (void)!::write(wake_[1], &c, 1);
    }
}

void SocketLink::put(uint8_t type, uint64_t stamp, const uint8_t* payload, size_t size) {
    uint8_t header[kHeader];
    header[0] = type;
    header[1] = (uint8_t)size;
    header[2] = (uint8_t)(size >> 8);
    for (int i = 0; i < 8; i++) header[3 + i] = (uint8_t)(stamp >> (8 * i));
    out_.insert(out_.end(), header, header + kHeader);
    out_.insert(out_.end(), payload, payload + size);
    // Written at once from the caller's thread: a hand-off to the socket thread costs a wake-up, a
    // good part of a frame's time on a loaded host. What the socket does not take now, that thread
    // writes once it can.
    write_out();
    if (!out_.empty()) wake();
}

// With the link's lock held; false when the connection failed.
bool SocketLink::write_out() {
    if (out_.empty() || fd_ < 0) return true;
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
        out_.erase(out_.begin(), out_.begin() + n);
        line_free_ns_ = std::max(line_free_ns_, steady_ns()) + (uint64_t)n * kByteNs;
        if (out_.empty()) changed_.notify_all();
    }
    return n >= 0 || errno == EAGAIN || errno == EINTR;
}

// The newest firmware time seen: a change stamped with it takes effect as soon as it arrives.
uint64_t SocketLink::firmware_time() {
    return fw_stamp_;
}

// The firmware's time as we reckon it now: the newest time seen and what has passed since. The
// board keeps the gaps between our DATA stamps, so a pause we keep after a byte (the handshake's
// settling after our last leader) is a pause for the firmware too, however late its side took that
// byte on a loaded host.
uint64_t SocketLink::data_time() {
    const uint64_t reckoned = fw_stamp_ + (fw_seen_ != 0 ? steady_ns() - fw_seen_ : 0);
    data_stamp_ = std::max(data_stamp_, reckoned);
    return data_stamp_;
}

void SocketLink::send(const uint8_t* data, size_t size) {
    const uint64_t stamp = data_time();
    while (size > 0) {
        const size_t n = std::min(size, kMaxPayload);
        put(kData, stamp, data, n);
        data += n;
        size -= n;
    }
}

void SocketLink::pulse_sync() {
    const uint64_t t = firmware_time();
    const uint8_t low = 0, high = 1;
    put(kSync, t, &low, 1);
    put(kSync, t + kPulseNs, &high, 1);
}

void SocketLink::set_cts(bool ready) {
    const uint8_t value = ready ? 1 : 0;
    put(kCts, firmware_time(), &value, 1);
}

void SocketLink::arm_timer(uint64_t at_ns) {
    if (timer_at_ == 0 || at_ns < timer_at_ || timer_at_ < steady_ns()) timer_at_ = at_ns;
    wake();
}

bool SocketLink::drained() {
    return out_.empty() && steady_ns() >= line_free_ns_ + kBoardSlackNs;
}

bool SocketLink::can_send() {
    return out_.size() < kBacklog;
}

void SocketLink::wait(std::unique_lock<std::recursive_mutex>& lock, uint64_t deadline_ns,
                      const std::function<bool()>& done) {
    while (!done() && !closed_) {
        const uint64_t now = steady_ns();
        if (now >= deadline_ns) break;
        // In slices: some conditions (the quiet time after a handshake) change with time alone.
        changed_.wait_for(lock, std::chrono::nanoseconds(std::min<uint64_t>(deadline_ns - now, 10000000)));
    }
}

void SocketLink::notify() {
    changed_.notify_all();
}

void SocketLink::message(uint8_t type, uint64_t stamp, const uint8_t* payload, size_t size) {
    {
        std::lock_guard<std::recursive_mutex> lock(link_.mutex());
        fw_stamp_ = std::max(fw_stamp_, stamp);
        fw_seen_ = steady_ns();
    }
    switch (type) {
        case kData:
            link_.on_bytes(payload, size, stamp, kByteNs);
            break;
        case kSync:
            if (size == 1) link_.on_firmware_sync(payload[0] == 0);
            break;
        case kNotice: {
            std::lock_guard<std::recursive_mutex> lock(link_.mutex());
            notice_.assign(reinterpret_cast<const char*>(payload), size);
            break;
        }
        default:
            break;
    }
}

void SocketLink::run() {
    std::vector<uint8_t> in;
    uint8_t buffer[16384];
    for (;;) {
        int timeout = -1;
        bool want_write;
        {
            std::lock_guard<std::recursive_mutex> lock(link_.mutex());
            if (stop_ || closed_) break;
            want_write = !out_.empty();
            if (timer_at_ != 0) {
                const uint64_t now = steady_ns();
                timeout = timer_at_ <= now ? 0 : (int)((timer_at_ - now + 999999) / 1000000);
            }
        }
        pollfd fds[2] = {{fd_, (short)(POLLIN | (want_write ? POLLOUT : 0)), 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof(drain)) > 0) {
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(fd_, buffer, sizeof(buffer));
            if (n > 0) {
                in.insert(in.end(), buffer, buffer + n);
                size_t at = 0;
                while (in.size() - at >= kHeader) {
                    const size_t length = in[at + 1] | (size_t)in[at + 2] << 8;
                    if (in.size() - at < kHeader + length) break;
                    uint64_t stamp = 0;
                    for (int i = 0; i < 8; i++) stamp |= (uint64_t)in[at + 3 + i] << (8 * i);
                    message(in[at], stamp, in.data() + at + kHeader, length);
                    at += kHeader + length;
                }
                in.erase(in.begin(), in.begin() + (ptrdiff_t)at);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                std::lock_guard<std::recursive_mutex> lock(link_.mutex());
                mark_closed();
                break;
            }
        }
        bool drained = false;
        {
            std::lock_guard<std::recursive_mutex> lock(link_.mutex());
            if (!out_.empty()) {
                const bool was_full = out_.size() >= kBacklog;
                const bool ok = write_out();
                drained = was_full && out_.size() < kBacklog;
                if (!ok) {
                    mark_closed();
                    break;
                }
            }
        }
        if (drained) link_.on_writable();
        bool fire = false;
        {
            std::lock_guard<std::recursive_mutex> lock(link_.mutex());
            if (timer_at_ != 0 && steady_ns() >= timer_at_) {
                timer_at_ = 0;
                fire = true;
            }
        }
        if (fire) link_.on_timer();
    }
}

}  // namespace mainctl
