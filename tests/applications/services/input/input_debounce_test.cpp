// The input service's debounce tick as the algorithm defines it, over the board's eight input pins:
// sample sequences in, reported changes and their ticks out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_i.h"

namespace {

struct Report {
    int tick;
    size_t pin;
    bool level;
    bool operator==(const Report&) const = default;
};

struct Trace {
    std::vector<InputKeyState> states;
    std::vector<Report> reports;
    int tick = 0;
    int last_moved_tick = -1;
};

void record(InputKeyState* state, void* context) {
    Trace* run = static_cast<Trace*>(context);
    run->reports.push_back({run->tick, (size_t)(state - run->states.data()), state->level});
}

// samples[k][i]: pin i's sample at tick k+1 ('1' active); pins beyond a row's length are inactive.
Trace debounce(const std::vector<std::string>& samples) {
    Trace run;
    for (size_t i = 0; i < input_pins_count; i++) run.states.push_back({&input_pins[i], 0, false});
    for (const std::string& row : samples) {
        run.tick++;
        bool active[8] = {};
        for (size_t i = 0; i < row.size() && i < 8; i++) active[i] = row[i] == '1';
        if (input_debounce_tick(run.states.data(), input_pins_count, active, record, &run)) {
            run.last_moved_tick = run.tick;
        }
    }
    return run;
}

std::vector<std::string> repeat(const std::string& row, int n) {
    return std::vector<std::string>((size_t)n, row);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(InputDebounce, SampleSequencesReportAsTheCountsReachTheirEnds) {
    struct Case {
        const char* what;
        std::vector<std::string> samples;
        std::vector<Report> reports;
    };
    const Case cases[] = {
        // Ten samples take the count to its end; the change is reported in the tick after.
        {"a held press", repeat("1", 15), {{11, 0, true}}},
        {"a press of 15 ticks and its release",
         repeat("1", 15) + repeat("0", 15),
         {{11, 0, true}, {26, 0, false}}},
        {"bounce on press gives one press",
         std::vector<std::string>{"1", "0", "1", "0", "1"} + repeat("1", 12),
         {{15, 0, true}}},
        {"a short blip never reports", repeat("1", 5) + repeat("0", 20), {}},
        // The count integrates: a dropout within the press only delays it.
        {"8 active, 1 inactive, 4 active", repeat("1", 8) + repeat("0", 1) + repeat("1", 4), {{13, 0, true}}},
        {"9 active then released", repeat("1", 9) + repeat("0", 12), {}},
        {"two buttons in the same instant, in table order",
         repeat("111", 12),
         {{11, 0, true}, {11, 1, true}, {11, 2, true}}},
        // Pin 2 reaches its end at tick 10 while pin 0, earlier in the table, still counts until
        // tick 13: pin 2 is reported in tick 14, together with pin 0.
        {"an earlier pin still counting holds a later one back",
         repeat("001", 3) + repeat("101", 12),
         {{14, 0, true}, {14, 2, true}}},
        {"a later pin still counting holds nothing back",
         repeat("10", 3) + repeat("11", 12),
         {{11, 0, true}, {14, 1, true}}},
        {"a switch position pin like any other", repeat("00000001", 11), {{11, 7, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Trace run = debounce(c.samples);
        EXPECT_EQ(run.reports, c.reports);
    }
}

TEST(InputDebounce, OneBouncingPinHoldsBackEveryLaterPinWhileItMoves) {
    // Pin 0 chatters on every tick for 40 ticks; pin 1 is pressed and steady all along.
    std::vector<std::string> samples;
    for (int k = 0; k < 40; k++) samples.push_back(k % 2 == 0 ? "11" : "01");
    samples = samples + repeat("01", 3);
    const Trace run = debounce(samples);
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0].pin, 1u);
    EXPECT_EQ(run.reports[0].tick, 41);  // the first tick in which pin 0 rests at 0
}

TEST(InputDebounce, TickSaysWhetherAnyPinStillCounts) {
    EXPECT_EQ(debounce(repeat("1", 10)).last_moved_tick, 10);
    // Ticks 11 (the report) and 12 have no pin moving.
    EXPECT_EQ(debounce(repeat("1", 12)).last_moved_tick, 10);
    EXPECT_EQ(debounce(repeat("1", 3) + repeat("0", 5)).last_moved_tick, 6);
}

TEST(InputDebounce, ChangesBecomeEventsAndLeavingASwitchPositionBecomesNone) {
    struct Case {
        size_t pin;
        bool level;
        bool makes_event;
        uint8_t bytes[4];
    };
    const Case cases[] = {
        {0, true, true, {0, 0, 0, 0}},   // Ok press
        {1, false, true, {0, 0, 1, 1}},  // Back release
        {2, true, true, {0, 0, 2, 0}},   // Start/Pause press
        {5, true, true, {1, 0, 2, 0}},   // Switch Off
        {6, true, true, {1, 0, 3, 0}},   // Switch Apps
        {6, false, false, {}},           // leaving Apps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin);
        const InputKeyState state = {&input_pins[c.pin], INPUT_DEBOUNCE_COUNT, c.level};
        InputCommonEvent event;
        ASSERT_EQ(input_event_of(&state, &event), c.makes_event);
        if (c.makes_event)
            EXPECT_EQ(std::string((const char*)&event, 4), std::string((const char*)c.bytes, 4));
    }
    InputCommonEvent encoder = {};
    encoder.device = InputDeviceEncoder;
    encoder.encoder_delta = -3;
    EXPECT_EQ(std::string((const char*)&encoder, 4), std::string("\x02\x00\xFD\xFF", 4));
}

}  // namespace
