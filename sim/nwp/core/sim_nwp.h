// The simulated network processor's core, for the other parts of the model (sim/nwp/<part>), the
// board and tests. Host only: firmware code sees the kit's API (sim/kits/include) and nothing here.
//
// The core boots and shuts down the processor (sl_wifi_init / sl_wifi_deinit, and sl_net_init /
// sl_net_deinit through the firmware's client hooks), runs the kit's two threads, made through the
// kit RTOS API as the kit makes them, serialises the kit's commands under one kit mutex, answers the
// identity queries and keeps the processor's common flash in a file.
//
// Everything here runs on the thread that holds the simulated CPU (a firmware context or a callback
// of the simulated core); a host thread of its own hands work over with sim_post_async first.
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_nwp.h is host-only"
#endif

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <sl_status.h>
#include <sl_wifi.h>

#ifdef __cplusplus
extern "C" {
#endif

// The processor's interrupt line towards the application core ("TASS_P2P"). Its handler sets the
// kit threads' event flags from interrupt context.
#define SIM_NWP_IRQ_LINE 74u

// ---- Commands: what every kit call of a model does first ----
//
// sim_nwp_command_begin(name) logs the call under `name`, then answers, in this order: the status a
// test injected for the call's next run (sim_nwp_inject_status), SL_STATUS_NOT_INITIALIZED while the
// processor is down, or SL_STATUS_OK with the kit's command mutex taken. Only after SL_STATUS_OK does
// the caller run the command and end it with sim_nwp_command_end(), which gives the mutex back; any
// other status is the call's answer. Commands of concurrent callers thus run one after the other, as
// the kit queues them. Not from an interrupt, and not from the kit's own threads.
sl_status_t sim_nwp_command_begin(const char* name);
void sim_nwp_command_end(void);
// The same, with the call's arguments (printf-style, at most 255 bytes) kept beside its name in the
// log.
sl_status_t sim_nwp_command_begin_args(const char* name, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The processor is booted (between a successful sl_wifi_init and its sl_wifi_deinit).
bool sim_nwp_is_booted(void);
// The configuration it was booted with (valid while booted): its oper_mode and coex_mode decide
// which features the models offer.
const sl_wifi_device_configuration_t* sim_nwp_boot_configuration(void);

// Runs fn(ctx, up) at the end of every boot (up true, in the booting thread, the kit threads
// running) and at the start of every shutdown (up false, the kit threads still running), so a model
// resets its state with the processor's.
void sim_nwp_add_lifecycle_hook(void (*fn)(void* ctx, bool up), void* ctx);

// ---- Events: work on the kit's threads ----
//
// sim_nwp_post queues fn(ctx) to run on "si91x_async_rx_event" (priority 27), where the kit calls
// the firmware's event callbacks, and raises the processor's interrupt; posts run in order. It
// answers false (and queues nothing) while the processor is down. May be called from an interrupt.
bool sim_nwp_post(void (*fn)(void* ctx), void* ctx);
// Queues a received Ethernet frame for "sli_wifi_command_engine" (priority 26), which hands it to the
// firmware's sl_si91x_host_process_data_frame in a kit buffer (a 16-byte header whose first 16-bit
// field is the length, then the frame; at least 60 frame bytes, zero past the frame's own). False
// while the processor is down.
bool sim_nwp_deliver_frame(const uint8_t* frame, uint16_t length);
// The event handler given to sl_wifi_init (NULL while down).
sl_wifi_event_handler_t sim_nwp_event_handler(void);

// ---- Test API ----
//
// Back to the power-on state: down (only while down; a booted processor is a fatal error), identity
// values to their defaults, no injected statuses, the call log empty, the common flash file's path
// kept.
void sim_nwp_reset(void);
// The next `count` calls logged under `name` (a kit function's name) answer `status`, doing nothing
// else. Injections add up in order.
void sim_nwp_inject_status(const char* name, sl_status_t status, uint32_t count);
// The call log keeps the last SIM_NWP_CALL_LOG_CAPACITY calls (index 0 the oldest kept), so a
// firmware that runs for days holds a bounded log; the count by name covers every call since the
// log was last emptied.
#define SIM_NWP_CALL_LOG_CAPACITY 4096u
// Empties the call log and the counts, whatever the processor's state; injected statuses stay.
void sim_nwp_call_log_clear(void);
// Calls logged under `name` since the last reset or clear (injected ones included, also those the
// log no longer holds), and the log's entries.
uint32_t sim_nwp_call_count(const char* name);
uint32_t sim_nwp_call_log_size(void);
const char* sim_nwp_call_log_at(uint32_t index);
// Entry `index`'s arguments ("" when none were logged), its simulated time, and the whole entry as
// one line: "SECONDS.MICROS NAME ARGS" (NULL/0 past the end). The text stays valid until the next
// call of sim_nwp_call_text_at or a reset.
const char* sim_nwp_call_args_at(uint32_t index);
uint64_t sim_nwp_call_time_ns_at(uint32_t index);
const char* sim_nwp_call_text_at(uint32_t index);

// Identity values the processor reports.
void sim_nwp_set_mac_address(const uint8_t mac[6]);
void sim_nwp_set_bt_address(const uint8_t address[6]);
void sim_nwp_set_firmware_version(const sl_wifi_firmware_version_t* version);

// The kit threads now (NULL while down), for tests.
void* sim_nwp_async_thread(void);
void* sim_nwp_engine_thread(void);

// ---- Common flash ----
//
// 20 480 bytes (0x0000-0x4FFF) kept in a file with NOR rules: erased bytes are 0xFF, programming only
// clears bits (a write over programmed bytes ANDs into them), an erase sets the range to 0xFF. An
// access outside the range, or while the processor is down, fails. The file is created erased when
// missing and written through at every change, so the contents survive the process.
#define SIM_NWP_COMMON_FLASH_SIZE 0x5000u
// The file (default: sim_flash_dir()/nwp_common_flash.bin). Takes effect at the next access.
void sim_nwp_flash_set_path(const char* path);
const char* sim_nwp_flash_path(void);
// Direct access for tests: read or overwrite bytes (no NOR rule, written through to the file).
void sim_nwp_flash_peek(uint32_t address, uint8_t* out, uint32_t length);
void sim_nwp_flash_poke(uint32_t address, const uint8_t* data, uint32_t length);
// Loads the file again at the next access, as a restarted process would.
void sim_nwp_flash_reload(void);
// The power stays on for `operations` more program or erase operations (-1: for ever); a cut write
// answers SL_STATUS_FAIL.
void sim_nwp_flash_cut_power_after(int64_t operations);
// The power goes inside the operation after `operations` whole ones, at its byte `byte`
// (SimFlashFile::cut_power_at: `bits` are the bits of that byte that change).
void sim_nwp_flash_cut_power_at(int64_t operations, uint32_t byte, uint8_t bits);
// Program and erase operations since the file was last loaded; the length of the `index`-th (0 past
// the last) and whether it was an erase.
uint64_t sim_nwp_flash_operations(void);
uint32_t sim_nwp_flash_operation(uint64_t index, bool* erase);

#ifdef __cplusplus
}
#endif
