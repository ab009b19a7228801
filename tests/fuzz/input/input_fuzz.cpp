// The input service's debounce and its events: the pins' samples of many ticks through the service's
// tick, over the board's pin table, and every reported change made into the event it sends.
//
// Input: pairs {pins u8, ticks u8}: bit i of `pins` is pin i's sample (1: active) for 1 + ticks % 32
// ticks in a row; the first kMaxPairs pairs (a count reaches its end in 10 ticks, so a longer input
// reaches no state a shorter one does not).
//
// The contract checked, from the debounce's description: a pin's count stays within 0 to 10, rises by
// one in a tick its sample is active and falls by one in a tick it is not, until an end; a pin's
// change is reported only in a tick where no pin earlier in the table counts, once its count is at
// the end of its new level, and a pin is never reported twice for one level; a tick is said to move
// exactly when some count changed. A button's report is its press or release, a switch reports only
// the position it arrives at, and the event's reserved bytes are 0.
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "input_i.h"

namespace {

constexpr size_t kMaxPairs = 24;

struct Pin {
    unsigned count = 0;
    bool level = false;
};

struct Tick {
    std::vector<InputKeyState>* states;
    std::vector<size_t> reported;
};

void record(InputKeyState* state, void* context) {
    Tick* t = static_cast<Tick*>(context);
    t->reported.push_back((size_t)(state - t->states->data()));
}

void check_event(const InputKeyState& s) {
    InputCommonEvent event;
    memset(&event, 0xA5, sizeof(event));
    const bool made = input_event_of(&s, &event);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&event);
    switch (s.pin->device) {
        case InputDeviceButton:
            FUZZ_REQUIRE(made, "a button's change made no event");
            FUZZ_REQUIRE(raw[0] == InputDeviceButton && raw[1] == 0 && raw[2] == s.pin->button &&
                             raw[3] == (s.level ? InputActionPress : InputActionRelease),
                         "button event %02x %02x %02x %02x", raw[0], raw[1], raw[2], raw[3]);
            break;
        case InputDeviceSwitch:
            FUZZ_REQUIRE(made == s.level, "a switch position %s made %s", s.level ? "reached" : "left",
                         made ? "an event" : "none");
            if (made)
                FUZZ_REQUIRE(
                    raw[0] == InputDeviceSwitch && raw[1] == 0 && raw[2] == s.pin->pos && raw[3] == 0,
                    "switch event %02x %02x %02x %02x", raw[0], raw[1], raw[2], raw[3]);
            break;
        default:
            FUZZ_REQUIRE(false, "a pin of device %u", (unsigned)s.pin->device);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_REQUIRE(input_pins_count <= 8, "%zu pins", input_pins_count);
    std::vector<InputKeyState> states;
    for (size_t i = 0; i < input_pins_count; i++) states.push_back({&input_pins[i], 0, false});
    std::vector<Pin> model(input_pins_count);
    for (size_t at = 0; at + 1 < size && at < 2 * kMaxPairs; at += 2) {
        for (unsigned n = 0; n <= data[at + 1] % 32u; n++) {
            bool active[8] = {};
            for (size_t i = 0; i < input_pins_count; i++) active[i] = (data[at] >> i) & 1;
            Tick tick{&states, {}};
            const bool moved = input_debounce_tick(states.data(), input_pins_count, active, record, &tick);

            // The model: counts first, then which pins may report.
            bool model_moved = false;
            std::vector<size_t> expected;
            for (size_t i = 0; i < input_pins_count; i++) {
                Pin& p = model[i];
                const unsigned before = p.count;
                if (active[i] && p.count < INPUT_DEBOUNCE_COUNT) p.count++;
                if (!active[i] && p.count > 0) p.count--;
                if (p.count != before) {
                    model_moved = true;
                } else if (!model_moved && p.level != active[i]) {
                    p.level = active[i];
                    expected.push_back(i);
                }
            }
            FUZZ_REQUIRE(moved == model_moved, "the tick said %s", moved ? "moved" : "still");
            FUZZ_REQUIRE(tick.reported == expected, "%zu pins reported, %zu expected", tick.reported.size(),
                         expected.size());
            for (size_t i = 0; i < input_pins_count; i++) {
                FUZZ_REQUIRE(states[i].debounce_count == model[i].count && states[i].level == model[i].level,
                             "pin %zu: count %u level %d, expected %u %d", i, states[i].debounce_count,
                             states[i].level, model[i].count, model[i].level);
            }
            for (size_t i : tick.reported) {
                FUZZ_REQUIRE(states[i].debounce_count == (states[i].level ? INPUT_DEBOUNCE_COUNT : 0u),
                             "pin %zu reported before its count's end", i);
                check_event(states[i]);
            }
        }
    }
    return 0;
}
