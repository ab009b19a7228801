// The remote shell's receiver of channel 4, through the firmware's link with the main controller's
// library attached in-process, the service started once and kept from input to input.
//
// Input: up to 16 frames, each {size u8 (1 to 255), bytes}; each is sent once the firmware's answers
// to the one before have come. Every byte after a frame's first is made printable (32 to 126), so that
// no keystroke runs a command or ends the shell: what is fuzzed is the message check and the session
// order, not the shell's commands.
//
// The contract checked, from the channel's description: a message is taken exactly when its size is
// its length + 1, its type is Spawn, Disconnect or Data, and only Data has a length; a taken Spawn
// opens a session (ending the one open) and is answered with the banner, ending in the prompt; a taken
// Disconnect closes the open session; nothing but keystrokes of an open session and a Spawn gives
// output. Every frame of the firmware is one well-formed Data message, no Spawn, no Disconnect. After
// the input, a Disconnect closes what is open and nothing follows it.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_firmware.h"
#include "intercom_rig.h"

extern "C" {
#include <cli/cli_registry.h>
#include <cli_intercom/cli_intercom.h>
#include <cli_pq9/cli_pq9.h>
#include <firmware_applications_pq9/zavrine_applications.h>
}

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kMaxFrames = 16;
constexpr uint32_t kQuietMs = 100;
const std::string kPrompt = "\r\n917>: ";

// The shell's output until the firmware has been quiet for a while.
std::string output() {
    std::string text;
    while (auto frame = intercom_test::controller().link().receive(IntercomChannelCli, kQuietMs)) {
        FUZZ_REQUIRE(!frame->empty(), "an empty frame");
        const uint8_t type = (*frame)[0] >> 6, length = (*frame)[0] & 0x3F;
        FUZZ_REQUIRE(frame->size() == (size_t)length + 1, "a message of length %u in %zu bytes", length,
                     frame->size());
        FUZZ_REQUIRE(type == CliIntercomMessageTypeData, "a message of type %u", type);
        text.append(frame->begin() + 1, frame->end());
    }
    return text;
}

void send(const Bytes& frame) {
    FUZZ_REQUIRE(
        intercom_test::controller().link().send(IntercomChannelCli, frame.data(), frame.size(), 10000),
        "the link did not take a frame");
}

void start() {
    static bool started = false;
    if (started) return;
    intercom_test::hal_ready();
    auto& mc = intercom_test::controller();
    mc.attach();
    intercom_test::start_link();
    FUZZ_REQUIRE(mc.link().handshake(5000), "no handshake");
    cli_on_system_start((void*)&ZAVRINE_CLI_TABLE);
    tovi_test::spawn("CliIntercomSrv", [] { cli_intercom_srv(nullptr); });
    tovi_record_open("cli_intercom");
    started = true;
}

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

void run(const std::vector<Bytes>& frames) {
    start();
    bool open = false;
    for (const Bytes& f : frames) {
        const uint8_t type = f[0] >> 6, length = f[0] & 0x3F;
        const bool taken = f.size() == (size_t)length + 1 && type != CliIntercomMessageTypeMAX &&
                           (type == CliIntercomMessageTypeData || length == 0);
        send(f);
        const std::string text = output();
        if (taken && type == CliIntercomMessageTypeSpawn) {
            FUZZ_REQUIRE(ends_with(text, kPrompt), "a Spawn answered with %zu bytes, no prompt last",
                         text.size());
            open = true;
            continue;
        }
        if (taken && type == CliIntercomMessageTypeDisconnect) open = false;
        const bool may_speak = taken && type == CliIntercomMessageTypeData && open;
        FUZZ_REQUIRE(may_speak || text.empty(), "%zu bytes of output after a %s frame 0x%02x of %zu bytes",
                     text.size(), taken ? "taken" : "refused", f[0], f.size());
    }
    // Leave the service as the next input finds it at start.
    if (open) {
        send(Bytes{0x40});
        FUZZ_REQUIRE(output().empty(), "output after the Disconnect");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Bytes> frames;
    size_t at = 0;
    while (frames.size() < kMaxFrames && at + 1 < size) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        at++;
        if (n == 0) break;
        Bytes f(data + at, data + at + n);
        for (size_t i = 1; i < f.size(); i++) f[i] = (uint8_t)(32 + f[i] % 95);
        frames.push_back(std::move(f));
        at += n;
    }
    if (frames.empty()) return 0;
    fuzz::in_firmware([&] { run(frames); });
    return 0;
}
