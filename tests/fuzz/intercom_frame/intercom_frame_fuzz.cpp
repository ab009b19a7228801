// The link's receive path on the firmware side: raw frames from the main controller's library,
// attached in-process, to the link service with a receiver on every channel slot, started once and
// kept from input to input.
//
// Input: up to 3 frames of 1024 bytes (the last one padded with zeros), each sent raw and followed by
// a whole frame on channel 1 that marks where it ends.
//
// The contract checked, against the frame's definition (fuzz::frame_whole_model: a size of at most
// 1019 bytes and the CRC-16 of channel, size and data): a whole frame moves frames_received by one
// and frames_dropped not at all, and reaches the receiver of its channel (none beyond the 16 slots)
// with exactly its `size` data bytes, once, and no other receiver; a frame that is not whole moves
// frames_dropped by one and frames_received not at all, and reaches no receiver; the marker after it
// arrives in every case (the link goes on). A run of broken frames is reported once on the link's
// error channel, and a whole frame ends the run: every broken frame here follows a whole one (the
// marker, or the handshake), so each is reported exactly once and a whole one never.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <tovi/core/kernel.h>
#include <tovi/core/pubsub.h>

#include "fuzz_check.h"
#include "fuzz_firmware.h"
#include "intercom_i.h"
#include "intercom_rig.h"

namespace {

constexpr size_t kMaxFrames = 3;
Intercom* g_link = nullptr;
unsigned g_reports = 0;  // errors published on the link's channel

void on_error(const void* message, void*) {
    FUZZ_REQUIRE(static_cast<const IntercomEvent*>(message)->type == IntercomEventTypeError, "an event of type %u",
                 (unsigned)static_cast<const IntercomEvent*>(message)->type);
    g_reports++;
}

void start() {
    if (g_link) return;
    intercom_test::hal_ready();
    auto& mc = intercom_test::controller();
    mc.attach();
    Intercom* link = intercom_test::start_link();
    FUZZ_REQUIRE(mc.link().handshake(5000), "no handshake");
    for (uintptr_t c = 0; c < IntercomChannelMax; c++)
        intercom_set_rx_callback(link, (IntercomChannel)c, intercom_test::record_receiver, (void*)c);
    tovi_pubsub_subscribe(intercom_get_pubsub(link), on_error, nullptr);
    g_link = link;
}

bool is_marker(const intercom_test::Seen& s, const std::string& marker) {
    return s.channel == IntercomChannelWifi && s.data == marker;
}

void send(const uint8_t* raw, unsigned n) {
    auto& seen = intercom_test::seen();
    seen.clear();
    const IntercomStats before = *intercom_get_stats(g_link);
    const unsigned reports = g_reports;
    auto& mc = intercom_test::controller().link();
    mc.send_raw(raw, INTERCOM_FRAME_SIZE);
    const std::string marker = "end of frame " + std::to_string(n);
    FUZZ_REQUIRE(mc.send(IntercomChannelWifi, marker.data(), marker.size(), 1000),
                 "the link did not take the marker");
    for (int waited = 0; waited < 2000 && (seen.empty() || !is_marker(seen.back(), marker)); waited += 5)
        tovi_delay_ms(5);
    FUZZ_REQUIRE(!seen.empty() && is_marker(seen.back(), marker), "the marker after frame %u did not come",
                 n);
    const IntercomStats after = *intercom_get_stats(g_link);

    const bool whole = fuzz::frame_whole_model(raw);
    const uint8_t channel = raw[0];
    const size_t size = fuzz::le16(raw + 1);
    // The marker itself is one whole frame.
    FUZZ_REQUIRE(after.frames_received - before.frames_received == (whole ? 2u : 1u) &&
                     after.frames_dropped - before.frames_dropped == (whole ? 0u : 1u),
                 "a %s frame moved frames_received by %lu and frames_dropped by %lu",
                 whole ? "whole" : "broken", (unsigned long)(after.frames_received - before.frames_received),
                 (unsigned long)(after.frames_dropped - before.frames_dropped));
    fuzz::note_u64(after.frames_received - before.frames_received);
    fuzz::note_u64(after.frames_dropped - before.frames_dropped);
    for (const auto& s : seen) {
        fuzz::note_u64(s.channel);
        fuzz::note(s.data);
    }
    FUZZ_REQUIRE(g_reports - reports == (whole ? 0u : 1u), "a %s frame after a whole one made %u error reports",
                 whole ? "whole" : "broken", g_reports - reports);
    const size_t delivered = seen.size() - 1;
    if (!whole || channel >= IntercomChannelMax) {
        FUZZ_REQUIRE(delivered == 0, "a %s frame on channel %u reached channel %u",
                     whole ? "whole" : "broken", channel, seen[0].channel);
        return;
    }
    FUZZ_REQUIRE(delivered == 1, "a whole frame on channel %u reached %zu receivers", channel, delivered);
    FUZZ_REQUIRE(seen[0].channel == channel, "a frame on channel %u reached channel %u", channel,
                 seen[0].channel);
    FUZZ_REQUIRE(seen[0].data.size() == size && memcmp(seen[0].data.data(), raw + 3, size) == 0,
                 "a frame of %zu bytes reached its receiver as %zu other bytes", size, seen[0].data.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at < size && frames.size() < kMaxFrames; at += INTERCOM_FRAME_SIZE) {
        std::vector<uint8_t> raw(INTERCOM_FRAME_SIZE, 0);
        memcpy(raw.data(), data + at, std::min<size_t>(size - at, INTERCOM_FRAME_SIZE));
        frames.push_back(std::move(raw));
    }
    if (frames.empty()) return 0;
    fuzz::in_firmware([&] {
        start();
        for (unsigned i = 0; i < frames.size(); i++) send(frames[i].data(), i);
    });
    return 0;
}
