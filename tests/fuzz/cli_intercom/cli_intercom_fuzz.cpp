// The remote shell's receiver of channel 4, through the firmware's link with the main controller's
// library attached in-process, the service started once and kept from input to input.
//
// Input: up to 16 frames, each {size u8 (1 to 254), bytes}; each is sent once the firmware's answers
// to the one before have come. Every byte after a frame's first is made printable (32 to 126), so that
// no keystroke runs a command or ends the shell: what is fuzzed is the message check and the session
// order, not the shell's commands. A size byte 255 is no frame: it starts (or ends) a run of frames
// sent while the service's thread is held, as if busy, each made a Data message of at most 63 bytes;
// the thread goes on once the receiver has dealt with the last of them, and their answers come then.
//
// The contract checked, from the channel's description: a message is taken exactly when its size is
// its length + 1, its type is Spawn, Disconnect or Data, and only Data has a length; a taken Spawn
// opens a session (ending the one open) and is answered with the banner, ending in the prompt; a taken
// Disconnect closes the open session; nothing but keystrokes of an open session and a Spawn gives
// output. Every frame of the firmware is one well-formed Data message, no Spawn, no Disconnect. After
// the input, a Disconnect closes what is open and nothing follows it.
//
// The keystrokes are counted against what the shell really took: its line editor echoes each
// printable key while the line holds fewer than 255 characters and rings the bell (0x07) after, so
// the output of a session's Data is exactly that echo of its keystrokes. While the service is held,
// the receiver's stream takes 252 keystroke bytes and drops the rest (a Data message in part); only
// what it took reaches the shell, and the session's marks must count exactly those, so that a
// later Disconnect or Spawn forgets what it must and no more.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_firmware.h"
#include "intercom_rig.h"
#include <sim_control.h>
#include <tovi/core/kernel.h>
#include <tovi/core/thread.h>
#include <tovi_fixture.h>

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
constexpr uint8_t kHoldMarker = 0xFF;
constexpr size_t kStreamRoom = 252;  // the receiver's keystroke stream
constexpr size_t kLineMax = 255;     // the shell's line editor
constexpr uint32_t kRxWaitMs = 100;  // how long the receiver waits for room before it drops

struct Frame {
    Bytes bytes;
    bool held = false;
};

ToviThread* g_service = nullptr;
// The hold: a thread above the service (which runs here one step below the link's receiver) and
// below the receiver keeps the CPU busy in simulated time, so the receiver runs and the service does
// not.
ToviThread* g_hog = nullptr;
volatile bool g_hold = false;

void hog() {
    for (;;) {
        tovi_thread_flags_wait(1, ToviFlagWaitAny, ToviWaitForever);
        while (g_hold) sim_advance_time_ns(1000000);
    }
}
size_t g_line = 0;  // characters on the open shell's line

// The shell's answer to keystrokes it takes, its line moved along.
std::string echo(const uint8_t* keys, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; i++) {
        if (g_line < kLineMax) {
            text += (char)keys[i];
            g_line++;
        } else {
            text += '\x07';
        }
    }
    return text;
}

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
    g_service = tovi_test::spawn("CliIntercomSrv", [] { cli_intercom_srv(nullptr); }, ToviThreadPriorityLowest);
    g_hog = tovi_test::spawn("Busy", hog, ToviThreadPriorityLow);
    tovi_record_open("cli_intercom");
    started = true;
}

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Frames [from, to) with the service held: the receiver takes what its stream has room for.
void send_held(const std::vector<Frame>& frames, size_t from, size_t to, bool open) {
    g_hold = true;
    tovi_thread_flags_set(tovi_thread_get_id(g_hog), 1);
    std::string expected;
    size_t room = kStreamRoom;
    for (size_t i = from; i < to; i++) {
        const Bytes& f = frames[i].bytes;
        send(f);
        const size_t n = f.size() - 1, taken = open ? std::min(n, room) : 0;
        expected += echo(f.data() + 1, taken);
        room -= taken;
    }
    // Every frame that found the stream full waited for room before it was dropped.
    tovi_delay_ms(kRxWaitMs * (uint32_t)(to - from) + kQuietMs);
    g_hold = false;
    const std::string text = output();
    FUZZ_REQUIRE(text == expected, "%zu held frames: %zu bytes of output, the %zu keystrokes taken echo as %zu",
                 to - from, text.size(), kStreamRoom - room, expected.size());
}

void run(const std::vector<Frame>& frames) {
    start();
    bool open = false;
    for (size_t i = 0; i < frames.size(); i++) {
        if (frames[i].held) {
            size_t end = i;
            while (end < frames.size() && frames[end].held) end++;
            send_held(frames, i, end, open);
            i = end - 1;
            continue;
        }
        const Bytes& f = frames[i].bytes;
        const uint8_t type = f[0] >> 6, length = f[0] & 0x3F;
        const bool taken = f.size() == (size_t)length + 1 && type != CliIntercomMessageTypeMAX &&
                           (type == CliIntercomMessageTypeData || length == 0);
        send(f);
        const std::string text = output();
        if (taken && type == CliIntercomMessageTypeSpawn) {
            FUZZ_REQUIRE(ends_with(text, kPrompt), "a Spawn answered with %zu bytes, no prompt last",
                         text.size());
            open = true;
            g_line = 0;
            continue;
        }
        if (taken && type == CliIntercomMessageTypeDisconnect) open = false;
        const bool may_speak = taken && type == CliIntercomMessageTypeData && open;
        FUZZ_REQUIRE(may_speak || text.empty(), "%zu bytes of output after a %s frame 0x%02x of %zu bytes",
                     text.size(), taken ? "taken" : "refused", f[0], f.size());
        if (may_speak) {
            const std::string expected = echo(f.data() + 1, length);
            FUZZ_REQUIRE(text == expected, "%u keystrokes answered with %zu bytes, their echo is %zu", length,
                         text.size(), expected.size());
        }
    }
    // Leave the service as the next input finds it at start.
    if (open) {
        send(Bytes{0x40});
        FUZZ_REQUIRE(output().empty(), "output after the Disconnect");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Frame> frames;
    size_t at = 0;
    bool held = false;
    while (frames.size() < kMaxFrames && at + 1 < size) {
        if (data[at] == kHoldMarker) {
            held = !held;
            at++;
            continue;
        }
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        at++;
        if (n == 0) break;
        Frame f{Bytes(data + at, data + at + n), held};
        for (size_t i = 1; i < f.bytes.size(); i++) f.bytes[i] = (uint8_t)(32 + f.bytes[i] % 95);
        if (held) {
            if (f.bytes.size() > 1 + CLI_INTERCOM_PAYLOAD_MAX) f.bytes.resize(1 + CLI_INTERCOM_PAYLOAD_MAX);
            f.bytes[0] = cli_intercom_construct_status(CliIntercomMessageTypeData, (uint8_t)(f.bytes.size() - 1));
        }
        frames.push_back(std::move(f));
        at += n;
    }
    if (frames.empty()) return 0;
    fuzz::in_firmware([&] { run(frames); });
    return 0;
}
