// The board-control requests in process: the registry and its answers, and the board's buttons,
// mode switch, encoder and light as a person works them, seen on the pads, the QEI counter and the
// PWM model.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <FreeRTOS.h>
#include <chip_regs.h>
#include <sim_control.h>
#include <sim_core.h>
#include <task.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit_mcpwm.h"
#include "board_request.h"
#include "sim_board_control.h"
#include "sim_chip.h"

namespace {

constexpr uint64_t kMs = 1000000;

using test_board::request;

bool high(SimChipGpioGroup group, unsigned pin) {
    return sim_chip_gpio_level(group, pin);
}

// The chip as the firmware leaves it: GPIO clocks on, the input pins pulled up, the encoder's
// phases routed to the QEI with its clock on.
void chip_as_configured() {
    sim_chip_clock_reset();
    sim_chip_gpio_reset();
    sim_chip_qei_reset();
    sim_chip_mcpwm_reset();
    reg_write32(SIM_CHIP_CLK_ENABLE_SET_REG3, 1u << 16);                        // EGPIO_CLK
    reg_write32(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 1u << 14);                      // UlpEGPIO_CLK_EN
    reg_write32(SIM_CHIP_CLK_ENABLE_SET_REG2, (1u << 17) | (1u << 18));         // QEI_PCLK, MCPWM_PCLK
    for (unsigned pin : {50u, 51u}) reg_write32(0x46004000u + 4 * pin, 0x50u);  // Hp pads: pull-up
    reg_write32(0x2404A000u, 0x4000u);                                          // Ulp 4-7: pull-up
    reg_write32(0x2404A004u, 0x40u);                                            // Ulp 8-11: pull-up
    for (unsigned pad : {9u, 10u}) reg_write32(0x2404C000u + 16 * pad, (6u << 2) | 1u);
    for (unsigned pin : {73u, 74u}) reg_write32(0x46130000u + 16 * pin, (3u << 2) | 1u);
    reg_write32(SIM_CHIP_QEI_BASE + 0x0C, 1);  // one count per detent
    sim_board_inputs_attach();
}

void in_task(std::function<void()> body) {
    sim_run_in_task([&] {
        chip_as_configured();
        body();
    });
}

struct Switch {
    const char* name;
    SimChipGpioGroup group;
    unsigned pin;
};
const Switch kPositions[] = {{"vexa", SimChipGpioHp, 50},
                             {"status", SimChipGpioUlp, 7},
                             {"off", SimChipGpioUulp, 0},
                             {"apps", SimChipGpioUlp, 6},
                             {"settings", SimChipGpioHp, 51}};

// Which positions' pins are low, by name.
std::string closed_positions() {
    std::string closed;
    for (const Switch& s : kPositions) {
        if (!high(s.group, s.pin)) closed += std::string(closed.empty() ? "" : " ") + s.name;
    }
    return closed;
}

int registered_calls;
int counting_group(int argc, char** argv, SimBoardControlReply* reply) {
    registered_calls++;
    if (argc > 1 && std::string(argv[1]) == "fail")
        return sim_board_control_fail(reply, "no %s\nhere", argv[0]);
    if (argc > 1 && std::string(argv[1]) == "quiet") return 1;
    for (int i = 0; i < argc; i++) sim_board_control_reply(reply, "word %d %s", i, argv[i]);
    return 0;
}

// A board-control client on its own host thread's side of the socket.
int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, (sockaddr*)&address, sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `line` and reads up to the answer's last line ("ok", "error: ...", "usage: ...") or the
// connection's end.
std::string ask(int fd, const std::string& line) {
    if (!line.empty()) ::send(fd, (line + "\n").data(), line.size() + 1, MSG_NOSIGNAL);
    std::string answer;
    char c;
    std::string last;
    while (::read(fd, &c, 1) == 1) {
        answer += c;
        if (c != '\n') {
            last += c;
            continue;
        }
        if (last == "ok" || last.rfind("error: ", 0) == 0 || last.rfind("usage: ", 0) == 0) break;
        last.clear();
    }
    return answer;
}

// Runs `peer` on a host thread while the firmware's side idles in real time (the requests run on
// the CPU), for at most 20 s.
void with_peer(const std::string& path, std::function<void()> peer) {
    ASSERT_TRUE(sim_board_control_listen(path.c_str()));
    sim_set_time_mode(SIM_TIME_REAL);
    sim_run_in_task([&] {
        std::atomic<bool> done{false};
        std::thread thread([&] {
            peer();
            done = true;
        });
        const uint64_t end = sim_time_now_ns() + 20000000000ull;
        while (!done && sim_time_now_ns() < end) vTaskDelay(1);
        thread.join();
    });
    unlink(path.c_str());
}

std::string socket_path() {
    return ::testing::TempDir() + "control_test_" + std::to_string(getpid()) + ".sock";
}

}  // namespace

TEST(BoardControl, RequestsReachTheirGroupAndEndInOkOrError) {
    sim_board_control_register("probe", "probe [WORD]...  echoes its words", counting_group);
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"probe a  b\t", "word 0 probe\nword 1 a\nword 2 b\nok\n"},
        {"probe fail", "error: no probe here\n"},
        {"probe quiet", "error: failed\n"},
        {"nothing", "usage: unknown request 'nothing' (try help)\n"},
        {"   ", "usage: empty request (try help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(request(c.line), c.answer);
    }
    EXPECT_EQ(registered_calls, 3);
    const std::string help = request("help");
    EXPECT_NE(help.find("probe [WORD]...  echoes its words\n"), std::string::npos);
    EXPECT_EQ(help.substr(help.size() - 3), "ok\n");
}

TEST(BoardControl, ButtonIsLowWhilePressedAndAHeldPressReleasesItself) {
    in_task([] {
        EXPECT_EQ(request("button press ok 30"), "ok\n");
        EXPECT_FALSE(high(SimChipGpioUulp, 1));
        EXPECT_TRUE(high(SimChipGpioUulp, 3));
        EXPECT_EQ(request("button"), "ok pressed\nback released\nstart released\nok\n");
        sim_advance_time_ns(29 * kMs);
        EXPECT_FALSE(high(SimChipGpioUulp, 1));
        sim_advance_time_ns(2 * kMs);
        EXPECT_TRUE(high(SimChipGpioUulp, 1));

        EXPECT_EQ(request("button press START"), "ok\n");
        sim_advance_time_ns(1000 * kMs);
        EXPECT_FALSE(high(SimChipGpioUulp, 2));  // held until released
        EXPECT_EQ(request("button release start"), "ok\n");
        EXPECT_TRUE(high(SimChipGpioUulp, 2));

        // A press that replaces a timed one keeps the button down.
        request("button press back 10");
        request("button press back");
        sim_advance_time_ns(20 * kMs);
        EXPECT_FALSE(high(SimChipGpioUulp, 3));

        EXPECT_EQ(request("button press menu"), "usage: no button 'menu' (ok, back, start)\n");
        EXPECT_EQ(request("button press ok soon"), "usage: 'soon' is not a duration in milliseconds\n");
    });
}

TEST(BoardControl, SwitchStandsInOnePositionAndBouncesOnlyWhenAsked) {
    in_task([] {
        EXPECT_EQ(closed_positions(), "off");
        EXPECT_EQ(request("switch apps"), "ok\n");
        EXPECT_EQ(closed_positions(), "apps");
        EXPECT_EQ(request("switch"), "switch apps\nok\n");

        // Watch the Status pin's level every 0.25 ms while the switch turns there with 3 ms of bounce.
        EXPECT_EQ(request("switch status bounce 3"), "ok\n");
        std::vector<bool> levels;
        for (int i = 0; i < 20; i++) {
            levels.push_back(high(SimChipGpioUlp, 7));
            sim_advance_time_ns(kMs / 4);
        }
        int changes = 0;
        for (size_t i = 1; i < levels.size(); i++) changes += levels[i] != levels[i - 1];
        EXPECT_GE(changes, 4);
        EXPECT_EQ(closed_positions(), "status");  // settled closed
        sim_advance_time_ns(10 * kMs);
        EXPECT_EQ(closed_positions(), "status");

        EXPECT_EQ(request("switch sideways"),
                  "usage: no position 'sideways' (vexa, status, off, apps, settings)\n");
        EXPECT_EQ(request("switch off bounce"), "usage: switch [POSITION [bounce MS]]\n");
    });
}

TEST(BoardControl, EncoderTurnsMoveTheQeiCounterByOneCountPerDetent) {
    in_task([] {
        EXPECT_EQ(request("encoder turn 3"), "ok\n");
        EXPECT_EQ(request("encoder turn -5 2"), "ok\n");  // after the first turn
        sim_advance_time_ns(12 * kMs);
        EXPECT_EQ(sim_chip_qei_position(), 2u);  // the first turn is still going
        sim_advance_time_ns(20 * kMs);
        EXPECT_EQ(sim_chip_qei_position(), 0xFFFEu);
        EXPECT_EQ(sim_chip_qei_counts(), 8u);
        EXPECT_EQ(request("encoder turn"), "usage: encoder turn N [MS]  (N from -1000 to 1000)\n");
    });
}

TEST(BoardControl, LightShowsTheDutiesOfTheChannelsThatDriveTheirPins) {
    in_task([] {
        EXPECT_EQ(request("light"), "light off\nred off\ngreen off\nblue off\nok\n");
        for (unsigned ch : {0u, 2u, 3u}) {
            mcpwm_set_time_period(MCPWM, (uint8_t)ch, 60000, 0);
            mcpwm_start(MCPWM, (uint8_t)ch);
        }
        reg_write32(SIM_CHIP_MCPWM_BASE + 0x58, 3750);        // 0x10
        reg_write32(SIM_CHIP_MCPWM_BASE + 0x58 + 8, 7500);    // 0x20
        reg_write32(SIM_CHIP_MCPWM_BASE + 0x58 + 12, 59765);  // 0xFF
        // Pins not routed yet: dark.
        EXPECT_EQ(request("light"), "light off\nred off\ngreen off\nblue off\nok\n");
        for (unsigned pin : {7u, 11u, 15u}) reg_write32(0x46130000u + 16 * pin, 10u << 2);  // PWM, output
        EXPECT_EQ(request("light"), "light 1020FF\nred 3750/60000\ngreen 7500/60000\nblue 59765/60000\nok\n");
        mcpwm_counter_reset(MCPWM, 2);
        EXPECT_EQ(request("light"), "light 1000FF\nred 3750/60000\ngreen off\nblue 59765/60000\nok\n");
    });
}

// An answer line longer than the formatter's first buffer comes whole (it is formatted again from
// the request's own words).
TEST(BoardControl, AnswerLinesOfAnyLengthComeWhole) {
    sim_board_control_register("long", "long WORD  echoes it", counting_group);
    for (size_t n : {400u, 499u, 500u, 501u, 600u, 5000u}) {
        SCOPED_TRACE(n);
        const std::string word(n, 'w');
        EXPECT_EQ(request(("long " + word).c_str()), "word 0 long\nword 1 " + word + "\nok\n");
    }
}

// The socket's request lines, sent at once: a line holding a 0 byte is refused and the next one
// runs; a line longer than 4096 bytes is refused also when its end arrives with it, and the
// connection ends there.
TEST(BoardControl, TheSocketRefusesLinesWithAZeroByteOrPastTheLimit) {
    sim_board_control_register("count", "count [WORD]...  echoes its words", counting_group);
    const struct {
        std::string sent;
        std::string answer;
        int runs;
    } cases[] = {
        {std::string("count a\0b\ncount c\n", 18),
         "usage: request line holds a 0 byte\nword 0 count\nword 1 c\nok\n", 1},
        {"count " + std::string(4090, 'x') + "\ncount d\n",
         "word 0 count\nword 1 " + std::string(4090, 'x') + "\nok\nword 0 count\nword 1 d\nok\n", 2},
        {"count " + std::string(4091, 'x') + "\ncount d\n", "error: request line too long\n", 0},
    };
    const std::string path = ::testing::TempDir() + "control_test_" + std::to_string(getpid()) + ".sock";
    ASSERT_TRUE(sim_board_control_listen(path.c_str()));
    sim_set_time_mode(SIM_TIME_REAL);
    sim_run_in_task([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.sent.substr(0, 12));
            registered_calls = 0;
            std::atomic<bool> done{false};
            std::string answer;
            std::thread peer([&] {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address = {};
                address.sun_family = AF_UNIX;
                std::strcpy(address.sun_path, path.c_str());
                if (::connect(fd, (sockaddr*)&address, sizeof address) == 0) {
                    ::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
                    ::shutdown(fd, SHUT_WR);
                    char buffer[4096];
                    ssize_t n;
                    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, (size_t)n);
                }
                ::close(fd);
                done = true;
            });
            const uint64_t end = sim_time_now_ns() + 20000000000ull;
            while (!done && sim_time_now_ns() < end) vTaskDelay(1);
            peer.join();
            EXPECT_EQ(answer, c.answer);
            EXPECT_EQ(registered_calls, c.runs);
        }
    });
    unlink(path.c_str());
}

// Sixteen connections are served at once; one more gets one line and is closed, and once one of the
// sixteen has gone a new one is served again.
TEST(BoardControl, TheSocketServesABoundedNumberOfConnectionsAtOnce) {
    sim_board_control_register("count", "count [WORD]...  echoes its words", counting_group);
    const std::string path = socket_path();
    std::vector<std::string> answers;
    std::string refused, served_again;
    with_peer(path, [&] {
        std::vector<int> open;
        for (int i = 0; i < 16; i++) {
            open.push_back(connect_to(path));
            answers.push_back(ask(open.back(), "count " + std::to_string(i)));
        }
        const int extra = connect_to(path);
        refused = ask(extra, "count x");
        char c;
        // Closed (reset, as the request it sent was never read).
        EXPECT_LE(::read(extra, &c, 1), 0) << "the refused connection is closed";
        ::close(extra);
        ::close(open.front());
        // The closed one's slot is free once its thread has seen the end.
        for (int attempt = 0; attempt < 200; attempt++) {
            const int fd = connect_to(path);
            served_again = ask(fd, "count again");
            ::close(fd);
            if (served_again.rfind("word", 0) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (size_t i = 1; i < open.size(); i++) ::close(open[i]);
    });
    ASSERT_EQ(answers.size(), 16u);
    for (int i = 0; i < 16; i++) EXPECT_EQ(answers[i], "word 0 count\nword 1 " + std::to_string(i) + "\nok\n");
    EXPECT_EQ(refused, "error: the board serves 16 connections at once; try again when one has closed\n");
    EXPECT_EQ(served_again, "word 0 count\nword 1 again\nok\n");
}

// A process out of file descriptors keeps its board-control socket: the accept that failed is tried
// again, and the waiting connection is served once descriptors are free.
TEST(BoardControl, TheSocketServesAgainAfterTheProcessRanOutOfDescriptors) {
    sim_board_control_register("count", "count [WORD]...  echoes its words", counting_group);
    const std::string path = socket_path();
    std::string answer;
    bool ran_out = false;
    with_peer(path, [&] {
        rlimit before = {};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
        // A few descriptors above those in use now.
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(probe);
        rlimit low = before;
        low.rlim_cur = (rlim_t)probe + 6;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> held;
        for (int fd; (fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) >= 0;) held.push_back(fd);
        ran_out = errno == EMFILE;
        // One free descriptor, for a connection the board cannot accept.
        ::close(held.back());
        held.pop_back();
        const int waiting = connect_to(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its accept fails meanwhile
        for (int fd : held) ::close(fd);
        setrlimit(RLIMIT_NOFILE, &before);
        if (waiting >= 0) answer = ask(waiting, "count back");
        ::close(waiting);
    });
    EXPECT_TRUE(ran_out);
    EXPECT_EQ(answer, "word 0 count\nword 1 back\nok\n");
}

// The socket is its owner's only, whatever the umask.
TEST(BoardControl, TheSocketIsTheOwnersOnlyWhateverTheUmask) {
    const mode_t old = umask(0);
    const std::string path = socket_path();
    ASSERT_TRUE(sim_board_control_listen(path.c_str()));
    umask(old);
    struct stat st = {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    unlink(path.c_str());
}
