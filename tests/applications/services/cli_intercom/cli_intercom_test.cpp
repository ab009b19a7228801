// The remote shell through the real link: the firmware's link service and the remote-shell service on
// the simulated board, the main controller's library attached in-process, in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intercom_rig.h"

extern "C" {
#include <cli/cli_registry.h>
#include <cli_intercom/cli_intercom.h>
#include <cli_pq9/cli_pq9.h>
#include <firmware_applications_pq9/zavrine_applications.h>
#include <intercom/intercom_sender.h>
#include <tovi/core/semaphore.h>
}

using testing::HasSubstr;
using testing::Not;

namespace {

constexpr uint8_t kChannel = 4;
const std::string kPrompt = "\r\n917>: ";

struct Message {
    uint8_t type;
    std::string payload;
};

ToviSemaphore* g_hold;

// A command that neither reads its input nor ends until the test lets it.
void hold_command(PipeSide*, ToviString*, void*) {
    tovi_semaphore_acquire(g_hold, ToviWaitForever);
}

struct Peer {
    mainctl::Link& link;

    void send(const std::string& bytes) {
        ASSERT_TRUE(link.send(kChannel, bytes.data(), bytes.size(), 10000));
    }
    void spawn() { send(std::string(1, '\x00')); }
    void disconnect() { send("\x40"); }
    // Keystrokes as Data messages of at most 63 bytes.
    void type(const std::string& keys) {
        for (size_t at = 0; at < keys.size(); at += 63) {
            const std::string part = keys.substr(at, 63);
            send(std::string(1, (char)(0x80 | part.size())) + part);
        }
    }

    // Every message until the firmware has been quiet for `quiet_ms`; each must be well formed.
    std::vector<Message> messages(uint32_t quiet_ms = 300) {
        std::vector<Message> out;
        while (auto frame = link.receive(kChannel, quiet_ms)) {
            EXPECT_FALSE(frame->empty());
            if (frame->empty()) continue;
            const uint8_t type = (*frame)[0] >> 6, length = (*frame)[0] & 0x3F;
            EXPECT_EQ(frame->size(), (size_t)length + 1u);
            EXPECT_LE(type, 2);
            out.push_back({type, std::string(frame->begin() + 1, frame->end())});
        }
        return out;
    }

    // The shell output of the Data messages that come; true in `ended` when a Disconnect came last.
    std::string output(bool* ended = nullptr, uint32_t quiet_ms = 300) {
        std::string text;
        bool disconnect = false;
        for (const Message& m : messages(quiet_ms)) {
            EXPECT_FALSE(disconnect) << "a message after the Disconnect";
            if (m.type == 2) text += m.payload;
            if (m.type == 1) disconnect = true;
            EXPECT_NE(m.type, 0);
        }
        if (ended) *ended = disconnect;
        return text;
    }
};

std::string banner() {
    const Version* v = version_get();
    return "\x1b[38;2;255;130;0m\r\n\x1b[97mWelcome to HARNELO \x1b[93m917\x1b[97m Command Line "
           "Interface!\r\n"
           "Read the manual: [insert docs link here]\r\nRun `help` or `?` to list available commands\r\n\r\n"
           "\x1b[0mFirmware version: " +
           std::string(version_get_gitbranch(v)) + " " + version_get_version(v) + " (" +
           version_get_githash(v) + (version_get_dirty_flag(v) ? "-dirty" : "") + " built on " +
           version_get_builddate(v) + ")\r\n" + kPrompt;
}

// The link, the registry of the start hook (with the test's own "hold") and the remote-shell service.
void with_remote_shell(std::function<void(Peer&)> body) {
    intercom_test::with_link([&](Intercom*, mainctl::Link& link) {
        g_hold = tovi_semaphore_alloc(8, 0);
        cli_on_system_start((void*)&ZAVRINE_CLI_TABLE);
        cli_registry_add_command((CliRegistry*)tovi_record_open("cli"), "hold", CliCommandFlagDefault,
                                 hold_command, nullptr);
        tovi_test::spawn("CliIntercomSrv", [] { cli_intercom_srv(nullptr); });
        tovi_record_open("cli_intercom");
        Peer peer{link};
        body(peer);
    });
}

TEST(CliIntercomStatus, ConstructAndParseTheOneByteHeader) {
    const struct {
        CliIntercomMessageType type;
        uint8_t length;
        uint8_t status;
    } cases[] = {
        {CliIntercomMessageTypeSpawn, 0, 0x00},
        {CliIntercomMessageTypeDisconnect, 0, 0x40},
        {CliIntercomMessageTypeData, 2, 0x82},
        {CliIntercomMessageTypeData, 63, 0xBF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli_intercom_construct_status(c.type, c.length), c.status);
        CliIntercomMessageType type;
        uint8_t length;
        cli_intercom_parse_status(c.status, &type, &length);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(length, c.length);
    }
    CliIntercomMessageType type;
    uint8_t length;
    cli_intercom_parse_status(0xC5, &type, &length);
    EXPECT_EQ(type, CliIntercomMessageTypeMAX);
    EXPECT_EQ(length, 5);
}

TEST(CliIntercom, SpawnGreetsRunsHelpAndExitEndsWithADisconnect) {
    with_remote_shell([](Peer& peer) {
        peer.spawn();
        std::vector<Message> greeting = peer.messages();
        std::string text;
        for (const Message& m : greeting) {
            EXPECT_EQ(m.type, 2);
            EXPECT_LE(m.payload.size(), 63u);
            text += m.payload;
        }
        EXPECT_GT(greeting.size(), 1u) << "the banner is longer than one message";
        EXPECT_EQ(text, banner());

        peer.type("help\r");
        text = peer.output();
        EXPECT_THAT(text, testing::StartsWith("help\r\nAvailable commands:\r\n"));
        for (const char* name :
             {"uptime", "top", "echo", "free", "free_blocks", "log", "device_info", "exit"})
            EXPECT_THAT(text, HasSubstr(name));
        EXPECT_THAT(text, testing::EndsWith(kPrompt));

        // A Data message of length 0 changes nothing.
        peer.send("\x80");
        EXPECT_EQ(peer.output(), "");

        peer.type("exit\r");
        bool ended = false;
        EXPECT_EQ(peer.output(&ended), "exit\r\n");
        EXPECT_TRUE(ended);

        peer.spawn();
        EXPECT_EQ(peer.output(), banner());
        peer.disconnect();
        EXPECT_EQ(peer.output(), "");
    });
}

TEST(CliIntercom, APeerDisconnectEndsARunningTopAndTheServiceIsIdleAgain) {
    with_remote_shell([](Peer& peer) {
        peer.spawn();
        peer.output();
        peer.type("top 20000\r");
        EXPECT_THAT(peer.output(nullptr, 500), HasSubstr("Threads: "));
        const uint64_t sent = intercom_test::ms_now();
        peer.disconnect();
        peer.spawn();
        // The new shell answers once the old one has seen its broken pipe: within the poll step,
        // not after the 20 s interval.
        EXPECT_EQ(peer.output(), banner());
        EXPECT_LT(intercom_test::ms_now() - sent, 1000u);
        EXPECT_THAT(tovi_test::log_text(), HasSubstr("ProtocolDisconnect"));
        peer.disconnect();
    });
}

TEST(CliIntercom, MessagesOutOfOrderOrFormAreDroppedWithOneLine) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* line;
    };
    const Case idle[] = {
        {"Data while idle",
         "\x83"
         "ls\r",
         "Data dropped: no shell is open"},
        {"Disconnect while idle", "\x40", "Disconnect dropped: no shell is open"},
        {"size not length + 1",
         std::string("\x83"
                     "ab"),
         "Data dropped: its size is not its length + 1"},
        {"Spawn with a length",
         std::string("\x01"
                     "x",
                     2),
         "Spawn dropped: it has a length"},
        {"type 3", std::string("\xC0", 1), "type 3 dropped: it is no message"},
    };
    with_remote_shell([&](Peer& peer) {
        for (const Case& c : idle) {
            const size_t before = tovi_test::log_text().size();
            peer.send(c.bytes);
            EXPECT_EQ(peer.output(), "") << c.what;
            const std::string log = tovi_test::log_text().substr(before);
            EXPECT_EQ(intercom_test::count(log, "[D][CliIntercom] \x1b[0m"), 1u) << c.what << log;
            EXPECT_THAT(log, HasSubstr(c.line)) << c.what;
        }
        // More keystrokes than the stream holds, with no shell: the link keeps serving.
        peer.type(std::string(400, 'k'));
        peer.spawn();
        EXPECT_EQ(peer.output(), banner());
        peer.type("echo still here\r");
        EXPECT_EQ(peer.output(), "echo still here\r\nstill here\r\n" + kPrompt);
        peer.disconnect();
        peer.output();
    });
}

// The channel has one session: a Spawn while a shell is open means the main controller lost its own
// (it restarted, or its Disconnect never reached the line). The open shell ends as at a Disconnect,
// the command running in it with it, and the new shell opens with its banner.
TEST(CliIntercom, ASpawnWhileAShellIsOpenEndsItAndOpensANewOne) {
    with_remote_shell([](Peer& peer) {
        peer.spawn();
        EXPECT_EQ(peer.output(), banner());
        peer.type("echo first\r");
        EXPECT_EQ(peer.output(), "echo first\r\nfirst\r\n" + kPrompt);
        peer.type("hold\r");
        peer.output();
        size_t before = tovi_test::log_text().size();
        peer.spawn();
        // The held command keeps the old shell's join waiting until it ends.
        tovi_delay_ms(50);
        tovi_semaphore_release(g_hold);
        EXPECT_EQ(peer.output(), banner());
        std::string log = tovi_test::log_text().substr(before);
        EXPECT_THAT(log, Not(HasSubstr("Spawn dropped")));
        const size_t disconnect = log.find("ProtocolDisconnect"), spawn = log.find("ProtocolSpawn");
        ASSERT_NE(disconnect, std::string::npos) << log;
        EXPECT_LT(disconnect, spawn) << log;

        // The main controller restarts, its session forgotten, and spawns again: a new shell.
        peer.link.restart();
        ASSERT_TRUE(peer.link.handshake(5000));
        before = tovi_test::log_text().size();
        peer.spawn();
        EXPECT_EQ(peer.output(), banner());
        EXPECT_THAT(tovi_test::log_text().substr(before), Not(HasSubstr("Spawn dropped")));
        peer.type("echo second\r");
        EXPECT_EQ(peer.output(), "echo second\r\nsecond\r\n" + kPrompt);
        peer.disconnect();
        peer.output();
    });
}

TEST(CliIntercom, AFifthSpawnOrDisconnectWhileFourWaitIsDropped) {
    with_remote_shell([](Peer& peer) {
        peer.spawn();
        peer.output();
        peer.type("hold\r");
        peer.output();
        // The service waits in the join of the held shell while five more events come.
        peer.disconnect();
        const size_t before = tovi_test::log_text().size();
        for (int i = 0; i < 2; i++) {
            peer.spawn();
            peer.disconnect();
        }
        peer.spawn();
        tovi_delay_ms(50);
        EXPECT_THAT(tovi_test::log_text().substr(before), HasSubstr("Spawn dropped: the queue is full"));
        tovi_semaphore_release(g_hold);
        // Two shells came and went; the dropped Spawn left the service idle.
        peer.output();
        peer.spawn();
        EXPECT_EQ(peer.output(), banner());
        peer.disconnect();
        peer.output();
    });
}

TEST(CliIntercom, AFullPipeNeitherSpinsTheServiceNorLeaksKeystrokesIntoTheNextShell) {
    with_remote_shell([](Peer& peer) {
        peer.spawn();
        peer.output();
        peer.type("hold\r");
        peer.output();
        // The shell does not read while "hold" runs: the pipe (1024) and then the stream (252) fill.
        peer.type(std::string(1024 + 252, 'x'));
        // With the service at 16 spinning, a thread below it would never run.
        bool ran = false;
        ToviThread* low = tovi_test::spawn(
            "Low", [&ran] { ran = true; }, ToviThreadPriorityLow);
        tovi_delay_ms(200);
        EXPECT_TRUE(ran);
        peer.disconnect();
        tovi_delay_ms(10);
        tovi_semaphore_release(g_hold);
        tovi_thread_join(low);
        tovi_thread_free(low);
        // The receiver gives up on each keystroke message that found the stream full, one after another.
        peer.output(nullptr, 3000);
        peer.spawn();
        EXPECT_EQ(peer.output(nullptr, 3000), banner());
        peer.type("\r");
        EXPECT_EQ(peer.output(), kPrompt);  // an empty line: no old keystroke came with it
        peer.disconnect();
        peer.output();
    });
}

// The main controller holds its flow control past the link's watchdog while the shell prints: what
// cannot go out is lost with one line for the outage, as every service's messages are, and the shell
// answers again once the link is back.
TEST(CliIntercom, OutputForAStalledMainControllerIsLostWithOneLineAndTheShellAnswersAfterTheResync) {
    with_remote_shell([](Peer& peer) {
        const char* const kLost = "Output for the main controller lost";
        peer.spawn();
        peer.output();
        peer.link.set_cts(false);
        peer.type("help\r");
        tovi_delay_ms(3 * INTERCOM_SENDER_WAIT_MS + 500);
        EXPECT_EQ(intercom_test::count(tovi_test::log_text(), kLost), 1u) << tovi_test::log_text();
        peer.link.set_cts(true);
        ASSERT_TRUE(peer.link.handshake(3000));
        peer.output(nullptr, 3 * INTERCOM_SENDER_WAIT_MS);  // what is left of the listing
        peer.type("echo back\r");
        EXPECT_THAT(peer.output(), HasSubstr("echo back\r\nback"));
        EXPECT_EQ(intercom_test::count(tovi_test::log_text(), kLost), 1u) << tovi_test::log_text();
        peer.disconnect();
        peer.output();
    });
}

}  // namespace
