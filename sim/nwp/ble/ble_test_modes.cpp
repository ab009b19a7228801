// The simulated processor's BLE radio tests: the direct test mode and the packet-error-rate engine
// (sim_ble_test_modes.h). Their state goes with the processor: a boot or a shutdown ends every test.
#include "ble_test_modes.h"

#include <stdlib.h>
#include <string.h>

#include <cstdio>

#include "sim_ble.h"
#include "sim_ble_test_modes.h"
#include "sim_core.h"
#include "sim_nwp.h"

namespace {

// Keeps one shared record of the radio tests and answers the kit's calls from it. A direct test
// and a PER test exclude each other: a start first finds both idle, then records the mode that
// later calls look at. No radio work happens; results are worked out when asked for, from the
// simulated clock for a transmission and from a script for a reception. The `sim_ble_*` functions
// at the end set those answers and show the state, and a hook into the processor's boot and
// shutdown ends whatever runs.
constexpr uint8_t kPerTransmitCommand = 0x13;
constexpr uint8_t kPerReceiveCommand = 0x14;
constexpr uint8_t kPerStatsCommand = 8;
constexpr uint8_t kLastChannel = 39;
constexpr uint32_t kDefaultTxRate = 1000;

struct Engines {
    SimBleDtm dtm;
    // Kept apart from `dtm`, because ending a test clears that struct and this count has to
    // outlast it.
    uint16_t rx_packets = 0;

    SimBlePerMode per = SimBlePerMode::None;
    rsi_ble_per_transmit_t transmit = {};
    rsi_ble_per_receive_t receive = {};
    // Set by a successful start; per_stats measures a transmission's elapsed time from here.
    uint64_t per_started_ns = 0;
    std::vector<SimBlePerRxStep> script = sim_ble_per_default_script();
    // Counts the reads of the running reception and is not wrapped itself; per_stats reduces it
    // modulo the script's size.
    size_t step = 0;
    uint32_t tx_rate = kDefaultTxRate;
    uint32_t reads = 0;
};

Engines& engines() {
    static Engines* e = new Engines();  // never destroyed: kit threads may outlive static teardown
    return *e;
}

// Covers both kinds of test, so a direct test refuses a PER start and the other way round.
bool running(const Engines& e) {
    return e.dtm.mode != SimBleDtmMode::None || e.per != SimBlePerMode::None;
}

// Only the modes go: the scripted count, the script, the rate, the read counter and the last PER
// records survive a reboot, so a test can set them before the boot.
void end_tests() {
    Engines& e = engines();
    e.dtm = {};
    e.per = SimBlePerMode::None;
}

// The codes are single bits here, unlike the range 1 to 4 of the direct test: 3 is accepted there
// and refused here, 8 the reverse.
bool per_phy_valid(uint8_t phy) {
    return phy == 1 || phy == 2 || phy == 4 || phy == 8;
}

uint16_t le16(const uint8_t* b) {
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// Each byte is widened before its shift, so a top byte of 0x80 or more does not land in the sign
// bit of an int.
uint32_t le32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Starts or stops one kind of PER test: `enable` 1 starts `kind` when nothing runs, 0 stops it when it
// runs.
int32_t per_switch(SimBlePerMode kind, uint8_t enable) {
    Engines& e = engines();
    // Comes before the state checks, so an enable of 2 is a bad parameter whether or not a test
    // runs.
    if (enable > 1) return kSimBleStatusInvalidParameter;
    if (enable == 0) {
        // A stop must name the kind that runs: a receive stop during a transmission is refused and
        // the transmission goes on.
        if (e.per != kind) return kSimBleStatusDisallowed;
        e.per = SimBlePerMode::None;
        return 0;
    }
    if (running(e)) return kSimBleStatusDisallowed;
    e.per = kind;
    e.per_started_ns = sim_time_now_ns();
    // Each start replays the script from its first step, whatever an earlier reception used up.
    e.step = 0;
    return 0;
}

// The up flag is ignored, since a boot and a shutdown both end the tests.
void on_lifecycle(void*, bool) {
    end_tests();
}

// Registers during static initialisation. The hook list is created on first use, so the order in
// which source files initialise does not matter.
struct RegisterLifecycle {
    RegisterLifecycle() { sim_nwp_add_lifecycle_hook(on_lifecycle, nullptr); }
} register_lifecycle;

}  // namespace

namespace sim_ble_test_modes {

int32_t rx_test_mode(uint8_t channel, uint8_t phy, uint8_t modulation) {
    Engines& e = engines();
    // The running check comes first, so a bad channel during a test answers 0x4E0C, not 0x4E12.
    // The PER calls check their parameters first.
    if (running(e)) return kSimBleStatusDisallowed;
    if (channel > kLastChannel || phy < 1 || phy > 4 || modulation > 1) return kSimBleStatusInvalidParameter;
    e.dtm = {};
    e.dtm.mode = SimBleDtmMode::Rx;
    e.dtm.channel = channel;
    e.dtm.phy = phy;
    e.dtm.modulation = modulation;
    return 0;
}

int32_t tx_test_mode(uint8_t channel, uint8_t phy, uint8_t length, uint8_t payload_type) {
    Engines& e = engines();
    if (running(e)) return kSimBleStatusDisallowed;
    if (channel > kLastChannel || phy < 1 || phy > 4 || payload_type > 7)
        return kSimBleStatusInvalidParameter;
    e.dtm = {};
    e.dtm.mode = SimBleDtmMode::Tx;
    e.dtm.channel = channel;
    e.dtm.phy = phy;
    e.dtm.length = length;
    e.dtm.payload_type = payload_type;
    return 0;
}

int32_t end_test_mode(uint16_t* packets) {
    Engines& e = engines();
    if (e.dtm.mode == SimBleDtmMode::None) return kSimBleStatusDisallowed;
    // A null pointer leaves the test running, so the caller can still end it with a valid one.
    if (!packets) return kSimBleStatusInvalidParameter;
    *packets = e.dtm.mode == SimBleDtmMode::Rx ? e.rx_packets : 0;
    e.dtm = {};
    return 0;
}

int32_t per_transmit(const rsi_ble_per_transmit_t* transmit) {
    if (!transmit || transmit->cmd_ix != kPerTransmitCommand) return kSimBleStatusInvalidParameter;
    // Channels and PHY matter only for a start; a stop may carry anything in them.
    if (transmit->transmit_enable &&
        (transmit->rx_chnl_num > kLastChannel || transmit->tx_chnl_num > kLastChannel ||
         !per_phy_valid(transmit->phy_rate)))
        return kSimBleStatusInvalidParameter;
    const int32_t status = per_switch(SimBlePerMode::Tx, transmit->transmit_enable);
    // Stored only after a successful start, so a refused start or a stop leaves the record of the
    // last transmission readable.
    if (status == 0 && transmit->transmit_enable) engines().transmit = *transmit;
    return status;
}

int32_t per_receive(const rsi_ble_per_receive_t* receive) {
    if (!receive || receive->cmd_ix != kPerReceiveCommand) return kSimBleStatusInvalidParameter;
    if (receive->receive_enable && (receive->rx_chnl_num > kLastChannel ||
                                    receive->tx_chnl_num > kLastChannel || !per_phy_valid(receive->phy_rate)))
        return kSimBleStatusInvalidParameter;
    const int32_t status = per_switch(SimBlePerMode::Rx, receive->receive_enable);
    if (status == 0 && receive->receive_enable) engines().receive = *receive;
    return status;
}

int32_t per_stats(uint8_t command, rsi_bt_per_stats_t* stats) {
    Engines& e = engines();
    if (command != kPerStatsCommand || !stats) return kSimBleStatusInvalidParameter;
    memset(stats, 0, sizeof(*stats));
    // Counts accepted reads even when no test runs and the answer is all zeros.
    e.reads++;
    if (e.per == SimBlePerMode::Tx && e.transmit.transmit_mode == 0) {
        // Whole milliseconds only. At 1000 packets a second, 250 ms gives 250; 70 s gives 70000,
        // which the 16-bit field shows as 4464.
        const uint64_t elapsed_ms = (sim_time_now_ns() - e.per_started_ns) / 1000000u;
        stats->tx_dones = static_cast<uint16_t>(elapsed_ms * e.tx_rate / 1000u);
    } else if (e.per == SimBlePerMode::Rx && !e.script.empty()) {
        // With three steps the fourth read has `step` 3, and 3 % 3 returns to the first one.
        const SimBlePerRxStep& s = e.script[e.step % e.script.size()];
        e.step++;
        stats->crc_pass_cnt = s.crc_pass;
        stats->crc_fail_cnt = s.crc_fail;
        stats->rssi = s.rssi;
        // The default step gives 950 + 50 = 1000. The sum is cut to 16 bits, so two large counts
        // wrap.
        stats->id_pkts_rcvd = static_cast<uint16_t>(s.crc_pass + s.crc_fail);
    }
    return 0;
}

}  // namespace sim_ble_test_modes

SimBleDtm sim_ble_dtm(void) {
    return engines().dtm;
}

void sim_ble_dtm_set_rx_packets(uint16_t count) {
    engines().rx_packets = count;
}

uint16_t sim_ble_dtm_rx_packets(void) {
    return engines().rx_packets;
}

std::string sim_ble_dtm_describe(void) {
    const Engines& e = engines();
    char line[128];
    switch (e.dtm.mode) {
        case SimBleDtmMode::Rx:
            snprintf(line, sizeof line, "dtm rx channel=%u phy=%u modulation=%u", e.dtm.channel, e.dtm.phy,
                     e.dtm.modulation);
            break;
        case SimBleDtmMode::Tx:
            snprintf(line, sizeof line, "dtm tx channel=%u phy=%u length=%u payload=%u", e.dtm.channel,
                     e.dtm.phy, e.dtm.length, e.dtm.payload_type);
            break;
        default:
            snprintf(line, sizeof line, "dtm none");
    }
    return std::string(line) + "\nrx packets " + std::to_string(e.rx_packets);
}

SimBlePerMode sim_ble_per_mode(void) {
    return engines().per;
}

rsi_ble_per_transmit_t sim_ble_per_transmit_record(void) {
    return engines().transmit;
}

rsi_ble_per_receive_t sim_ble_per_receive_record(void) {
    return engines().receive;
}

std::vector<SimBlePerRxStep> sim_ble_per_default_script(void) {
    SimBlePerRxStep step;
    step.crc_pass = 950;
    step.crc_fail = 50;
    step.rssi = -40;
    return {step};
}

void sim_ble_per_set_script(const std::vector<SimBlePerRxStep>& script) {
    Engines& e = engines();
    // Keeps the script from ever being empty, which is also how the word "default", parsed to an
    // empty list, takes effect.
    e.script = script.empty() ? sim_ble_per_default_script() : script;
    e.step = 0;
}

bool sim_ble_per_parse_script(const std::vector<std::string>& words, std::vector<SimBlePerRxStep>* out,
                              std::string* error) {
    out->clear();
    // Succeeds with `out` empty; sim_ble_per_set_script turns that into the default script.
    if (words.size() == 1 && words[0] == "default") return true;
    for (const std::string& word : words) {
        unsigned pass = 0, fail = 0;
        int rssi = 0;
        char tail = 0;
        // The trailing %c catches leftovers: "950/50/-40" converts three fields, "950/50/-40x"
        // four, and only three pass. %u accepts a minus sign and wraps, so a leading one is
        // refused here, while "1/-5/0" yields 4294967291 and fails the range check.
        if (sscanf(word.c_str(), "%u/%u/%d%c", &pass, &fail, &rssi, &tail) != 3 || word[0] == '-' ||
            pass > 0xFFFF || fail > 0xFFFF || rssi < -128 || rssi > 127) {
            *error = "bad step '" + word + "' (PASS/FAIL/RSSI, RSSI from -128 to 127)";
            return false;
        }
        SimBlePerRxStep step;
        step.crc_pass = static_cast<uint16_t>(pass);
        step.crc_fail = static_cast<uint16_t>(fail);
        step.rssi = static_cast<int8_t>(rssi);
        out->push_back(step);
    }
    // Reached with no words at all; a bad word has already returned, leaving the steps before it
    // in `out`.
    if (out->empty()) {
        *error = "no step";
        return false;
    }
    return true;
}

void sim_ble_per_set_tx_rate(uint32_t packets_per_second) {
    // The rate applies to the whole elapsed time at the next read, so changing it during a
    // transmission also rescales the packets already counted.
    engines().tx_rate = packets_per_second ? packets_per_second : 1;
}

uint32_t sim_ble_per_stats_reads(void) {
    return engines().reads;
}

std::string sim_ble_per_describe(void) {
    const Engines& e = engines();
    char line[160];
    if (e.per == SimBlePerMode::Tx) {
        snprintf(line, sizeof line, "per tx channel=%u phy=%u mode=%u power=%u length=%u access=0x%08lX",
                 e.transmit.tx_chnl_num, e.transmit.phy_rate, e.transmit.transmit_mode, e.transmit.tx_power,
                 le16(e.transmit.pkt_len), static_cast<unsigned long>(le32(e.transmit.access_addr)));
    } else if (e.per == SimBlePerMode::Rx) {
        snprintf(line, sizeof line, "per rx channel=%u phy=%u access=0x%08lX", e.receive.rx_chnl_num,
                 e.receive.phy_rate, static_cast<unsigned long>(le32(e.receive.access_addr)));
    } else {
        snprintf(line, sizeof line, "per none");
    }
    // Copied out before the loop below reuses `line` for each step.
    std::string text = line;
    text += "\nrx script";
    for (const SimBlePerRxStep& s : e.script) {
        snprintf(line, sizeof line, " %u/%u/%d", s.crc_pass, s.crc_fail, s.rssi);
        text += line;
    }
    text += "\ntx rate " + std::to_string(e.tx_rate) + "/s";
    return text;
}

void sim_ble_test_modes_reset(void) {
    Engines& e = engines();
    // Replaces the contents in place, so the lifecycle hook stays registered and keeps working on
    // the same object.
    e = Engines();
}
