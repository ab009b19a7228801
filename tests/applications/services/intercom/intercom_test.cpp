// The intercom link against the main controller's library on the simulated board, in virtual time:
// the check, which frames a receiver gets, how a message is split, the handshake, and how the link
// comes back from a bad frame, a stalled peer and a failed handshake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <frame.h>
#include <fw_test.h>
#include <tovi/core/log.h>
#include <tovi/core/pubsub.h>

#include "intercom_rig.h"

using namespace intercom_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Bit by bit, from the polynomial: nothing shared with either side's table-free byte formula.
uint16_t crc16_bitwise(const uint8_t* data, size_t size) {
    // The register starts at zero and nothing is inverted at the end, so leading zero bytes leave
    // it at zero. That is why the empty frame on channel 0, three zero header bytes, has the check
    // 0x0000.
    uint16_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        for (int bit = 7; bit >= 0; bit--) {
            const bool in = (data[i] >> bit) & 1;
            // The top bit must be read before the shift pushes it out. Bits go in from the highest
            // down, and the polynomial is applied only when the incoming bit differs from the
            // outgoing one. For the single byte 0x01 seven zero bits leave the register at 0, and
            // the last bit turns it into 0x0007.
            const bool top = (crc >> 15) & 1;
            crc = (uint16_t)(crc << 1);
            if (in != top) crc ^= 0x0007;
        }
    }
    return crc;
}

// Builds the bytes the check covers for a short frame: channel, data size with the low byte first,
// then the data. The vector is taken by value, so the caller's copy stays as it was.
std::vector<uint8_t> frame_head(uint8_t channel, std::vector<uint8_t> data) {
    // The size is taken before the insert, so it counts the data alone. For 1019 bytes (0x03FB)
    // the header after the channel reads FB 03.
    const uint8_t head[] = {channel, (uint8_t)data.size(), (uint8_t)(data.size() >> 8)};
    data.insert(data.begin(), std::begin(head), std::end(head));
    return data;
}

}  // namespace

TEST(IntercomCheck, MatchesAnIndependentBitwiseCrcOnKnownVectors) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t expected;
    };
    const std::string digits = "123456789";
    // The nine digits are checked bare, to test the arithmetic alone; the other vectors carry the
    // three header bytes in front, as a frame does.
    const std::vector<Case> cases = {
        {"nine digits", std::vector<uint8_t>(digits.begin(), digits.end()), 0xEF6F},
        {"channel 4, one zero byte", frame_head(4, {0x00}), 0x5415},
        {"shell disconnect", frame_head(4, {0x40}), 0x55D5},
        {"status light", frame_head(3, {0x01, 0x00, 0x00, 0xFF}), 0xB8C9},
        {"1019 zero bytes on channel 2", frame_head(2, std::vector<uint8_t>(1019, 0)), 0x9E76},
        {"empty frame on channel 0", frame_head(0, {}), 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The independent result is compared with the written constant first. If this line fails,
        // the vector or the bitwise reference is off; if only one of the next two fails, that
        // side's formula is.
        EXPECT_EQ(crc16_bitwise(c.bytes.data(), c.bytes.size()), c.expected);
        EXPECT_EQ(intercom_crc16(c.bytes.data(), c.bytes.size()), c.expected);
        EXPECT_EQ(mainctl::crc16(c.bytes.data(), c.bytes.size()), c.expected);
    }
    // The example frame as it stands on the wire.
    const uint8_t zero = 0;
    // These are the same bytes as the vector with one zero byte on channel 4, so the check must be
    // 0x5415. It sits in the last two bytes of the 1024-byte frame however short the data is, low
    // byte first: 0x15, then 0x54.
    const mainctl::RawFrame raw = mainctl::encode_frame(4, &zero, 1);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 4),
              (std::vector<uint8_t>{0x04, 0x01, 0x00, 0x00}));
    EXPECT_EQ(raw[1022], 0x15);
    EXPECT_EQ(raw[1023], 0x54);
}

// One raw frame from the main controller, then a plain one on channel 1: what reaches the receivers.
TEST(IntercomReceive, DeliversOnlyWholeFramesOnChannelsWithAReceiverAndGoesOn) {
    // The two flags are separate because a frame can be neither delivered nor counted as bad: one
    // with a matching check on a channel nobody listens to simply disappears.
    struct Case {
        const char* name;
        uint8_t channel;
        uint16_t data_size;
        bool delivered;
        bool counted_bad;
    };
    static const Case cases[] = {
        {"1019 bytes, the most a frame holds", 1, 1019, true, false},
        {"1020 bytes with a matching check", 1, 1020, false, true},
        {"channel 15, the debug channel", 15, 3, false, false},
        {"a channel without a receiver", 5, 3, false, false},
        {"channel 16, no channel at all", 16, 3, false, false},
    };
    // The body lambda captures nothing, so whatever it hands to the assertions after the thread
    // has ended lives in static storage.
    static std::string log;
    static std::vector<std::vector<Seen>> results;
    static std::vector<IntercomStats> stats;
    with_link([](Intercom* link, mainctl::Link& mc) {
        intercom_set_rx_callback(link, IntercomChannelWifi, record_receiver, (void*)1);
        intercom_set_rx_callback(link, IntercomChannelDebug, nullptr, nullptr);
        for (const Case& c : cases) {
            seen().clear();
            mainctl::RawFrame raw{};
            raw[0] = c.channel;
            raw[1] = (uint8_t)c.data_size;
            raw[2] = (uint8_t)(c.data_size >> 8);
            // Fills everything between the header and the check, whatever the size field says. In
            // the three-byte cases the check covers only the first six bytes, and the filler
            // behind them is left out of it.
            for (size_t i = 3; i < 1022; i++) raw[i] = (uint8_t)i;
            // The check covers header and data but must stop before its own field. A size of 1019
            // gives 1022 bytes exactly; 1020 would give 1023 and take in the first check byte, so
            // it is cut to 1022.
            const uint16_t check = mainctl::crc16(raw.data(), std::min<size_t>(c.data_size + 3u, 1022));
            raw[1022] = (uint8_t)check;
            raw[1023] = (uint8_t)(check >> 8);
            mc.send_raw(raw.data(), raw.size());
            // The plain frame shows that the receiver is still in step with the frame boundaries
            // after each case. The short delay lets it be delivered before the results are copied.
            ASSERT_TRUE(mc.send(1, "next", 4, 1000));
            tovi_delay_ms(10);
            results.push_back(seen());
            stats.push_back(*intercom_get_stats(link));
        }
        log = tovi_test::log_text();
    });
    // The firmware's counter runs on across the cases while the list of seen frames is cleared for
    // each one. The expected count therefore accumulates too: 0, then 1 from the oversized frame
    // onwards.
    uint32_t bad = 0;
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<Seen>& got = results[i];
        ASSERT_EQ(got.size(), c.delivered ? 2u : 1u);
        if (c.delivered) EXPECT_EQ(got[0].data.size(), c.data_size);
        EXPECT_EQ(got.back().data, "next");
        if (c.counted_bad) bad++;
        EXPECT_EQ(stats[i].frames_dropped, bad);
    }
    EXPECT_EQ(count(log, "Corrupted frame received"), 1u);
    EXPECT_THAT(log, HasSubstr("size : 1020"));
}

TEST(IntercomSend, SplitsAMessageIntoFramesOfAtMost1019Bytes) {
    struct Case {
        size_t size;
        std::vector<size_t> frames;
    };
    // Each frame but the last is full: 2500 is 1019 + 1019 + 462. The sizes 1019 and 1020 sit on
    // either side of the boundary, where an off-by-one would add an empty frame or lose the last
    // byte.
    static const std::vector<Case> cases = {
        {2500, {1019, 1019, 462}},
        {1019, {1019}},
        {1020, {1019, 1}},
    };
    static std::vector<size_t> returned;
    static std::vector<std::vector<std::vector<uint8_t>>> frames;
    with_link([](Intercom* link, mainctl::Link& mc) {
        unsigned seed = 0;
        for (const Case& c : cases) {
            // Each message has its own seed, so bytes left over from an earlier message would not
            // pass for this one.
            const std::string message = pattern(c.size, ++seed);
            returned.push_back(intercom_tx(link, IntercomChannelCli, message.data(), message.size(), 1000));
            // Reads until the channel has been silent for 100 ms rather than for an expected
            // number of frames, so a surplus frame shows up in the comparison of sizes.
            std::vector<std::vector<uint8_t>> got;
            while (auto frame = mc.receive(IntercomChannelCli, 100)) got.push_back(*frame);
            frames.push_back(got);
        }
    });
    // The seeds start over and must be taken in the same order as in the sending loop, since the
    // expected text is generated again here instead of being kept.
    unsigned seed = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].size);
        EXPECT_EQ(returned[i], cases[i].size);
        std::vector<size_t> sizes;
        std::string joined;
        for (const auto& f : frames[i]) {
            sizes.push_back(f.size());
            joined.append(f.begin(), f.end());
        }
        EXPECT_EQ(sizes, cases[i].frames);
        EXPECT_EQ(joined, pattern(cases[i].size, ++seed));
    }
}

// The main controller keeps only two frames ahead of the line and hands over the next as the line
// takes them: a long message leaves at the line's rate, not at the pace of its waits.
TEST(IntercomMainController, SendsALongMessageBackToBackAtTheLineRate) {
    static bool sent;
    static uint64_t took_us;
    static std::string joined;
    with_link([](Intercom* link, mainctl::Link& mc) {
        intercom_set_rx_callback(link, IntercomChannelWifiData, record_receiver, (void*)2);
        seen().clear();
        const std::string message = pattern(10 * 1019, 3);
        const uint64_t start = sim_time_now_ns();
        sent = mc.send(IntercomChannelWifiData, message.data(), message.size(), 200);
        while (seen().size() < 10 && sim_time_now_ns() - start < 200000000ull) tovi_delay_ms(1);
        took_us = (sim_time_now_ns() - start) / 1000;
        for (const Seen& f : seen()) joined += f.data;
    });
    EXPECT_TRUE(sent);
    EXPECT_EQ(joined.size(), 10u * 1019);
    // A plain truth test keeps a mismatch from printing two strings of 10190 bytes.
    EXPECT_TRUE(joined == pattern(10 * 1019, 3));
    // Ten frames are 9.1 ms on the line.
    EXPECT_LT(took_us, 12000u);
}

TEST(IntercomSend, WaitsForTheFirstHandshake) {
    static size_t finite, forever = 0;
    static uint64_t finite_returned_at, forever_returned_at, synced_at;
    static std::vector<uint8_t> got;
    tovi_test::run_in_thread([] {
        hal_ready();
        Intercom* link = start_link();  // nobody answers yet
        const uint64_t start = ms_now();
        finite = intercom_tx(link, IntercomChannelInput, "abcd", 4, 300);
        finite_returned_at = ms_now() - start;
        ToviThread* sender = tovi_test::spawn("Sender", [link] {
            forever = intercom_tx(link, IntercomChannelInput, "wxyz", 4, ToviWaitForever);
            forever_returned_at = ms_now();
        });
        // The second sender stays blocked all this time, because no peer is attached until the
        // delay is over.
        tovi_delay_ms(2000);
        controller().attach();
        ASSERT_TRUE(controller().link().handshake(5000));
        synced_at = ms_now();
        got = controller().link().receive(IntercomChannelInput, 1000).value_or(std::vector<uint8_t>{});
        tovi_thread_join(sender);
        tovi_thread_free(sender);
        controller().detach();
    });
    EXPECT_EQ(finite, 0u);
    EXPECT_GE(finite_returned_at, 300u);
    EXPECT_LT(finite_returned_at, 320u);
    EXPECT_EQ(forever, 4u);
    // Both times are absolute, unlike the finite wait above, which is measured from its own start.
    // The blocked sender has to return within 5 ms of the handshake being seen as complete.
    EXPECT_LE(forever_returned_at, synced_at + 5);
    EXPECT_GT(forever_returned_at, 2000u);
    // The first frame to arrive is the second sender's, so the send that timed out left nothing
    // behind in the queue.
    EXPECT_EQ(std::string(got.begin(), got.end()), "wxyz");
}

// A loop that waits for the main controller's first coming is told once, when the first handshake has
// succeeded; a loop that asks afterwards is told at once; a later handshake tells nobody again.
TEST(IntercomConnected, TellsEachWaitingLoopOnceWhenTheFirstHandshakeHasSucceeded) {
    struct Told {
        int loop;
        uint32_t events;
        uint64_t ms;
    };
    static std::vector<Told> told;
    static ToviEventLoop* loops[2];
    static uint64_t attached_at, second_asked_at;
    tovi_test::run_in_thread([] {
        hal_ready();
        Intercom* link = start_link();  // nobody answers yet
        // Makes the body of a thread that owns one event loop. Link and number are captured by
        // value, because the thread runs after this call has returned. The loop is stored in the
        // shared array so that the test can stop it from outside.
        auto waiter = [link](int n) {
            return [link, n] {
                loops[n] = tovi_event_loop_alloc();
                tovi_event_loop_set_custom_event_callback(
                    loops[n],
                    [](uint32_t events, void* context) {
                        told.push_back({(int)(intptr_t)context, events, ms_now()});
                    },
                    (void*)(intptr_t)n);
                // Each loop asks for a bit of its own, 1 << 4 for the first and 1 << 5 for the
                // second, so a mixed-up registration shows in the recorded events. The request is
                // made before the loop runs, so the callback must be in place by then.
                intercom_notify_connected(link, loops[n], 1u << (n + 4));
                tovi_event_loop_run(loops[n]);
            };
        };
        ToviThread* early = tovi_test::spawn("Early", waiter(0));
        tovi_delay_ms(1000);
        EXPECT_TRUE(told.empty());
        attached_at = ms_now();
        controller().attach();
        ASSERT_TRUE(controller().link().handshake(5000));
        tovi_delay_ms(300);
        second_asked_at = ms_now();
        ToviThread* late = tovi_test::spawn("Late", waiter(1));
        tovi_delay_ms(100);
        // Both loops are still running during this second handshake, so a repeated notice to
        // either would add a third entry to the list.
        ASSERT_TRUE(controller().link().handshake(5000));  // the main controller asks again
        tovi_delay_ms(300);
        for (ToviThread* t : {early, late}) {
            // The comparison serves as the index: 0 for the early thread, 1 for the late one. The
            // loop must be stopped before the join, as its thread ends only when the run call
            // returns.
            tovi_event_loop_stop(loops[t == late]);
            tovi_thread_join(t);
            tovi_thread_free(t);
        }
        controller().detach();
    });
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].loop, 0);
    EXPECT_EQ(told[0].events, 1u << 4);
    EXPECT_GT(told[0].ms, attached_at);
    EXPECT_LT(told[0].ms, second_asked_at);
    EXPECT_EQ(told[1].loop, 1);
    EXPECT_EQ(told[1].events, 1u << 5);
    EXPECT_LE(told[1].ms, second_asked_at + 5);
}

// ---- The handshake, against a scripted peer ----

namespace {

// Echoes leaders (or not), optionally answers the first 0x55 with a stray byte, and records what the
// firmware did on the line.
struct ScriptPeer : SimBoardLinkPeer {
    // Tests switch this while the firmware is running; it is looked at for each byte, so a change
    // takes effect in the middle of a phase.
    bool echo = true;
    bool stray_once = false;
    std::vector<uint64_t> pulses;  // when the firmware pulled the sync line low
    std::vector<uint64_t> leaders_aa;
    uint32_t leaders_55 = 0;
    void on_data(uint64_t time_ns, uint8_t byte) override {
        // Leaders are counted before the decision to answer, so the count holds even while the
        // peer stays silent. Bytes other than the two leaders get no answer.
        if (byte == 0x55) leaders_55++;
        if (byte == 0xAA) leaders_aa.push_back(time_ns);
        if (!echo || (byte != 0x55 && byte != 0xAA)) return;
        // The stray byte replaces the echo of one 0x55 and is not sent in addition to it. The flag
        // clears itself, so the next 0x55 is echoed normally.
        if (byte == 0x55 && stray_once) {
            stray_once = false;
            const uint8_t stray = 0x13;
            sim_board_link_peer_send(&stray, 1);
            return;
        }
        sim_board_link_peer_send(&byte, 1);
    }
    void on_sync(uint64_t time_ns, bool low) override {
        if (low) pulses.push_back(time_ns);
    }
    // Asks the firmware for a handshake with a pulse of 10 microseconds on the sync line. Both
    // edges are scheduled at once, so the caller does not have to wait between them.
    void request() {
        const uint64_t t = sim_time_now_ns();
        sim_board_link_peer_sync_at(t, true);
        sim_board_link_peer_sync_at(t + 10000, false);
    }
};

ScriptPeer& script() {
    // Allocated once and not deleted, so the address given to the board link stays valid as long
    // as the process runs.
    static ScriptPeer* peer = new ScriptPeer;
    return *peer;
}

// Unlike the helper that attaches the real controller library, this one does not wait for a
// handshake. The peer is attached before the service starts, and the body gets the link while the
// first handshake may still be running.
void with_script(std::function<void(Intercom*, ScriptPeer&)> body) {
    tovi_test::run_in_thread([&] {
        hal_ready();
        sim_board_link_attach(&script());
        Intercom* link = start_link();
        body(link, script());
        sim_board_link_detach();
    });
}

}  // namespace

TEST(IntercomHandshake, AStrayByteInPhaseOneIsDroppedAndThePhaseGoesOn) {
    static uint32_t syncs, leaders;
    static std::string log;
    with_script([](Intercom* link, ScriptPeer& peer) {
        peer.stray_once = true;
        tovi_delay_ms(300);
        syncs = intercom_get_stats(link)->syncs;
        leaders = peer.leaders_55;
        log = tovi_test::log_text();
    });
    EXPECT_EQ(syncs, 1u);
    // One byte is read per pass: the stray answer costs one more leader, and the phase goes on.
    EXPECT_EQ(leaders, 3u);
    EXPECT_THAT(log, Not(HasSubstr("Initial sync failed")));
}

TEST(IntercomHandshake, WithoutAnEchoTheInitialAttemptFailsAndARetryPulsesAgain) {
    static std::vector<uint64_t> pulses;
    static uint32_t syncs;
    static std::string log;
    with_script([](Intercom* link, ScriptPeer& peer) {
        peer.echo = false;
        // Attempts start at about 0, 1500 and 3000 ms. The echo returns at 3200 ms, within the
        // third attempt's one-second phase 1. The wait then lasts until 4800 ms, past the 4500 ms
        // at which a fourth pulse would show that the third attempt had failed.
        tovi_delay_ms(3200);
        peer.echo = true;
        tovi_delay_ms(1600);
        pulses = peer.pulses;
        syncs = intercom_get_stats(link)->syncs;
        log = tovi_test::log_text();
    });
    // Each attempt: a pulse, one second of phase 1 without an answer, half a second's pause.
    ASSERT_EQ(pulses.size(), 3u);  // the third attempt finds the echo, and no pulse follows
    for (size_t i = 1; i < 3; i++) {
        const double gap_ms = (double)(pulses[i] - pulses[i - 1]) / 1e6;
        EXPECT_NEAR(gap_ms, 1500.0, 15.0) << i;
    }
    EXPECT_EQ(count(log, "Initial sync failed, retrying in 500 ms"), 2u);
    EXPECT_EQ(syncs, 1u);
}

TEST(IntercomHandshake, APeerRequestIsServedAgainAndAgainWithoutAPulse) {
    static uint32_t syncs;
    static size_t pulses;
    with_script([](Intercom* link, ScriptPeer& peer) {
        tovi_delay_ms(200);
        for (int i = 0; i < 3; i++) {
            peer.request();
            // Gives each handshake time to finish before the next request, so that every request
            // is counted: one initial handshake and three requested ones make 4. The single pulse
            // belongs to the initial one.
            tovi_delay_ms(300);
        }
        syncs = intercom_get_stats(link)->syncs;
        pulses = peer.pulses.size();
    });
    EXPECT_EQ(syncs, 4u);
    EXPECT_EQ(pulses, 1u);
}

// ---- Faults the link comes back from ----

TEST(IntercomFaults, ABadFrameIsDroppedWithoutItsPayloadInTheLogAndTheLinkGoesOn) {
    static std::string log;
    static std::vector<Seen> got;
    static uint32_t dropped;
    static std::vector<std::string> published;
    with_link([](Intercom* link, mainctl::Link& mc) {
        tovi_pubsub_subscribe(
            intercom_get_pubsub(link),
            [](const void* message, void*) {
                published.push_back(static_cast<const IntercomEvent*>(message)->message);
            },
            nullptr);
        intercom_set_rx_callback(link, IntercomChannelWifi, record_receiver, (void*)1);
        const std::string secret = "correct horse battery staple";
        mainctl::RawFrame raw =
            mainctl::encode_frame(1, reinterpret_cast<const uint8_t*>(secret.data()), secret.size());
        // Byte 10 is the eighth data byte, behind the three header bytes. The header stays whole,
        // so the log can still name channel 1 and size 28, and the word searched for in the log is
        // itself undamaged.
        raw[10] ^= 0x04;  // one bit on the line
        mc.send_raw(raw.data(), raw.size());
        // Sent straight after the bad frame with no handshake between them: dropping a frame must
        // not cost the receiver its place in the stream.
        ASSERT_TRUE(mc.send(1, "after", 5, 1000));
        tovi_delay_ms(10);
        ASSERT_TRUE(mc.handshake(3000));
        ASSERT_TRUE(mc.send(1, "after resync", 12, 1000));
        tovi_delay_ms(10);
        got = seen();
        dropped = intercom_get_stats(link)->frames_dropped;
        tovi_delay_ms(6000);  // nothing repeats
        log = tovi_test::log_text();
    });
    EXPECT_EQ(dropped, 1u);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, "after");
    EXPECT_EQ(got[1].data, "after resync");
    EXPECT_EQ(count(log, "Corrupted frame received"), 1u);
    EXPECT_THAT(log, HasSubstr("chan : 1\r\nsize : 28\r\n"));
    // Neither the text nor its bytes in hex.
    EXPECT_THAT(log, Not(HasSubstr("horse")));
    EXPECT_THAT(log, Not(HasSubstr("68 6F 72 73")));
    EXPECT_THAT(log, Not(HasSubstr("686F7273")));
    EXPECT_EQ(published, std::vector<std::string>{"Corrupted frame received"});
}

TEST(IntercomFaults, APeerWithholdingCtsFailsTheSenderAndItsResyncBringsTheLinkBack) {
    static size_t stuck_result, later_result;
    static uint64_t stuck_after_ms;
    static std::string log;
    static std::vector<uint8_t> after;
    static uint32_t failed;
    with_link([](Intercom* link, mainctl::Link& mc) {
        mc.set_cts(false);
        const std::string message = pattern(2500, 9);
        const uint64_t start = ms_now();
        // Even without a timeout of its own the call has to come back after about a second of
        // withheld CTS. The message would take three frames, but only one is counted as failed, as
        // the rest are not tried.
        stuck_result =
            intercom_tx(link, IntercomChannelWifiData, message.data(), message.size(), ToviWaitForever);
        stuck_after_ms = ms_now() - start;
        // Rounds the stall up to 2000 ms in all: a send that gives up after 1050 ms is followed by
        // 950 ms more without CTS.
        tovi_delay_ms(2000 - (uint32_t)stuck_after_ms);
        mc.set_cts(true);
        ASSERT_TRUE(mc.handshake(3000));
        // With a timeout of zero this takes only what has already arrived on the channel and then
        // stops.
        while (mc.receive(IntercomChannelWifiData, 0)) {
        }
        later_result = intercom_tx(link, IntercomChannelWifi, "back", 4, 1000);
        after = mc.receive(IntercomChannelWifi, 1000).value_or(std::vector<uint8_t>{});
        failed = intercom_get_stats(link)->frames_failed;
        tovi_delay_ms(6000);
        log = tovi_test::log_text();
    });
    EXPECT_EQ(stuck_result, 0u);  // its first frame never left
    EXPECT_GE(stuck_after_ms, 1000u);
    EXPECT_LT(stuck_after_ms, 1100u);
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(count(log, "Other side has died"), 1u);
    EXPECT_EQ(later_result, 4u);
    EXPECT_EQ(std::string(after.begin(), after.end()), "back");
}

TEST(IntercomFaults, APeerHandshakeDuringALongTransmitWaitsForTheFrameOnTheWire) {
    static std::string sent, received;
    static size_t returned = 0;
    static uint32_t syncs;
    static uint64_t bad;
    with_link([](Intercom* link, mainctl::Link& mc) {
        sent = pattern(20 * 1019, 4);
        ToviThread* sender = tovi_test::spawn("Sender", [link] {
            returned = intercom_tx(link, IntercomChannelWifiData, sent.data(), sent.size(), ToviWaitForever);
        });
        // Requests land at different points of frames on the wire.
        for (int i = 0; i < 3; i++) {
            // The offsets are 2300, 3000 and 3700 microseconds, so the requests do not all fall at
            // the same point of a frame. The pause after each one leaves time for the handshake.
            tovi_delay_us(2300 + 700 * i);
            mc.request_resync();
            tovi_delay_ms(250);
        }
        tovi_thread_join(sender);
        tovi_thread_free(sender);
        // The sender has finished by now, so 100 ms of silence means the end of the message.
        // Comparing the joined text with the original catches a frame lost, repeated or reordered
        // around a handshake.
        while (auto frame = mc.receive(IntercomChannelWifiData, 100))
            received.append(frame->begin(), frame->end());
        syncs = intercom_get_stats(link)->syncs;
        bad = mc.stats().bad_frames;
    });
    EXPECT_EQ(returned, sent.size());
    EXPECT_EQ(received, sent);
    EXPECT_EQ(syncs, 4u);
    EXPECT_EQ(bad, 0u);
}

TEST(IntercomFaults, AFailedPeerHandshakeIsReportedOnceAndTheNextRequestIsServed) {
    static std::string log;
    static uint32_t syncs, failed;
    static size_t while_down, after_result;
    static uint64_t down_wait_ms;
    static std::vector<uint8_t> received;
    tovi_test::run_in_thread([] {
        hal_ready();
        ScriptPeer& peer = script();
        sim_board_link_attach(&peer);
        Intercom* link = start_link();
        tovi_delay_ms(200);
        peer.echo = false;
        peer.request();
        // Longer than the one second that phase 1 waits for an answer, so the requested handshake
        // has failed before the send below is tried.
        tovi_delay_ms(1500);
        const uint64_t start = ms_now();
        while_down = intercom_tx(link, IntercomChannelInput, "down", 4, 200);
        down_wait_ms = ms_now() - start;
        // Time for the failure to be reported again, if it were going to be; the log must still
        // hold it just once.
        tovi_delay_ms(6000);
        // The scripted peer gives way to the real controller library, whose handshake is the
        // second successful one. The frame given up while the link was down must not turn up: the
        // first to be received is the later one.
        sim_board_link_detach();
        controller().attach();
        ASSERT_TRUE(controller().link().handshake(3000));
        after_result = intercom_tx(link, IntercomChannelInput, "up", 2, 1000);
        received = controller().link().receive(IntercomChannelInput, 1000).value_or(std::vector<uint8_t>{});
        syncs = intercom_get_stats(link)->syncs;
        failed = intercom_get_stats(link)->syncs_failed;
        log = tovi_test::log_text();
        controller().detach();
    });
    EXPECT_EQ(count(log, "Externally requested sync failed"), 1u);
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(while_down, 0u);  // senders wait, within their timeout, for the link to come back
    EXPECT_GE(down_wait_ms, 200u);
    EXPECT_EQ(syncs, 2u);
    EXPECT_EQ(after_result, 2u);
    EXPECT_EQ(std::string(received.begin(), received.end()), "up");
}

TEST(IntercomChecks, ProgrammingErrorsCrash) {
    struct Case {
        const char* name;
        std::function<void(Intercom*)> call;
    };
    static const Case cases[] = {
        {"NULL data", [](Intercom* l) { intercom_tx(l, IntercomChannelInput, nullptr, 4, 0); }},
        {"zero size", [](Intercom* l) { intercom_tx(l, IntercomChannelInput, "x", 0, 0); }},
        {"NULL link", [](Intercom*) { intercom_tx(nullptr, IntercomChannelInput, "x", 1, 0); }},
        {"channel 16",
         [](Intercom* l) { intercom_set_rx_callback(l, IntercomChannelMax, record_receiver, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The service is started afresh inside the macro for each case. No peer is attached, so
        // the link never comes up, and the arguments have to be checked before any wait for it;
        // otherwise a send with timeout 0 would return quietly instead of crashing.
        EXPECT_FW_CRASH(tovi_test::run_in_thread([&] {
                            hal_ready();
                            c.call(start_link());
                        }),
                        "tovi_check failed");
    }
}
