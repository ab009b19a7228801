// The link socket in real time under a main controller that only pushes: full frames one way, to a
// channel with no receiver in the firmware (each frame checked, then dropped). The board once
// stopped reading the socket for good after about 110 frames; every frame must now go through,
// intact, in about the line's time (3 000 frames take 2.7 s at 11.25 Mbaud; the bound is far above
// what a loaded machine needs and below what a stall takes).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "child_process.h"
#include "socket_link.h"

namespace {

using system_test::Child;

constexpr uint8_t kDebugChannel = 15;  // no receiver and no sender in the firmware
constexpr int kFrames = 3000;
// A stall is a frame the link does not take for this long. The whole push has no bound of its own:
// under the sanitizers on a busy machine the simulation runs well below the line's rate.
constexpr uint32_t kStallMs = 10000;

TEST(LinkSocket, AOneWayPushOfFullFramesNeverStalls) {
    char folder[] = "/tmp/link_stall_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    Child firmware(FIRMWARE_EXECUTABLE,
                   {"--link", dir + "/link.sock", "--control", dir + "/control.sock", "--flash-dir", dir});
    ASSERT_TRUE(firmware.wait_for_output("Initial sync failed", 60)) << firmware.out_text;

    mainctl::SocketLink socket;
    std::string error;
    ASSERT_TRUE(socket.connect(dir + "/link.sock", &error)) << error;
    ASSERT_TRUE(socket.link().handshake(5000));
    std::string payload(1019, '\0');
    for (size_t i = 0; i < payload.size(); i++) payload[i] = (char)(i * 7 + 3);

    int sent = 0;
    for (; sent < kFrames; sent++) {
        if (!socket.link().send(kDebugChannel, payload.data(), payload.size(), kStallMs)) break;
    }
    EXPECT_EQ(sent, kFrames) << "the link stopped taking frames for " << kStallMs << " ms";
    EXPECT_TRUE(socket.drain(10000));
    // Every frame reached the firmware intact: no frame failed its check.
    usleep(500000);
    firmware.pump();
    EXPECT_EQ(firmware.out_text.find("check: 0x"), std::string::npos) << firmware.out_text;
    EXPECT_EQ(firmware.out_text.find("Intercom error"), std::string::npos) << firmware.out_text;
    EXPECT_EQ(socket.link().stats().bad_frames, 0u);
    socket.close();
    firmware.pump();
    system(("rm -rf " + dir).c_str());
}

}  // namespace
