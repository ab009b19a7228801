// The intercom port on its Unix-domain socket, in real time, with a small peer that speaks the wire
// format: bytes both ways at the link's rate with RTS/CTS, a peer that stops reading, the sync line
// both ways, disconnect and reconnect, a second peer, and malformed messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sim_control.h>

#include <tovi/core/kernel.h>
#include <tovi/core/tovi.h>

#include "link_support.h"
#include "sim_board_link.h"

using namespace link_test;
using ::testing::HasSubstr;

namespace {

std::string socket_path() {
    return ::testing::TempDir() + "link_test_" + std::to_string(getpid()) + ".sock";
}

struct Message {
    uint8_t type = 0;
    uint64_t time_ns = 0;
    std::string payload;
};

// The main controller's side, on a host thread of the test.
struct Peer {
    int fd = -1;
    std::string in;  // bytes read and not parsed yet

    bool connect_to(const std::string& path) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        return ::connect(fd, (sockaddr*)&address, sizeof(address)) == 0;
    }
    ~Peer() {
        if (fd >= 0) close(fd);
    }
    void send_raw(const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += (size_t)n;
        }
    }
    static std::string encode(uint8_t type, uint64_t time_ns, const std::string& payload) {
        std::string m;
        m += (char)type;
        m += (char)(payload.size() & 0xFF);
        m += (char)(payload.size() >> 8);
        for (int i = 0; i < 8; i++) m += (char)(time_ns >> (8 * i));
        return m + payload;
    }
    void send_data(const std::string& bytes) {
        for (size_t at = 0; at < bytes.size(); at += SIM_BOARD_LINK_MAX_DATA)
            send_raw(encode(SimBoardLinkData, 0, bytes.substr(at, SIM_BOARD_LINK_MAX_DATA)));
    }
    void send_sync(uint64_t time_ns, bool low) {
        send_raw(encode(SimBoardLinkSync, time_ns, std::string(1, low ? '\0' : '\1')));
    }

    // The next message within `ms`; false on a timeout or the end of the stream.
    bool next(Message& m, int ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (in.size() >= SIM_BOARD_LINK_HEADER_SIZE) {
                const size_t length = (uint8_t)in[1] | ((size_t)(uint8_t)in[2] << 8);
                if (in.size() >= SIM_BOARD_LINK_HEADER_SIZE + length) {
                    m.type = (uint8_t)in[0];
                    m.time_ns = 0;
                    for (int i = 0; i < 8; i++) m.time_ns |= (uint64_t)(uint8_t)in[3 + i] << (8 * i);
                    m.payload = in.substr(SIM_BOARD_LINK_HEADER_SIZE, length);
                    in.erase(0, SIM_BOARD_LINK_HEADER_SIZE + length);
                    return true;
                }
            }
            if (!read_some(deadline)) return false;
        }
    }
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)left.count()) <= 0) return false;
        char buffer[8192];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) return false;
        in.append(buffer, (size_t)n);
        return true;
    }
    // True once the board closed the connection (within `ms`), whatever came before.
    bool closed_by_board(int ms = 10000) {
        Message m;
        while (next(m, ms)) {
        }
        pollfd p = {fd, POLLIN, 0};
        char c;
        return poll(&p, 1, 0) >= 0 && ::read(fd, &c, 1) == 0;
    }
    // Data bytes until `size` have come (other messages go to `others`).
    std::string read_data(size_t size, std::vector<Message>* others = nullptr) {
        std::string data;
        Message m;
        while (data.size() < size && next(m)) {
            if (m.type == SimBoardLinkData) {
                data += m.payload;
            } else if (others != nullptr) {
                others->push_back(m);
            }
        }
        return data;
    }
};

std::atomic<bool> peer_ready{false};
// Bytes that come before the port is set up are lost, as on the board: the peers wait for this.
std::atomic<bool> firmware_ready{false};

// Connects, takes the sync state the board sends first, and lets the firmware go on.
void join(Peer& peer, const std::string& path, Message* first = nullptr) {
    for (int i = 0; i < 100 && !peer.connect_to(path); i++) {
        close(peer.fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Message m;
    ASSERT_TRUE(peer.next(m));
    if (first != nullptr) *first = m;
    while (!firmware_ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    peer_ready = true;
}

// Serves the socket and runs the firmware's side in real time; the peer runs on its own thread.
void run(std::function<void()> firmware, std::function<void(const std::string&)> peer) {
    const std::string path = socket_path();
    ASSERT_TRUE(sim_board_link_listen(path.c_str()));
    std::thread peer_thread(peer, path);
    sim_set_time_mode(SIM_TIME_REAL);
    tovi_init();
    sim_run_in_task([&] {
        firmware_link_up();
        firmware_ready = true;
        while (!peer_ready) tovi_delay_tick(1);
        firmware();
    });
    peer_thread.join();
    unlink(path.c_str());
}

// In the firmware: waits (real time) until `done` or 20 s passed.
template <typename F>
bool wait_for(F done) {
    const uint64_t end = sim_time_now_ns() + 20000000000ull;
    while (!done()) {
        if (sim_time_now_ns() > end) return false;
        tovi_delay_tick(1);
    }
    return true;
}

}  // namespace

TEST(LinkSocket, BytesCrossBothWaysWithFlowControlAndNoneIsLost) {
    constexpr size_t kSize = 20000;
    static std::string firmware_got, peer_got;
    static uint32_t lost;
    run(
        [] {
            const std::string out = pattern(kSize, 5);
            size_t sent = 0;
            const uint64_t end = sim_time_now_ns() + 30000000000ull;
            while ((sent < kSize || firmware_got.size() < kSize) && sim_time_now_ns() < end) {
                if (sent < kSize)
                    sent += tovi_hal_serial_tx(&usart0(), reinterpret_cast<const uint8_t*>(out.data()) + sent,
                                               1, 1);
                firmware_read_available(firmware_got);
                // A reader that pauses far longer than the FIFO lasts: RTS holds the peer.
                if (firmware_got.size() % 4000 == 3999) tovi_delay_tick(5);
            }
            tovi_hal_serial_tx_wait_complete(&usart0(), 100);
            lost = overruns();
        },
        [](const std::string& path) {
            Peer peer;
            join(peer, path);
            std::thread reader([&] { peer_got = peer.read_data(kSize); });
            peer.send_data(pattern(kSize, 6));
            reader.join();
        });
    EXPECT_EQ(firmware_got.size(), kSize);
    EXPECT_TRUE(firmware_got == pattern(kSize, 6));
    EXPECT_EQ(peer_got.size(), kSize);
    EXPECT_TRUE(peer_got == pattern(kSize, 5));
    EXPECT_EQ(lost, 0u);
}

// A pause the peer keeps between two messages (here 100 ms by their times, though both come in one
// write) reaches the receive line as a pause: the firmware, which may have taken the first byte late
// on a loaded host, still sees the second no sooner than the peer meant. A handshake's settling
// after its last leader relies on it.
TEST(LinkSocket, APauseThePeerKeptBetweenItsBytesIsKeptOnTheLine) {
    static uint64_t first_at, second_at;
    static std::string got;
    run(
        [] {
            wait_for([] {
                const size_t before = got.size();
                firmware_read_available(got);
                if (before == 0 && got.size() >= 1) first_at = sim_time_now_ns();
                if (got.size() >= 2 && second_at == 0) second_at = sim_time_now_ns();
                return got.size() >= 2;
            });
        },
        [](const std::string& path) {
            Peer peer;
            join(peer, path);
            peer.send_raw(Peer::encode(SimBoardLinkData, 1000000000, "A") +
                          Peer::encode(SimBoardLinkData, 1100000000, "B"));
        });
    ASSERT_EQ(got, "AB");
    EXPECT_GE(second_at - first_at, 98000000u);  // each time read within a tick of the byte
}

// The firmware's last bytes leave the line and the firmware stops (here the scheduler ends) at
// once: nothing later runs on the CPU thread to hand them to the socket, yet the peer gets them.
TEST(LinkSocket, TheLastBytesOfARunReachThePeerWhenTheFirmwareStopsRightAfter) {
    constexpr size_t kSize = 1500;  // a tail behind a full run of the socket's batch
    static std::string peer_got;
    run(
        [] {
            const std::string out = pattern(kSize, 9);
            tovi_hal_serial_tx(&usart0(), reinterpret_cast<const uint8_t*>(out.data()), kSize,
                               ToviWaitForever);
            tovi_hal_serial_tx_wait_complete(&usart0(), 100);
        },
        [](const std::string& path) {
            Peer peer;
            join(peer, path);
            peer_got = peer.read_data(kSize);
        });
    EXPECT_EQ(peer_got.size(), kSize);
    EXPECT_TRUE(peer_got == pattern(kSize, 9));
}

TEST(LinkSocket, APeerThatStopsReadingMakesTheFirmwareWait) {
    constexpr size_t kSize = 150000;
    static std::atomic<bool> read_now{false};
    static uint32_t first_call, held_fifo;
    static std::string peer_got;
    run(
        [] {
            const std::string out = pattern(kSize, 7);
            const uint8_t* data = reinterpret_cast<const uint8_t*>(out.data());
            first_call = tovi_hal_serial_tx(&usart0(), data, kSize, 1000);
            SimChipUartInfo info;
            sim_chip_uart_info(SimChipUartUsart0, &info);
            held_fifo = info.tx_level;
            read_now = true;
            tovi_hal_serial_tx(&usart0(), data + first_call, kSize - first_call, ToviWaitForever);
            tovi_hal_serial_tx_wait_complete(&usart0(), 1000);
            wait_for([] { return !read_now; });
        },
        [](const std::string& path) {
            Peer peer;
            join(peer, path);
            while (!read_now) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            peer_got = peer.read_data(kSize);
            read_now = false;
        });
    // Held, not merely slow: the transmitter stopped with its FIFO full.
    EXPECT_LT(first_call, kSize);
    EXPECT_EQ(held_fifo, SIM_CHIP_UART_FIFO_DEPTH);
    EXPECT_EQ(peer_got.size(), kSize);
    EXPECT_TRUE(peer_got == pattern(kSize, 7));
}

TEST(LinkSocket, SyncChangesCrossBothWaysAndAPulseKeepsItsWidth) {
    static std::vector<Message> heard;
    static bool low_from_peer, high_again, wired_and;
    static std::atomic<int> step{0};
    static std::vector<std::pair<uint64_t, bool>> levels;
    run(
        [] {
            tovi_hal_gpio_write_open_drain(&gpio_u5_irq, false);
            tovi_hal_cortex_delay_us(10);
            tovi_hal_gpio_write_open_drain(&gpio_u5_irq, true);
            step = 1;
            low_from_peer = wait_for([] { return !tovi_hal_gpio_read(&gpio_u5_irq); });
            step = 2;
            high_again = wait_for([] { return tovi_hal_gpio_read(&gpio_u5_irq); });
            // The firmware pulls low while the peer has released: the line is low.
            tovi_hal_gpio_write_open_drain(&gpio_u5_irq, false);
            wired_and = !tovi_hal_gpio_read(&gpio_u5_irq);
            tovi_hal_gpio_write_open_drain(&gpio_u5_irq, true);
            sync_levels().clear();
            step = 3;
            wait_for([] { return sync_levels().size() >= 2; });
            levels = sync_levels();
            step = 4;
        },
        [](const std::string& path) {
            Peer peer;
            Message m;
            join(peer, path, &m);
            heard.push_back(m);                                              // the firmware's side at connect
            for (int i = 0; i < 2 && peer.next(m); i++) heard.push_back(m);  // the pulse
            while (step < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            peer.send_sync(0, true);
            while (step < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            peer.send_sync(0, false);
            while (step < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            peer.send_sync(1000000, true);
            peer.send_sync(1010000, false);
            while (step < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    ASSERT_EQ(heard.size(), 3u);
    for (const Message& m : heard) EXPECT_EQ(m.type, SimBoardLinkSync);
    EXPECT_EQ(heard[0].payload, std::string("\1", 1));  // the firmware's side at connect: released
    EXPECT_EQ(heard[1].payload, std::string("\0", 1));
    EXPECT_EQ(heard[2].payload, std::string("\1", 1));
    EXPECT_GE(heard[2].time_ns - heard[1].time_ns, 10000u);
    EXPECT_TRUE(low_from_peer);
    EXPECT_TRUE(high_again);
    EXPECT_TRUE(wired_and);
    ASSERT_GE(levels.size(), 2u);
    EXPECT_FALSE(levels[0].second);
    EXPECT_TRUE(levels[1].second);
    EXPECT_GE(levels[1].first - levels[0].first, 10000u);
}

TEST(LinkSocket, APeerThatLeavesCanComeBackAndASecondPeerIsRefused) {
    static std::string firmware_got, second_notice, third_got;
    static bool second_closed;
    static std::atomic<int> step{0};
    run(
        [] {
            wait_for([] {
                firmware_read_available(firmware_got);
                return firmware_got.size() >= 6;
            });
            step = 1;
            tovi_delay_tick(50);  // the third peer is connected by now
            const uint8_t reply[] = {'x', 'y', 'z'};
            tovi_hal_serial_tx(&usart0(), reply, 3, ToviWaitForever);
            wait_for([] { return step >= 2; });
        },
        [](const std::string& path) {
            {
                Peer first;
                join(first, path);
                Peer second;
                ASSERT_TRUE(second.connect_to(path));
                Message notice;
                if (second.next(notice) && notice.type == SimBoardLinkNotice) second_notice = notice.payload;
                second_closed = second.closed_by_board();
                first.send_data("abc");
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            Peer third;
            join(third, path);
            third.send_data("def");
            while (step < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            third_got = third.read_data(3);
            step = 2;
        });
    EXPECT_EQ(firmware_got, "abcdef");
    EXPECT_THAT(second_notice, HasSubstr("one peer at a time"));
    EXPECT_TRUE(second_closed);
    EXPECT_EQ(third_got, "xyz");
}

TEST(LinkSocket, AMalformedMessageClosesOnlyThatConnectionWithOneLineOnStderr) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    static const std::vector<Case> cases = {
        {"unknown type", Peer::encode(0x55, 0, "x")},
        {"notice from the peer", Peer::encode(SimBoardLinkNotice, 0, "hello")},
        {"empty data", Peer::encode(SimBoardLinkData, 0, "")},
        {"data too long", Peer::encode(SimBoardLinkData, 0, std::string(SIM_BOARD_LINK_MAX_DATA + 1, 'a'))},
        {"sync of two bytes", Peer::encode(SimBoardLinkSync, 0, "\1\1")},
        {"sync value 2", Peer::encode(SimBoardLinkSync, 0, "\2")},
        {"cts value 9", Peer::encode(SimBoardLinkCts, 0, "\x09")},
    };
    static std::vector<bool> closed;
    static std::string firmware_got;
    static std::atomic<bool> done{false};
    ::testing::internal::CaptureStderr();
    run(
        [] {
            wait_for([] {
                firmware_read_available(firmware_got);
                return done.load();
            });
            firmware_read_available(firmware_got);
        },
        [](const std::string& path) {
            for (const Case& c : cases) {
                Peer peer;
                join(peer, path);
                peer.send_data(c.name);  // a good message first: it still arrives
                peer.send_raw(c.bytes);
                closed.push_back(peer.closed_by_board());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            done = true;
        });
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(closed.size(), cases.size());
    std::string expected;
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_TRUE(closed[i]) << cases[i].name;
        expected += cases[i].name;
    }
    EXPECT_EQ(firmware_got, expected);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), (long)cases.size()) << errors;
    EXPECT_THAT(errors, HasSubstr("board link: malformed message from the peer"));
}

// The socket is its owner's only, whatever the umask.
TEST(LinkSocket, TheSocketIsTheOwnersOnlyWhateverTheUmask) {
    const mode_t old = umask(0);
    const std::string path = socket_path();
    ASSERT_TRUE(sim_board_link_listen(path.c_str()));
    umask(old);
    struct stat st = {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    unlink(path.c_str());
}
