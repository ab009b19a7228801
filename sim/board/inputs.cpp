// The board's hands and its status light on the board-control socket (sim_board_control.h): three
// push buttons and the five-position mode switch pull their pins to ground while closed (the chip's
// pull-ups hold them high otherwise), the rotary encoder walks its two phases through the quadrature
// sequence, and the light shows what the three PWM channels drive on their pins.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sim_core.h>

#include "sim_board_control.h"
#include "sim_chip.h"

namespace {

constexpr uint64_t kMs = 1000000;

struct Contact {
    const char* name;
    SimChipGpioGroup group;
    unsigned pin;
};

// Names as a person says them; the order of each table is its device's numbering.
constexpr Contact kButtons[] = {
    {"ok", SimChipGpioUulp, 1},
    {"back", SimChipGpioUulp, 3},
    {"start", SimChipGpioUulp, 2},
};
constexpr Contact kPositions[] = {
    {"vexa", SimChipGpioHp, 50}, {"status", SimChipGpioUlp, 7},   {"off", SimChipGpioUulp, 0},
    {"apps", SimChipGpioUlp, 6}, {"settings", SimChipGpioHp, 51},
};
constexpr unsigned kButtonCount = sizeof(kButtons) / sizeof(kButtons[0]);
constexpr unsigned kPositionCount = sizeof(kPositions) / sizeof(kPositions[0]);
constexpr unsigned kStartPosition = 2;  // off

constexpr unsigned kPhasePad[2] = {9, 10};  // Ulp pads of phases A and B
constexpr uint64_t kDetentMs = 5;
constexpr uint64_t kBounceStepNs = kMs / 2;
// The firmware's input service takes a press after ten samples two milliseconds apart.
constexpr unsigned kFirmwareDebounceMs = 20;
// A timed press is held for its length on the firmware's clock, counted in steps of this much. A
// step counts only when it comes on time by the wall clock and so did the steps just before it: a
// host that ran the firmware late leaves the clock catching up, events coming faster than the
// firmware's own pace (its timed waits keep the wall clock's), and the firmware's samples meanwhile
// were not its usual two milliseconds apart; it is then held longer by the wall clock. In virtual time every step is on time, so the release comes exactly at the
// press's time plus its length.
constexpr uint64_t kHoldStepNs = kMs;
constexpr uint64_t kHoldStepLateNs = kMs / 4;
constexpr unsigned kHoldRunSteps = 2;  // steps on time before one counts again after a late one

struct Channel {
    const char* name;
    unsigned pwm;
    unsigned pin;  // Hp
};
constexpr Channel kLight[] = {{"red", 0, 7}, {"green", 2, 11}, {"blue", 3, 15}};
constexpr unsigned kPwmFunction = 10;

struct State {
    bool pressed[kButtonCount];
    uint64_t release_event[kButtonCount];  // the next step of a timed press, 0 if none
    uint64_t hold_left_ns[kButtonCount];   // of a timed press, still to be held
    unsigned hold_run[kButtonCount];       // steps on time in a row
    unsigned position = kStartPosition;
    uint64_t bounce_events[64];
    unsigned bounce_count;
    bool phase[2] = {true, true};
    uint64_t encoder_free_ns;  // when the knob is free for the next turn
} g;

void close_contact(const Contact& c, bool closed) {
    sim_chip_gpio_drive(c.group, c.pin, closed ? SimChipGpioDriveLow : SimChipGpioDriveNone);
}

int find(const Contact* table, unsigned count, const char* name) {
    for (unsigned i = 0; i < count; i++) {
        if (strcasecmp(table[i].name, name) == 0) return (int)i;
    }
    return -1;
}

bool parse_count(const char* text, long min, long max, long* out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < min || value > max) return false;
    *out = value;
    return true;
}

// ---- buttons ----
void release_button(void* ctx) {
    const unsigned i = (unsigned)(uintptr_t)ctx;
    g.release_event[i] = 0;
    g.pressed[i] = false;
    close_contact(kButtons[i], false);
}

void hold_step(void* ctx);

// The next step of a timed press from `from`: the last one ends exactly where the length does.
void schedule_hold_step(unsigned i, uint64_t from) {
    const uint64_t step = g.hold_left_ns[i] < kHoldStepNs ? g.hold_left_ns[i] : kHoldStepNs;
    g.release_event[i] = sim_event_schedule(from + step, hold_step, (void*)(uintptr_t)i);
}

void hold_step(void* ctx) {
    const unsigned i = (unsigned)(uintptr_t)ctx;
    const uint64_t due = sim_event_time_ns();
    const uint64_t now = sim_time_now_ns();
    const uint64_t step = g.hold_left_ns[i] < kHoldStepNs ? g.hold_left_ns[i] : kHoldStepNs;
    // While the clock catches up, its time is not the wall clock's: such a step is late too.
    const bool on_time = sim_time_wall_ns() - due <= kHoldStepLateNs;
    g.hold_run[i] = !on_time ? 0 : g.hold_run[i] > kHoldRunSteps ? g.hold_run[i] : g.hold_run[i] + 1;
    const bool counted = g.hold_run[i] > kHoldRunSteps;
    if (counted) {
        g.hold_left_ns[i] -= step;
        if (g.hold_left_ns[i] == 0) {
            release_button(ctx);
            return;
        }
        schedule_hold_step(i, due);
        return;
    }
    // Not counted: this step is held again, from now.
    schedule_hold_step(i, now);
}

int button(int argc, char** argv, SimBoardControlReply* reply) {
    if (argc == 1) {
        for (unsigned i = 0; i < kButtonCount; i++) {
            sim_board_control_reply(reply, "%s %s", kButtons[i].name, g.pressed[i] ? "pressed" : "released");
        }
        return 0;
    }
    const bool press = std::strcmp(argv[1], "press") == 0;
    if ((!press && std::strcmp(argv[1], "release") != 0) || argc < 3 || argc > (press ? 4 : 3)) {
        return sim_board_control_fail(reply, "usage: button press NAME [MS] | button release NAME");
    }
    const int i = find(kButtons, kButtonCount, argv[2]);
    if (i < 0) return sim_board_control_usage(reply, "no button '%s' (ok, back, start)", argv[2]);
    long ms = 0;
    if (argc == 4 && !parse_count(argv[3], 1, 3600000, &ms)) {
        return sim_board_control_usage(reply, "'%s' is not a duration in milliseconds", argv[3]);
    }
    if (g.release_event[i] != 0) {
        sim_event_cancel(g.release_event[i]);
        g.release_event[i] = 0;
    }
    if (!press) {
        release_button((void*)(uintptr_t)i);
        return 0;
    }
    if (ms > 0 && ms <= (long)kFirmwareDebounceMs) {
        sim_board_control_warn(
            reply,
            "a press of %ld ms is not longer than the firmware's debounce (%u ms): it may not "
            "see it",
            ms, kFirmwareDebounceMs);
    }
    g.pressed[i] = true;
    close_contact(kButtons[i], true);
    if (ms > 0) {
        g.hold_left_ns[i] = (uint64_t)ms * kMs;
        g.hold_run[i] = kHoldRunSteps;
        schedule_hold_step((unsigned)i, sim_time_now_ns());
    }
    return 0;
}

// ---- the mode switch ----
void bounce_step(void* ctx) {
    const uintptr_t v = (uintptr_t)ctx;
    close_contact(kPositions[v >> 1], (v & 1u) != 0);
}

void cancel_bounce() {
    for (unsigned i = 0; i < g.bounce_count; i++) sim_event_cancel(g.bounce_events[i]);
    g.bounce_count = 0;
}

int mode_switch(int argc, char** argv, SimBoardControlReply* reply) {
    if (argc == 1) {
        sim_board_control_reply(reply, "switch %s", kPositions[g.position].name);
        return 0;
    }
    long bounce_ms = 0;
    if (argc > 4 || (argc >= 3 && std::strcmp(argv[2], "bounce") != 0) || argc == 3 ||
        (argc == 4 && !parse_count(argv[3], 0, 30, &bounce_ms))) {
        return sim_board_control_fail(reply, "usage: switch [POSITION [bounce MS]]");
    }
    const int to = find(kPositions, kPositionCount, argv[1]);
    if (to < 0)
        return sim_board_control_usage(reply, "no position '%s' (vexa, status, off, apps, settings)",
                                       argv[1]);
    cancel_bounce();
    close_contact(kPositions[g.position], false);
    g.position = (unsigned)to;
    close_contact(kPositions[to], true);
    // The new contact chatters open and closed every half millisecond, and rests closed.
    const uint64_t now = sim_time_now_ns();
    const uint64_t steps = (uint64_t)bounce_ms * kMs / kBounceStepNs;
    for (uint64_t k = 1;
         k <= steps && g.bounce_count + 1 < sizeof(g.bounce_events) / sizeof(g.bounce_events[0]); k++) {
        const bool closed = (k % 2) == 0 || k == steps;
        g.bounce_events[g.bounce_count++] = sim_event_schedule(
            now + k * kBounceStepNs, bounce_step, (void*)(uintptr_t)(((unsigned)to << 1) | closed));
    }
    return 0;
}

// ---- the encoder ----
void phase_edge(void* ctx) {
    const uintptr_t v = (uintptr_t)ctx;
    sim_chip_gpio_drive(SimChipGpioUlp, kPhasePad[v >> 1],
                        (v & 1u) ? SimChipGpioDriveHigh : SimChipGpioDriveLow);
}

int encoder(int argc, char** argv, SimBoardControlReply* reply) {
    long detents = 0, ms = (long)kDetentMs;
    if (argc < 3 || argc > 4 || std::strcmp(argv[1], "turn") != 0 ||
        !parse_count(argv[2], -1000, 1000, &detents) || (argc == 4 && !parse_count(argv[3], 1, 1000, &ms))) {
        return sim_board_control_fail(reply, "usage: encoder turn N [MS]  (N from -1000 to 1000)");
    }
    // One detent is half a quadrature cycle: an edge of each phase, half the detent apart. Forward
    // (clockwise, N > 0) has A leading B. A turn starts when the one before has ended.
    const uint64_t now = sim_time_now_ns();
    uint64_t at = g.encoder_free_ns > now ? g.encoder_free_ns : now;
    const uint64_t half = (uint64_t)ms * kMs / 2;
    for (long i = 0; i < (detents < 0 ? -detents : detents); i++) {
        for (int edge = 0; edge < 2; edge++) {
            const bool toggle_a = (g.phase[0] == g.phase[1]) == (detents > 0);
            const unsigned phase = toggle_a ? 0 : 1;
            g.phase[phase] = !g.phase[phase];
            at += half;
            sim_event_schedule(at, phase_edge, (void*)(uintptr_t)((phase << 1) | (g.phase[phase] ? 1u : 0u)));
        }
    }
    g.encoder_free_ns = at;
    return 0;
}

// ---- the status light ----
// A channel lights while its counter runs and its pin is routed to the PWM as an output; its
// brightness is duty / period (inverted for an active-low output).
bool channel_level(const Channel& c, uint32_t* duty, uint32_t* period) {
    SimChipPwmChannel ch;
    sim_chip_mcpwm_channel(c.pwm, &ch);
    *duty = ch.duty;
    *period = ch.period;
    if (!sim_chip_mcpwm_output_active(c.pwm) || ch.period == 0) return false;
    if (sim_chip_gpio_function(SimChipGpioHp, c.pin) != kPwmFunction) return false;
    return sim_chip_gpio_output_enabled(SimChipGpioHp, c.pin);
}

// The 8-bit value the firmware's duty = value x period / 256 came from (rounded up, so each value
// comes back as itself); a duty above the period saturates.
unsigned colour_value(uint32_t duty, uint32_t period, bool active_high) {
    const uint32_t on = duty > period ? period : duty;
    const uint32_t level = active_high ? on : period - on;
    const uint32_t value = (uint32_t)(((uint64_t)level * 256 + period - 1) / period);
    return value > 255 ? 255 : value;
}

int light(int argc, char**, SimBoardControlReply* reply) {
    if (argc != 1) return sim_board_control_fail(reply, "usage: light");
    bool low = true, high = true;
    sim_chip_mcpwm_polarity(&low, &high);
    unsigned rgb[3];
    bool on[3];
    uint32_t duty[3], period[3];
    for (unsigned i = 0; i < 3; i++) {
        on[i] = channel_level(kLight[i], &duty[i], &period[i]);
        rgb[i] = on[i] ? colour_value(duty[i], period[i], high) : 0;
    }
    if (!on[0] && !on[1] && !on[2]) {
        sim_board_control_reply(reply, "light off");
    } else {
        sim_board_control_reply(reply, "light %02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    }
    for (unsigned i = 0; i < 3; i++) {
        if (on[i]) {
            sim_board_control_reply(reply, "%s %u/%u", kLight[i].name, (unsigned)duty[i],
                                    (unsigned)period[i]);
        } else {
            sim_board_control_reply(reply, "%s off", kLight[i].name);
        }
    }
    return 0;
}

}  // namespace

extern "C" void sim_board_inputs_attach(void) {
    static bool attached = false;
    if (attached) return;
    attached = true;
    sim_board_control_register("button",
                               "button                       each button's state\n"
                               "button press ok|back|start [MS]  press a button (released after MS ms)\n"
                               "button release ok|back|start     release it",
                               button);
    sim_board_control_register("switch",
                               "switch                       the mode switch's position\n"
                               "switch vexa|status|off|apps|settings [bounce MS]  turn it (bouncing MS ms)",
                               mode_switch);
    sim_board_control_register(
        "encoder",
        "encoder turn N [MS]          turn the knob N detents (N < 0: counter-clockwise), "
        "MS per detent (5)",
        encoder);
    sim_board_control_register("light", "light                        the status light's colour and duties",
                               light);
    g = State{};
    close_contact(kPositions[g.position], true);
}
