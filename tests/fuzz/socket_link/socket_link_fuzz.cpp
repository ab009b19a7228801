// mainctl's socket transport (SocketLink) fed a board's side of the link socket: any bytes, written in
// pieces, then the board closes. Its reader is held to the wire format, read here on its own
// (messages {type u8, length u16 LE, time u64 LE, `length` bytes}; a message cut by the close is
// none):
//   - the board's close is seen (closed() says so), and its notice is the payload of the last NOTICE
//     message (0x7F) whole before the close, or none;
//   - what mainctl writes back is whole messages of its own kinds: DATA (0x01) of 1 to 4096 bytes,
//     SYNC (0x02) and CTS (0x03) of one byte 0 or 1; SYNC comes in pairs, low then high 10 us later;
//   - no message it writes carries a time later than the newest the board sent (a SYNC high its low's
//     and 10 us): it stamps what it writes with the newest firmware time seen.
//
// Input: the piece size u8 (0: all at once), then the board's bytes.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <hostlib/board_link_wire.h>

#include "fuzz_check.h"
#include "fuzz_scratch.h"
#include "socket_link.h"

namespace {

using namespace hostlib;

struct Message {
    uint8_t type;
    uint64_t stamp;
    std::vector<uint8_t> payload;
};

// The wire's messages, whole ones only.
std::vector<Message> read_messages(const uint8_t* d, size_t n) {
    std::vector<Message> out;
    size_t at = 0;
    while (n - at >= kBoardLinkHeaderSize) {
        const size_t length = fuzz::le16(d + at + 1);
        if (n - at - kBoardLinkHeaderSize < length) break;
        const uint64_t stamp = fuzz::le32(d + at + 3) | (uint64_t)fuzz::le32(d + at + 7) << 32;
        out.push_back({d[at], stamp, std::vector<uint8_t>(d + at + kBoardLinkHeaderSize,
                                                          d + at + kBoardLinkHeaderSize + length)});
        at += kBoardLinkHeaderSize + length;
    }
    return out;
}

// The board's end: a listening socket of this process's own.
struct Board {
    std::string path;
    int listener = -1;
    Board() {
        path = fuzz::scratch_path("socket_link");  // the socket's name
        unlink(path.c_str());
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        FUZZ_REQUIRE(path.size() < sizeof a.sun_path, "socket path too long: %s", path.c_str());
        strcpy(a.sun_path, path.c_str());
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FUZZ_REQUIRE(listener >= 0 && bind(listener, (sockaddr*)&a, sizeof a) == 0 && listen(listener, 4) == 0,
                     "cannot listen on %s", path.c_str());
    }
};

void read_all(int fd, std::vector<uint8_t>& out) {
    uint8_t buffer[8192];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return;
        out.insert(out.end(), buffer, buffer + n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = data[0] ? data[0] : size;
    const uint8_t* stream = data + 1;
    const size_t stream_size = size - 1;
    static Board board;

    mainctl::SocketLink mc;
    std::string error;
    FUZZ_REQUIRE(mc.connect(board.path, &error), "connect: %s", error.c_str());
    const int fd = accept4(board.listener, nullptr, nullptr, SOCK_CLOEXEC);
    FUZZ_REQUIRE(fd >= 0, "no connection to accept");

    std::vector<uint8_t> back;
    for (size_t at = 0; at < stream_size;) {
        const size_t n = std::min(piece, stream_size - at);
        const ssize_t w = send(fd, stream + at, n, MSG_NOSIGNAL);
        FUZZ_REQUIRE(w > 0, "the board's write failed");
        at += (size_t)w;
        read_all(fd, back);
    }
    shutdown(fd, SHUT_WR);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!mc.closed() && std::chrono::steady_clock::now() < give_up) {
        read_all(fd, back);
        pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 1);
    }
    std::string notice;
    FUZZ_REQUIRE(mc.closed(&notice), "the board's close not seen after 10 s");
    mc.close();
    read_all(fd, back);
    close(fd);

    const std::vector<Message> sent = read_messages(stream, stream_size);
    std::string expected;
    for (const Message& m : sent)
        if (m.type == kBoardLinkNotice) expected.assign(m.payload.begin(), m.payload.end());
    FUZZ_REQUIRE(notice == expected, "notice of %zu bytes, expected %zu", notice.size(), expected.size());

    uint64_t newest = 0;
    for (const Message& m : sent) newest = std::max(newest, m.stamp);
    const std::vector<Message> answers = read_messages(back.data(), back.size());
    size_t whole = 0;
    for (const Message& m : answers) whole += kBoardLinkHeaderSize + m.payload.size();
    FUZZ_REQUIRE(whole == back.size(), "mainctl wrote %zu bytes, %zu of them whole messages", back.size(), whole);
    bool low_pending = false;
    uint64_t low_stamp = 0;
    for (const Message& m : answers) {
        switch (m.type) {
            case kBoardLinkData:
                FUZZ_REQUIRE(!m.payload.empty() && m.payload.size() <= kBoardLinkMaxData, "DATA of %zu bytes",
                             m.payload.size());
                break;
            case kBoardLinkSync:
                FUZZ_REQUIRE(m.payload.size() == 1 && m.payload[0] == (low_pending ? 1 : 0),
                             "SYNC of %zu bytes, value %d, a low one pending: %d", m.payload.size(),
                             m.payload.empty() ? -1 : m.payload[0], low_pending);
                if (low_pending) {
                    FUZZ_REQUIRE(m.stamp == low_stamp + 10000, "SYNC high at %llu after low at %llu",
                                 (unsigned long long)m.stamp, (unsigned long long)low_stamp);
                    low_pending = false;
                    continue;
                }
                low_pending = true;
                low_stamp = m.stamp;
                break;
            case kBoardLinkCts:
                FUZZ_REQUIRE(m.payload.size() == 1 && m.payload[0] <= 1, "CTS of %zu bytes", m.payload.size());
                break;
            default:
                FUZZ_REQUIRE(false, "a message of type 0x%02x from mainctl", m.type);
        }
        FUZZ_REQUIRE(m.stamp <= newest, "mainctl wrote time %llu, the board's newest %llu",
                     (unsigned long long)m.stamp, (unsigned long long)newest);
    }
    FUZZ_REQUIRE(!low_pending, "a SYNC low without its high");
    return 0;
}
