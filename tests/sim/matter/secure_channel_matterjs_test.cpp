// The PASE responder against matter.js's own commissioner (tools/matterjs/pase_client.mjs) over a
// UDP socket on the loopback: the device's passcode establishes a session whose encrypted answer
// matter.js reads; a wrong passcode is reported as a failure by matter.js and the device stays
// commissionable. Skipped, with the reason, without node 20.19 or the pinned packages.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <platform/KVX/KvxProviders.h>

#include "KvxIdentitySettings.h"
#include "command_output.h"
#include "fake_system_layer.h"
#include "matterjs_check.h"
#include "secure_channel/PaseResponder.h"
#include "tovi_fixture.h"
#include <tovi_hal/tovi_hal_random.h>

using namespace chip;
using namespace chip::SecureChannel;

namespace {

std::string run(const std::string& cmd) {
    return test_command::run_command(cmd).text;
}

// An empty string means the test can run.
std::string skip_reason() {
    return matterjs_skip_reason(run("node --version 2>/dev/null"), "@matter/protocol");
}

// The device end of the exchange: a UDP socket, the responder and its timers, all driven from the
// loop in Pair. The responder is given this object's address as callback context, so a Device must
// not move while in use.
struct Device {
    int fd = -1;
    uint16_t port = 0;
    // Its timers run on the wall clock, polled by the loop below.
    matter_test::FakeSystemLayer layer{matter_test::FakeSystemLayer::WallClock()};
    PaseResponder responder;
    int established = 0;
    int failed = 0;

    static CHIP_ERROR Send(void* ctx, const PeerAddress& peer, const uint8_t* data, size_t length) {
        auto* self = static_cast<Device*>(ctx);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        // PeerAddress holds the port in host order. It is converted here and back again where a
        // datagram is received.
        to.sin6_port = htons(peer.port);
        memcpy(&to.sin6_addr, peer.address.Addr, 16);
        sendto(self->fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return CHIP_NO_ERROR;
    }

    Device() {
        fd = socket(AF_INET6, SOCK_DGRAM, 0);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        // The port is left at 0 so that the system picks a free one, and getsockname then reads
        // back which it was. Test processes running side by side therefore do not collide.
        any.sin6_addr = in6addr_loopback;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        socklen_t len = sizeof any;
        getsockname(fd, reinterpret_cast<sockaddr*>(&any), &len);
        port = ntohs(any.sin6_port);
        EXPECT_EQ(
            responder.Init(layer, *DeviceLayer::KVX::GetCommissionableDataProvider(), &Device::Send, this),
            CHIP_NO_ERROR);
        responder.SetEventHandler(
            [](void* ctx, PaseResponder::Event e) {
                auto* self = static_cast<Device*>(ctx);
                if (e == PaseResponder::Event::SessionEstablished) self->established++;
                if (e == PaseResponder::Event::AttemptFailed) self->failed++;
            },
            this);
        // Opened once and not again between calls to Pair, so a second pairing works only if a
        // failed attempt leaves the window open.
        responder.SetCommissioningWindowOpen(true);
    }
    ~Device() {
        // Send writes to the socket, so the responder is shut down before the descriptor is
        // closed.
        responder.Shutdown();
        close(fd);
    }

    // Runs matter.js's client against the device until it exits; its standard output.
    std::string Pair(uint32_t passcode) {
        // Node resolves a module's package imports from the directory the script lies in, so the
        // client is copied into the matter.js directory. The process id in the name keeps parallel
        // test processes from overwriting or removing each other's copy.
        std::string script =
            std::string(TOVI_MATTERJS_DIR) + "/pase_client." + std::to_string(getpid()) + ".mjs";
        run("cp " TOVI_MATTERJS_CLIENT " " + script);
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // Only standard output goes into the pipe; error output stays on the test's own.
            dup2(out[1], 1);
            close(out[0]);
            std::string p = std::to_string(port), code = std::to_string(passcode);
            execlp("node", "node", script.c_str(), "::1", p.c_str(), code.c_str(),
                   static_cast<char*>(nullptr));
            // Reached only when node could not be started. _exit leaves without running the exit
            // handlers or flushing the buffers inherited from the test process; the parent then
            // reads end of file and returns an empty text.
            _exit(127);
        }
        // The parent has to give up its write end. While any copy is open, the read never reports
        // end of file and the loop below would not finish.
        close(out[1]);
        std::string text;
        bool open = true;
        while (open) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {out[0], POLLIN, 0}};
            // The 10 ms limit lets the loop reach RunDue even when neither the socket nor the pipe
            // has anything, so the responder's timers run during silence.
            poll(fds, 2, 10);
            if (fds[0].revents & POLLIN) {
                uint8_t buf[1500];
                sockaddr_in6 from{};
                socklen_t len = sizeof from;
                ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n > 0) {
                    PeerAddress peer{};
                    memcpy(peer.address.Addr, &from.sin6_addr, 16);
                    peer.port = ntohs(from.sin6_port);
                    responder.OnMessageReceived(peer, ByteSpan(buf, static_cast<size_t>(n)));
                }
            }
            // When the client exits, the pipe may report a hang-up without readable data. Reading
            // on that too drains what is left in pieces of up to 512 bytes, until a result of 0
            // ends the loop.
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                char buf[512];
                ssize_t n = read(out[0], buf, sizeof buf);
                if (n <= 0)
                    open = false;
                else
                    text.append(buf, static_cast<size_t>(n));
            }
            layer.RunDue();
        }
        close(out[0]);
        int status = 0;
        // Collects the child so that no zombie stays behind. The outcome is judged from the
        // printed text, not from the exit status.
        waitpid(pid, &status, 0);
        remove(script.c_str());
        return text;
    }
};

class MatterJsPase : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string reason = skip_reason();
        // The skip returns from SetUp, so neither the line after it nor the test body runs.
        if (!reason.empty()) GTEST_SKIP() << reason;
        tovi_hal_random_init();
    }
};

TEST_F(MatterJsPase, TheDevicesPasscodePairsAndAWrongOneIsRefused) {
    tovi_test::run_in_thread([] {
        Device device;
        // The wrong passcode goes first, on the same Device, so the pairing that follows shows
        // that a refusal does not lock the device.
        std::string refused = device.Pair(KVX_SETUP_PASSCODE + 1);
        EXPECT_NE(refused.find("\"paired\":false"), std::string::npos) << refused;
        // matter.js finds the device's confirmation wrong for its passcode.
        EXPECT_NE(refused.find("key confirmation"), std::string::npos) << refused;
        EXPECT_EQ(device.established, 0);
        EXPECT_FALSE(device.responder.HasSession());
        EXPECT_FALSE(device.responder.IsPairing()) << "the device stays commissionable";

        std::string paired = device.Pair(KVX_SETUP_PASSCODE);
        EXPECT_NE(paired.find("\"paired\":true"), std::string::npos) << paired;
        // The answer matter.js decrypted: an Unsupported StatusReport of the secure channel.
        EXPECT_NE(paired.find("\"opcode\":64,\"general\":5,\"protocol\":0,\"status\":65535"),
                  std::string::npos)
            << paired;
        // The count runs on over both attempts, so 1 means that the refused one added nothing and
        // the second established a session exactly once.
        EXPECT_EQ(device.established, 1);
    });
}

}  // namespace
