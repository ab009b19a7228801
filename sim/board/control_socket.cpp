// The board-control socket: one host thread accepts, one thread per connection reads request lines.
// A request runs on the CPU thread (posted there), never on these threads; the connection's thread
// waits for its answer and writes it back.
//
// At most kMaxConnections connections are served at once; one more is answered with one error line
// and closed. When the process is out of file descriptors (or threads), the accept thread waits a
// little and accepts again, so the socket serves again once descriptors are free.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <sim_core.h>

#include "control_internal.h"
#include "sim_board_control.h"

namespace {

constexpr size_t kMaxLine = 4096;
constexpr int kMaxConnections = 16;
// How long the accept thread waits before it tries again when no descriptor or thread is left.
constexpr auto kRetryAfter = std::chrono::milliseconds(100);

std::atomic<int> g_connections{0};

struct Job {
    std::string line;
    std::string answer;
    bool done = false;
    std::mutex mutex;
    std::condition_variable cv;
};

void run_job(void* ctx) {
    Job* job = static_cast<Job*>(ctx);
    std::string answer = sim_board_control::run(job->line.c_str());
    std::lock_guard<std::mutex> lock(job->mutex);
    job->answer = std::move(answer);
    job->done = true;
    job->cv.notify_one();
}

bool write_all(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += (size_t)n;
    }
    return true;
}

}  // namespace

void sim_board_control::serve(int fd) {
    std::string in;
    char buffer[1024];
    for (;;) {
        const size_t end = in.find('\n');
        if (end == std::string::npos) {
            if (in.size() > kMaxLine) {
                write_all(fd, "error: request line too long\n");
                break;
            }
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            in.append(buffer, (size_t)n);
            continue;
        }
        // Refused whether its end came in the same read or not.
        if (end > kMaxLine) {
            write_all(fd, "error: request line too long\n");
            break;
        }
        Job job;
        job.line = in.substr(0, end);
        in.erase(0, end + 1);
        // A request runs as text: what follows a 0 byte would be lost from its words.
        if (job.line.find('\0') != std::string::npos) {
            if (!write_all(fd, "usage: request line holds a 0 byte\n")) break;
            continue;
        }
        sim_post_async(run_job, &job);
        std::unique_lock<std::mutex> lock(job.mutex);
        job.cv.wait(lock, [&] { return job.done; });
        if (!write_all(fd, job.answer)) break;
    }
    ::close(fd);
}

namespace {

void refuse(int fd, const char* line) {
    write_all(fd, line);
    ::close(fd);
}

// A connection's thread: it serves and then gives its place back.
void serve_counted(int fd) {
    sim_board_control::serve(fd);
    g_connections--;
}

bool out_of_resources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void accept_loop(int listen_fd) {
    for (;;) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            if (out_of_resources(errno)) {
                std::this_thread::sleep_for(kRetryAfter);
                continue;
            }
            return;
        }
        if (g_connections >= kMaxConnections) {
            static const std::string busy = "error: the board serves " + std::to_string(kMaxConnections) +
                                            " connections at once; try again when one has closed\n";
            refuse(fd, busy.c_str());
            continue;
        }
        g_connections++;
        try {
            std::thread(serve_counted, fd).detach();
        } catch (const std::system_error&) {
            g_connections--;
            refuse(fd, "error: the board cannot serve another connection now\n");
            std::this_thread::sleep_for(kRetryAfter);
        }
    }
}

}  // namespace

extern "C" int sim_board_control_listen(const char* path) {
    static bool listening = false;
    if (listening) sim_fatal("board control: listening already");
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "board control: socket path too long: %s\n", path);
        return 0;
    }
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Firmware programs started side by side on the default path each take it over in turn.
    int bound = -1;
    for (int attempt = 0; fd >= 0 && bound != 0 && attempt < 5; attempt++) {
        ::unlink(path);
        bound = ::bind(fd, (sockaddr*)&address, sizeof(address));
        if (bound != 0 && errno != EADDRINUSE) break;
    }
    // Owner only, whatever the umask; set before listen, so nobody connects while it is wider.
    if (fd < 0 || bound != 0 || ::chmod(path, 0600) != 0 || ::listen(fd, 8) != 0) {
        std::fprintf(stderr, "board control: cannot listen on %s: %s\n", path, std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return 0;
    }
    listening = true;
    sim_async_source_register();
    std::thread(accept_loop, fd).detach();
    return 1;
}
