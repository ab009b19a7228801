// The simulated processor's BLE radio tests, for tests and the board: the direct test mode (a
// receiver or transmitter test on one channel, ended by a request that answers the packets received)
// and the packet-error-rate (PER) engine (a transmission or reception started and stopped by the
// kit's PER records, with statistics read by command 8). The kit's calls (rsi_ble.h) reach them;
// both end with the processor's shutdown. Host only.
//
// Direct test: rsi_ble_rx_test_mode / rsi_ble_tx_test_mode start a test when none runs (channel
// 0..39, PHY 1..4, payload type 0..7; otherwise 0x4E12), 0x4E0C while a direct or PER test runs;
// rsi_ble_end_test_mode answers the scripted count in rx, 0 in tx, and 0x4E0C when no test runs.
//
// PER: rsi_ble_per_transmit (cmd_ix 0x13) and rsi_ble_per_receive (cmd_ix 0x14) start with enable 1
// and stop with enable 0; another cmd_ix, channel above 39, a PHY code not 1, 2, 4 or 8 or an enable
// above 1 answers 0x4E12; a start while a test runs and a stop of a test not running answer 0x4E0C.
// rsi_bt_per_stats(8, ...) answers the statistics: in a burst transmission `tx_dones` counts the
// packets sent since its start at the transmit rate (16 bits, wrapping); in a reception each read
// takes the next step of the receive script (repeated from its first step once used up); zeros
// otherwise. Another command answers 0x4E12.
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_ble_test_modes.h is host-only"
#endif

#include <stdint.h>

#include <string>
#include <vector>

#include "rsi_ble.h"

// ---- Direct test mode ----
enum class SimBleDtmMode : uint8_t { None, Rx, Tx };
struct SimBleDtm {
    SimBleDtmMode mode = SimBleDtmMode::None;
    uint8_t channel = 0;
    uint8_t phy = 0;
    uint8_t length = 0;        // tx
    uint8_t payload_type = 0;  // tx
    uint8_t modulation = 0;    // rx
};
// The test running now.
SimBleDtm sim_ble_dtm(void);
// What the end of a receiver test answers (default 0); kept until changed or reset.
void sim_ble_dtm_set_rx_packets(uint16_t count);
uint16_t sim_ble_dtm_rx_packets(void);
// The state in words: "dtm none", "dtm rx channel=16 phy=1 modulation=0" or "dtm tx channel=16 phy=1
// length=32 payload=0", then "rx packets N".
std::string sim_ble_dtm_describe(void);

// ---- Packet-error-rate test ----
enum class SimBlePerMode : uint8_t { None, Tx, Rx };
SimBlePerMode sim_ble_per_mode(void);
// The records the running (or last) transmission and reception were started with.
rsi_ble_per_transmit_t sim_ble_per_transmit_record(void);
rsi_ble_per_receive_t sim_ble_per_receive_record(void);

// One statistics read of a reception.
struct SimBlePerRxStep {
    uint16_t crc_pass = 0;
    uint16_t crc_fail = 0;
    int8_t rssi = 0;
};
// The default receive script: 950 good and 50 bad packets at -40 dBm, repeated.
std::vector<SimBlePerRxStep> sim_ble_per_default_script(void);
// Replaces the receive script (empty: the default) and starts at its first step with the next read.
void sim_ble_per_set_script(const std::vector<SimBlePerRxStep>& script);
// Words "PASS/FAIL/RSSI" (RSSI signed, dBm), or the single word "default". False with a reason on a
// bad word.
bool sim_ble_per_parse_script(const std::vector<std::string>& words, std::vector<SimBlePerRxStep>* out,
                              std::string* error);
// Packets a second of a burst transmission (default 1000; at least 1).
void sim_ble_per_set_tx_rate(uint32_t packets_per_second);
// Statistics reads answered since the last reset.
uint32_t sim_ble_per_stats_reads(void);
// The state in words: "per none", "per tx channel=10 phy=2 mode=0 power=127" or "per rx channel=10
// phy=2", then "rx script ..." and "tx rate N/s".
std::string sim_ble_per_describe(void);

// Back to power-on: no test running, receive count 0, the default script and rate, reads 0.
void sim_ble_test_modes_reset(void);
