// The status-light service through the firmware's link, with the main controller's library attached
// in-process and the service started once and kept from input to input, in virtual time.
//
// Input: up to 12 steps {wait u8, size u8 (1 to 8), bytes}: the bytes go as one frame on the
// status-light channel, then 3 + wait ms pass.
//
// The model is the light's behaviour as the channel describes it, followed colour step by colour step
// (every write of the three duty registers, watched with its time): a command is 4 bytes {preset,
// blue, green, red} with a preset below 4; anything else is dropped (the service's drop count moves by
// one) and the light goes on as it was. A command ends what ran and starts its preset from its first
// step within a few ms: Off stops the three channels and steps no more; Static lights its colour
// every 1000 ms; Fade every 10 ms, brightness 1, 2, ... 128, 128, 127, ... 1 and around again, each
// channel dark or at the brightness by its top bit; Rainbow every 16 ms the hue 1, 2, 3, ...
// (saturation 255, value 16) with the conversion's red and blue trading places. A duty is
// value x period / 256, red on channel 0, green on 2, blue on 3; no step is missed or doubled. The
// old preset's memory is freed: the firmware heap is the same each time the same preset runs.
//
// A step {255, 255, n} is no frame: the n % 11 + 2 frames after it are sent with the service's thread
// held (as if busy; their waits do not count), the first of them made a command; then the thread goes
// on and 23 ms pass. The receiver's queue takes exactly 8 commands: each broken frame and each
// command past the 8th moves the drops by one. Once the thread goes on, the light may make steps of
// what ran (in its colours, late), then the first step of each command queued but the last, in
// order, and then the last one's preset from its first step, on time.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include <sim_chip.h>
#include <sim_core.h>
#include <toolbox/color.h>
#include <tovi/core/kernel.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/record.h>
#include <tovi/core/thread.h>
#include <tovi_fixture.h>
#include <sim_control.h>

#include "fuzz_check.h"
#include "fuzz_firmware.h"
#include "intercom_rig.h"
#include "status_lights_i.h"
#include <tovi_hal/tovi_hal_pwm.h>

namespace {

constexpr size_t kMaxSteps = 12;
constexpr uint64_t kMs = 1000000;
// How late a command may start after it was sent (a frame crosses the link in about 1 ms), and how
// far a step may stray from its period: the timer counts whole ticks of 1 ms, so its first step comes
// up to a tick early (it starts within a tick), and each later one a period after the one before.
constexpr uint64_t kLatency = 20 * kMs;
constexpr uint64_t kTick = kMs;
constexpr uint64_t kJitter = kMs / 4;
constexpr unsigned kRed = 0, kGreen = 2, kBlue = 3;

struct Duty {
    uint64_t at;
    unsigned channel;
    uint16_t value;
};
std::vector<Duty> g_writes;  // duty writes not yet taken into colour steps

void on_duty(unsigned channel, uint16_t value, void*) {
    g_writes.push_back({sim_time_now_ns(), channel, value});
}

struct Step {
    uint64_t at;
    uint16_t red, green, blue;
};

// The whole colour steps written so far (red, green, blue in that order); a step still being
// written stays for the next call.
std::vector<Step> take_steps() {
    std::vector<Step> steps;
    size_t i = 0;
    for (; i + 3 <= g_writes.size(); i += 3) {
        FUZZ_REQUIRE(g_writes[i].channel == kRed && g_writes[i + 1].channel == kGreen &&
                         g_writes[i + 2].channel == kBlue,
                     "duties written on channels %u, %u, %u", g_writes[i].channel, g_writes[i + 1].channel,
                     g_writes[i + 2].channel);
        steps.push_back({g_writes[i].at, g_writes[i].value, g_writes[i + 1].value, g_writes[i + 2].value});
    }
    g_writes.erase(g_writes.begin(), g_writes.begin() + (long)i);
    return steps;
}

uint16_t period() {
    SimChipPwmChannel c;
    sim_chip_mcpwm_channel(kRed, &c);
    return c.period;
}

uint16_t duty(uint8_t value) {
    return (uint16_t)((value * (uint32_t)period()) >> 8);
}

// What runs: the preset, its colour {b, g, r}, the steps it made and when the last one came.
struct Light {
    uint8_t preset = 0;
    uint8_t b = 0, g = 0, r = 0;
    uint32_t steps = 0;
    uint64_t last = 0;
};
Light g_light;

uint64_t period_ns(uint8_t preset) {
    switch (preset) {
        case 1:
            return 1000 * kMs;
        case 2:
            return 10 * kMs;
        default:
            return 16 * kMs;
    }
}

// The colour of step k of the light's preset.
Step colour(const Light& l, uint32_t k) {
    uint8_t r = 0, g = 0, b = 0;
    switch (l.preset) {
        case 1:
            r = l.r, g = l.g, b = l.b;
            break;
        case 2: {
            const unsigned t = k % 256, brightness = t < 128 ? t + 1 : 255 - t;
            r = (uint8_t)((l.r >> 7) * brightness);
            g = (uint8_t)((l.g >> 7) * brightness);
            b = (uint8_t)((l.b >> 7) * brightness);
            break;
        }
        case 3: {
            const Color c = color_hsv_to_rgb(ColorHsv{(uint8_t)(k + 1), 255, 16});
            r = c.b, g = c.g, b = c.r;
            break;
        }
    }
    return {0, duty(r), duty(g), duty(b)};
}

// Whether a step at `at` is the one `period` after the step before it, the k-th of its preset.
bool on_time(uint64_t at, uint64_t before, uint64_t period, uint32_t k) {
    const uint64_t earliest = before + period - (k == 1 ? kTick : 0) - kJitter;
    return at >= earliest && at <= before + period + kJitter;
}

// Whether steps [from, to) go on the light's preset from where it was, each one period after the one
// before; *l is moved along.
bool goes_on(Light* l, const std::vector<Step>& steps, size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
        if (l->preset == 0) return false;
        const Step want = colour(*l, l->steps);
        if (steps[i].red != want.red || steps[i].green != want.green || steps[i].blue != want.blue)
            return false;
        if (l->steps > 0 && !on_time(steps[i].at, l->last, period_ns(l->preset), l->steps)) return false;
        l->steps++;
        l->last = steps[i].at;
    }
    return true;
}

bool running(unsigned channel) {
    SimChipPwmChannel c;
    sim_chip_mcpwm_channel(channel, &c);
    return c.running;
}

StatusLights* g_lights = nullptr;
// The hold: a thread above the service (which runs here one step below the link's receiver) and
// below the receiver keeps the CPU busy in simulated time.
ToviThread* g_hog = nullptr;
volatile bool g_hold = false;
constexpr uint32_t kQueueSize = 8;  // the commands the receiver queues for the service

void hog() {
    for (;;) {
        tovi_thread_flags_wait(1, ToviFlagWaitAny, ToviWaitForever);
        while (g_hold) sim_advance_time_ns(kMs);
    }
}

// Whether steps [from, to) have the colours of the light's preset from where it was (whenever they
// came); *l is moved along.
bool colours_go_on(Light* l, const std::vector<Step>& steps, size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
        if (l->preset == 0) return false;
        const Step want = colour(*l, l->steps);
        if (steps[i].red != want.red || steps[i].green != want.green || steps[i].blue != want.blue)
            return false;
        l->steps++;
        l->last = steps[i].at;
    }
    return true;
}
std::map<uint8_t, size_t> g_heap;  // the firmware heap's free bytes while each preset runs

// The firmware heap is the same each time the same preset runs.
void check_heap() {
    const size_t free_heap = memmgr_get_free_heap();
    const auto known = g_heap.find(g_light.preset);
    if (known == g_heap.end()) {
        g_heap[g_light.preset] = free_heap;
    } else {
        FUZZ_REQUIRE(known->second == free_heap, "with preset %u the heap has %zu bytes free, before %zu",
                     g_light.preset, free_heap, known->second);
    }
}

void start() {
    if (g_lights) return;
    sim_chip_mcpwm_on_duty(on_duty, nullptr);
    intercom_test::hal_ready();
    tovi_hal_pwm_init();
    auto& mc = intercom_test::controller();
    mc.attach();
    intercom_test::start_link();
    tovi_test::spawn("StatusLightsSrv", [] { status_lights_srv(nullptr); }, ToviThreadPriorityLowest);
    g_hog = tovi_test::spawn("Busy", hog, ToviThreadPriorityLow);
    FUZZ_REQUIRE(mc.link().handshake(5000), "no handshake");
    for (int i = 0; i < 100 && !g_lights; i++) {
        g_lights = static_cast<StatusLights*>(tovi_record_open("status_lights"));
        if (!g_lights) tovi_delay_ms(1);
    }
    FUZZ_REQUIRE(g_lights, "the service did not start");
    tovi_delay_ms(20);
    take_steps();
}

void step(uint8_t wait, const std::vector<uint8_t>& frame) {
    const uint32_t dropped = g_lights->dropped;
    const uint64_t sent = sim_time_now_ns();
    FUZZ_REQUIRE(intercom_test::controller().link().send(IntercomChannelStatusLights, frame.data(),
                                                         frame.size(), 1000),
                 "the link did not take the frame");
    tovi_delay_ms(3 + wait);
    const uint64_t end = sim_time_now_ns();
    const std::vector<Step> steps = take_steps();
    const bool command = frame.size() == 4 && frame[0] < 4;

    FUZZ_REQUIRE(g_lights->dropped - dropped == (command ? 0u : 1u),
                 "a %s frame of %zu bytes moved the drops by %lu", command ? "whole" : "broken", frame.size(),
                 (unsigned long)(g_lights->dropped - dropped));
    if (!command) {
        Light l = g_light;
        FUZZ_REQUIRE(
            goes_on(&l, steps, 0, steps.size()),
            "after a broken frame of %zu bytes (preset %u) the light did not go on as it was (%zu steps)",
            frame.size(), frame[0], steps.size());
        g_light = l;
    } else {
        Light next;
        next.preset = frame[0];
        next.b = frame[1], next.g = frame[2], next.r = frame[3];
        // Some steps of what ran, then the new preset from its first step.
        bool found = false;
        for (size_t split = 0; split <= steps.size() && !found; split++) {
            Light old = g_light, fresh = next;
            if (!goes_on(&old, steps, 0, split)) break;
            if (next.preset == 0) {
                found = split == steps.size() && (split == 0 || steps[split - 1].at <= sent + kLatency);
            } else {
                found = split < steps.size() && steps[split].at >= sent &&
                        steps[split].at <= sent + kLatency && goes_on(&fresh, steps, split, steps.size());
            }
            if (found) g_light = fresh;
        }
        FUZZ_REQUIRE(found,
                     "command {%u, %02X %02X %02X} after preset %u: %zu steps that are not its preset's",
                     frame[0], frame[1], frame[2], frame[3], g_light.preset, steps.size());
    }
    for (unsigned c : {kRed, kGreen, kBlue}) {
        FUZZ_REQUIRE(running(c) == (g_light.preset != 0), "channel %u %s with preset %u", c,
                     running(c) ? "runs" : "stopped", g_light.preset);
    }
    if (g_light.preset != 0) {
        FUZZ_REQUIRE(g_light.last + period_ns(g_light.preset) + kJitter > end,
                     "preset %u made no step for %lu ms", g_light.preset,
                     (unsigned long)((end - g_light.last) / kMs));
    }
    check_heap();
}

void burst(const std::vector<std::vector<uint8_t>>& frames) {
    const uint32_t dropped = g_lights->dropped;
    std::vector<Light> queued;
    uint32_t drops = 0;
    g_hold = true;
    tovi_thread_flags_set(tovi_thread_get_id(g_hog), 1);
    for (const std::vector<uint8_t>& frame : frames) {
        FUZZ_REQUIRE(intercom_test::controller().link().send(IntercomChannelStatusLights, frame.data(),
                                                             frame.size(), 1000),
                     "the link did not take the frame");
        if (frame.size() == 4 && frame[0] < 4 && queued.size() < kQueueSize) {
            Light l;
            l.preset = frame[0];
            l.b = frame[1], l.g = frame[2], l.r = frame[3];
            queued.push_back(l);
        } else {
            drops++;
        }
    }
    // A command that found the queue full waited for room before it was dropped.
    tovi_delay_ms(STATUS_LIGHTS_RX_WAIT_TICKS * (uint32_t)frames.size() + 5);
    const uint64_t released = sim_time_now_ns();
    g_hold = false;
    tovi_delay_ms(23);
    const std::vector<Step> steps = take_steps();
    FUZZ_REQUIRE(g_lights->dropped - dropped == drops, "%zu frames sent with the service held: %lu drops, %u expected",
                 frames.size(), (unsigned long)(g_lights->dropped - dropped), drops);
    // What ran, late; the first step of each queued command but the last; the last one's preset.
    std::vector<Step> firsts;
    for (size_t i = 0; i + 1 < queued.size(); i++)
        if (queued[i].preset != 0) firsts.push_back(colour(queued[i], 0));
    const Light last_queued = queued.back();
    bool found = false;
    for (size_t split = 0; split <= steps.size() && !found; split++) {
        Light old = g_light, fresh = last_queued;
        if (!colours_go_on(&old, steps, 0, split)) break;
        if (split + firsts.size() > steps.size()) break;
        bool in_order = true;
        for (size_t i = 0; i < firsts.size() && in_order; i++) {
            const Step& got = steps[split + i];
            in_order = got.red == firsts[i].red && got.green == firsts[i].green && got.blue == firsts[i].blue &&
                       got.at >= released;
        }
        if (!in_order) continue;
        const size_t from = split + firsts.size();
        if (fresh.preset == 0) {
            found = from == steps.size();
        } else {
            found = from < steps.size() && steps[from].at >= released && steps[from].at <= released + kLatency &&
                    goes_on(&fresh, steps, from, steps.size());
        }
        if (found) g_light = fresh;
    }
    FUZZ_REQUIRE(found, "%zu commands queued with the service held (the last preset %u): %zu steps that are not theirs",
                 queued.size(), last_queued.preset, steps.size());
    for (unsigned c : {kRed, kGreen, kBlue}) {
        FUZZ_REQUIRE(running(c) == (g_light.preset != 0), "channel %u %s with preset %u", c,
                     running(c) ? "runs" : "stopped", g_light.preset);
    }
    check_heap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    struct Frame {
        uint8_t wait;
        std::vector<uint8_t> bytes;
        int held = -1;  // the burst it belongs to
    };
    std::vector<Frame> frames;
    size_t at = 0;
    int bursts = 0, held_left = 0;
    while (frames.size() < kMaxSteps && at + 2 < size) {
        if (data[at] == 0xFF && data[at + 1] == 0xFF) {
            held_left = data[at + 2] % 11 + 2;
            bursts++;
            at += 3;
            continue;
        }
        Frame f;
        f.wait = data[at];
        const size_t n = std::min<size_t>(data[at + 1] % 8 + 1, size - at - 2);
        f.bytes.assign(data + at + 2, data + at + 2 + n);
        at += 2 + n;
        if (held_left > 0) {
            f.held = bursts;
            // The first frame of a burst is a command.
            if (frames.empty() || frames.back().held != bursts) {
                f.bytes.resize(4, 0);
                f.bytes[0] %= 4;
            }
            held_left--;
        }
        frames.push_back(std::move(f));
    }
    if (frames.empty()) return 0;
    fuzz::in_firmware([&] {
        start();
        for (size_t i = 0; i < frames.size(); i++) {
            if (frames[i].held < 0) {
                step(frames[i].wait, frames[i].bytes);
                continue;
            }
            std::vector<std::vector<uint8_t>> held;
            size_t end = i;
            for (; end < frames.size() && frames[end].held == frames[i].held; end++) held.push_back(frames[end].bytes);
            burst(held);
            i = end - 1;
        }
    });
    return 0;
}
