// mainctl's socket transport against a board of the test's own (a listening Unix socket, no
// firmware): how the bytes the link hands over reach the socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <hostlib/board_link_wire.h>
#include <socket_link.h>

namespace {

constexpr size_t kHeader = hostlib::kBoardLinkHeaderSize;

// A board that accepts one peer and reads only when told to.
class FakeBoard {
  public:
    FakeBoard() {
        char folder[] = "/tmp/mainctl_socket_link_XXXXXX";
        if (mkdtemp(folder) != nullptr) dir_ = folder;
        path_ = dir_ + "/link.sock";
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listen_fd_, 1) != 0) {
            ADD_FAILURE() << "cannot listen on " << path_;
        }
    }
    ~FakeBoard() {
        if (conn_fd_ >= 0) ::close(conn_fd_);
        if (listen_fd_ >= 0) ::close(listen_fd_);
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }
    bool accept() {
        conn_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return conn_fd_ >= 0;
    }
    // Whatever has arrived within `timeout_ms`, appended to `in`.
    void read_for(int timeout_ms, std::vector<uint8_t>* in) {
        pollfd p{conn_fd_, POLLIN, 0};
        while (::poll(&p, 1, timeout_ms) == 1) {
            uint8_t buffer[65536];
            const ssize_t n = ::read(conn_fd_, buffer, sizeof(buffer));
            if (n <= 0) return;
            in->insert(in->end(), buffer, buffer + n);
            timeout_ms = 0;
        }
    }

  private:
    std::string dir_, path_;
    int listen_fd_ = -1;
    int conn_fd_ = -1;
};

// The DATA payloads of the board link messages in `wire`, joined; false on anything else.
bool data_of(const std::vector<uint8_t>& wire, std::vector<uint8_t>* data) {
    size_t at = 0;
    while (at < wire.size()) {
        if (wire.size() - at < kHeader) return false;
        const size_t length = wire[at + 1] | (size_t)wire[at + 2] << 8;
        if (wire[at] != hostlib::kBoardLinkData || wire.size() - at < kHeader + length) return false;
        data->insert(data->end(), wire.begin() + (ptrdiff_t)(at + kHeader),
                     wire.begin() + (ptrdiff_t)(at + kHeader + length));
        at += kHeader + length;
    }
    return true;
}

struct Connected {
    FakeBoard board;
    mainctl::SocketLink link;
    bool up = false;
    Connected() {
        std::string error;
        up = link.connect(board.path(), &error) && board.accept();
        EXPECT_TRUE(up) << error;
    }
};

// The link calls its transport with its lock held: the bytes must not wait for the socket's own
// thread (which needs that lock), or every frame to the firmware pays a thread's wake-up.
TEST(MainctlSocketLink, BytesHandedOverAreInTheSocketWhenTheCallReturns) {
    Connected c;
    ASSERT_TRUE(c.up);
    const std::vector<uint8_t> frame(1024, 0x5A);
    std::vector<uint8_t> wire;
    {
        std::lock_guard<std::recursive_mutex> lock(c.link.link().mutex());
        c.link.send(frame.data(), frame.size());
        c.board.read_for(300, &wire);
    }
    std::vector<uint8_t> data;
    ASSERT_TRUE(data_of(wire, &data));
    EXPECT_EQ(data, frame);
}

// Far more than a socket buffer holds, handed over while the board does not read: what the socket
// refuses waits, and reaches the board in order once it reads again.
TEST(MainctlSocketLink, WhatTheSocketCannotTakeAtOnceFollowsInOrder) {
    Connected c;
    ASSERT_TRUE(c.up);
    constexpr size_t kChunk = 1024, kChunks = 1500;
    std::vector<uint8_t> sent;
    for (size_t i = 0; i < kChunks; i++) {
        std::vector<uint8_t> chunk(kChunk);
        for (size_t j = 0; j < kChunk; j++) chunk[j] = (uint8_t)(i * 131 + j * 7);
        std::lock_guard<std::recursive_mutex> lock(c.link.link().mutex());
        c.link.send(chunk.data(), chunk.size());
        sent.insert(sent.end(), chunk.begin(), chunk.end());
    }
    std::vector<uint8_t> wire, data;
    for (int i = 0; i < 100 && wire.size() < sent.size() + kChunks * kHeader; i++)
        c.board.read_for(100, &wire);
    ASSERT_TRUE(data_of(wire, &data));
    ASSERT_EQ(data.size(), sent.size());
    EXPECT_TRUE(data == sent);
}

}  // namespace
