// The simulated network processor's core: boot and shutdown, the kit's two threads, the command
// mutex, the interrupt, identity values and common flash (see sim_nwp.h).
//
// The kit's threads, mutex and event flags are made through the kit RTOS API, exactly as the kit
// makes them on the chip, so the firmware's adaptation of that API is what runs them. State here is
// touched only by the context that holds the simulated CPU, and never across a preemption point
// without a check, so it needs no host lock.
#include "sim_nwp.h"

#include <sl_glue/cmsis_os2.h>
#include <rsi_bt_common.h>
#include <sl_net.h>
#include <sl_si91x_driver.h>
#include <sl_wifi.h>

#include <cmsis_core.h>
#include <sim_core.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim_flash_file.h"

// Boots and shuts down the simulated network processor and answers the firmware's kit calls from
// one shared state. Kit calls are logged by name and may take an injected status instead of
// running. Commands then run between sim_nwp_command_begin and sim_nwp_command_end, which hold the
// command mutex. Work for the firmware goes the other way: it is queued, the interrupt is pended,
// its handler sets an event flag, and one of the two kit threads empties the queue. Threads, flags
// and mutex exist only between sl_wifi_init and sl_wifi_deinit, so entry points check `booted`
// before using them.
extern "C" int fw_printf(const char* format, ...);

namespace {

constexpr uint32_t kFlagWork = 1u << 0;
constexpr uint32_t kFlagStop = 1u << 1;

// Preemption level of the processor's interrupt: below the RTOS mask, so its handler may set flags.
constexpr uint32_t kIrqLevel = 7;

// `ctx` stays the poster's: it is passed to `fn` and never freed here, not even when a shutdown
// drops the post.
struct Post {
    void (*fn)(void* ctx);
    void* ctx;
};

struct LifecycleHook {
    void (*fn)(void* ctx, bool up);
    void* ctx;
};

const uint8_t kDefaultMac[6] = {0x00, 0x23, 0xA7, 0x5C, 0x10, 0x01};
// Held lowest byte first, the reverse of kDefaultMac; rsi_6byte_dev_address_to_ascii prints it
// from the last byte back.
const uint8_t kDefaultBtAddress[6] = {0x02, 0x10, 0x5C, 0xA7, 0x23, 0x00};
const sl_wifi_firmware_version_t kDefaultVersion = {0x0B, 0x0E, 2, 12, 1, 3, 0, 19};

// One logged call: the kit function's name, its arguments (empty when the call gave none) and the
// simulated time it was made.
struct Call {
    std::string name;
    std::string args;
    uint64_t time_ns;
};

// `booting`, `booted` and `stopping` mark the phases of a processor's life. The RTOS handles are
// null outside it, while the configuration, identity, log, injected statuses and hooks outlive a
// shutdown.
struct Nwp {
    bool booting = false;
    bool booted = false;
    // Set while a shutdown winds down with `booted` already false, so the interrupt handler still
    // serves work queued before it.
    bool stopping = false;
    sl_wifi_device_configuration_t config = {};
    sl_wifi_event_handler_t handler = nullptr;
    osMutexId_t command_mutex = nullptr;
    osEventFlagsId_t async_flags = nullptr;
    osEventFlagsId_t engine_flags = nullptr;
    osThreadId_t async_thread = nullptr;
    osThreadId_t engine_thread = nullptr;
    std::deque<Post> posts;
    // Owns its buffers: the engine thread frees each one after processing it, and a shutdown frees
    // those left over.
    std::deque<sl_wifi_buffer_t*> frames;

    uint8_t mac[6];
    uint8_t bt_address[6];
    sl_wifi_firmware_version_t version;

    // Statuses wait per call name and are used up in the order they were injected.
    std::map<std::string, std::deque<sl_status_t>> injected;
    // The last SIM_NWP_CALL_LOG_CAPACITY calls, oldest first; the counts by name cover every call
    // since the log was last emptied.
    std::deque<Call> log;
    std::map<std::string, uint32_t> counts;
    std::string text;  // built on demand for sim_nwp_call_text_at
    std::vector<LifecycleHook> hooks;

    Nwp() { reset_identity(); }
    void reset_identity() {
        memcpy(mac, kDefaultMac, 6);
        memcpy(bt_address, kDefaultBtAddress, 6);
        version = kDefaultVersion;
    }
};

Nwp& nwp() {
    static Nwp* instance = new Nwp();  // never destroyed: kit threads may outlive static teardown
    return *instance;
}

SimFlashFile& flash() {
    static SimFlashFile* file = new SimFlashFile("nwp_common_flash.bin", SIM_NWP_COMMON_FLASH_SIZE);
    return *file;
}

// Logs the call and takes an injected status, if any (true: `status` is the answer).
bool log_and_inject(const char* name, sl_status_t* status) {
    Nwp& n = nwp();
    // The oldest entry makes room, so a count by name can exceed the number of entries still in
    // the log.
    if (n.log.size() == SIM_NWP_CALL_LOG_CAPACITY) n.log.pop_front();
    n.log.push_back({name, std::string(), sim_time_now_ns()});
    n.counts[name]++;
    auto it = n.injected.find(name);
    // The call is already logged and counted here, so an injected failure shows up like a real
    // call. On false `status` stays unset and must not be read.
    if (it == n.injected.end() || it->second.empty()) return false;
    *status = it->second.front();
    it->second.pop_front();
    return true;
}

// Callers queue their work first: the handler looks at the queues and does nothing when they are
// empty.
void raise_irq() {
    sim_nvic_pend(SIM_NWP_IRQ_LINE);
}

void async_thread_body(void*) {
    Nwp& n = nwp();
    for (;;) {
        uint32_t flags =
            osEventFlagsWait(n.async_flags, kFlagWork | kFlagStop, osFlagsWaitAny, osWaitForever);
        // An error result also has low bits set, so it must be ruled out before the stop bit means
        // anything.
        if ((flags & osFlagsError) == 0 && (flags & kFlagStop)) return;
        // One flag stands for any number of posts, so the whole queue is emptied on each wake-up.
        // A post added by a running `fn` is picked up by the same loop.
        while (!n.posts.empty()) {
            Post post = n.posts.front();
            // Removed before the call, since `fn` may add posts or let another thread run and
            // change the queue.
            n.posts.pop_front();
            post.fn(post.ctx);
        }
    }
}

void engine_thread_body(void*) {
    Nwp& n = nwp();
    for (;;) {
        uint32_t flags =
            osEventFlagsWait(n.engine_flags, kFlagWork | kFlagStop, osFlagsWaitAny, osWaitForever);
        if ((flags & osFlagsError) == 0 && (flags & kFlagStop)) return;
        while (!n.frames.empty()) {
            sl_wifi_buffer_t* buffer = n.frames.front();
            n.frames.pop_front();
            // The buffer is freed as soon as this returns, so the receiver must copy what it wants
            // to keep.
            sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, buffer);
            free(buffer);
        }
    }
}

void run_hooks(bool up) {
    // Works on a copy, so a hook that registers another one does not disturb the loop; the new one
    // first runs at the next change.
    std::vector<LifecycleHook> hooks = nwp().hooks;
    for (const LifecycleHook& hook : hooks) hook.fn(hook.ctx, up);
}

// A flash access's range check: inside the user range and the processor up.
sl_status_t flash_access(const char* name, uint32_t address, uint32_t length) {
    // OK from here returns with the command mutex held, and the caller must end the command. The
    // range failure below has already released it.
    sl_status_t status = sim_nwp_command_begin(name);
    if (status != SL_STATUS_OK) return status;
    // Compares with the room left instead of adding, because 0xFFFFFFF0 + 0x20 would wrap to 0x10
    // and pass. The first test keeps the subtraction from wrapping, and also refuses a zero length
    // at the very end.
    if (address >= SIM_NWP_COMMON_FLASH_SIZE || length > SIM_NWP_COMMON_FLASH_SIZE - address) {
        sim_nwp_command_end();
        return SL_STATUS_INVALID_PARAMETER;
    }
    return SL_STATUS_OK;
}

}  // namespace

// The processor's interrupt: wakes whichever kit thread has work. Event flags set from an interrupt
// reach their waiters through the timer thread, as on the chip.
extern "C" void IRQ074_Handler(void) {
    Nwp& n = nwp();
    // Before the first boot and after a shutdown the event flags are null, so a stray interrupt
    // must stop here.
    if (!n.booted && !n.stopping) return;
    if (!n.posts.empty()) osEventFlagsSet(n.async_flags, kFlagWork);
    if (!n.frames.empty()) osEventFlagsSet(n.engine_flags, kFlagWork);
}

extern "C" {

// ---- Boot and shutdown ----

sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void* device_context,
                         sl_wifi_event_handler_t event_handler) {
    sl_status_t status;
    // Comes before the state checks, so an injected failure leaves the processor exactly as it
    // was.
    if (log_and_inject("sl_wifi_init", &status)) return status;
    Nwp& n = nwp();
    // Booting makes RTOS calls, which may switch threads: a second caller meanwhile finds it booting.
    if (n.booted || n.booting) return SL_STATUS_ALREADY_INITIALIZED;
    if (!configuration) return SL_STATUS_NULL_POINTER;
    // Set before the first RTOS call, since that is where another thread can get in and call this
    // again.
    n.booting = true;
    // A copy of the structure, so sim_nwp_boot_configuration does not depend on the caller's
    // storage.
    n.config = *configuration;
    n.handler = event_handler;

    static const osMutexAttr_t mutex_attr = {"sl_command_mutex", 0, nullptr, 0};
    static const osEventFlagsAttr_t async_flags_attr = {"si91x_async_flags", 0, nullptr, 0};
    static const osEventFlagsAttr_t engine_flags_attr = {"si91x_command_flags", 0, nullptr, 0};
    // The null memory pointers leave the allocation to the RTOS. This thread has a stack of 1536
    // bytes and ranks one priority step above the command engine, so posts run ahead of frames.
    static const osThreadAttr_t async_attr = {"si91x_async_rx_event", 0, nullptr, 0, nullptr, 1536,
                                              osPriorityRealtime1,    0, 0};
    static const osThreadAttr_t engine_attr = {"sli_wifi_command_engine", 0, nullptr, 0, nullptr, 1636,
                                               osPriorityRealtime,        0, 0};
    n.command_mutex = osMutexNew(&mutex_attr);
    n.async_flags = osEventFlagsNew(&async_flags_attr);
    n.engine_flags = osEventFlagsNew(&engine_flags_attr);
    if (!n.command_mutex || !n.async_flags || !n.engine_flags) sim_fatal("nwp: kit objects not created");
    // The threads come after the flags: at these priorities they may run at once, and their first
    // act is to wait on them.
    n.async_thread = osThreadNew(async_thread_body, nullptr, &async_attr);
    n.engine_thread = osThreadNew(engine_thread_body, nullptr, &engine_attr);
    if (!n.async_thread || !n.engine_thread) sim_fatal("nwp: kit threads not created");

    // The priority is set and any stale request cleared before the line is enabled, so the handler
    // never runs at a level from which it may not call the RTOS.
    NVIC_SetPriority((IRQn_Type)SIM_NWP_IRQ_LINE,
                     NVIC_EncodePriority(NVIC_GetPriorityGrouping(), kIrqLevel, 0));
    NVIC_ClearPendingIRQ((IRQn_Type)SIM_NWP_IRQ_LINE);
    NVIC_EnableIRQ((IRQn_Type)SIM_NWP_IRQ_LINE);

    // `booted` goes up before `booting` goes down, so at no point do both read false and let a
    // second boot start.
    n.booted = true;
    n.booting = false;
    // The hooks run with the processor up and the command mutex free, so they may post work or
    // issue commands.
    run_hooks(true);
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_deinit(void) {
    sl_status_t status;
    if (log_and_inject("sl_wifi_deinit", &status)) return status;
    Nwp& n = nwp();
    // Also answers a second shutdown that arrives while the first is still winding down.
    if (!n.booted) return SL_STATUS_NOT_INITIALIZED;
    // Commands that are running end first; later ones find the processor down.
    osMutexAcquire(n.command_mutex, osWaitForever);
    // Changed under the mutex; a caller waiting in sim_nwp_command_begin checks `booted` again
    // once it gets the mutex.
    n.booted = false;
    n.stopping = true;
    osMutexRelease(n.command_mutex);
    // By now new posts and commands are refused, but the kit threads and flags still exist. The
    // mutex is free again, so a hook that tries a command gets an error and does not block.
    run_hooks(false);

    // The stop flag lets a waiting thread return from its body; the terminate calls then cover one
    // that has not got that far.
    osEventFlagsSet(n.async_flags, kFlagStop);
    osEventFlagsSet(n.engine_flags, kFlagStop);
    osThreadTerminate(n.async_thread);
    osThreadTerminate(n.engine_thread);
    // The interrupt must be off before the flags are deleted, or its handler could set a flag that
    // no longer exists.
    NVIC_DisableIRQ((IRQn_Type)SIM_NWP_IRQ_LINE);
    NVIC_ClearPendingIRQ((IRQn_Type)SIM_NWP_IRQ_LINE);
    n.async_thread = nullptr;
    n.engine_thread = nullptr;
    osEventFlagsDelete(n.async_flags);
    osEventFlagsDelete(n.engine_flags);
    osMutexDelete(n.command_mutex);
    n.async_flags = nullptr;
    n.engine_flags = nullptr;
    n.command_mutex = nullptr;
    // Posts still waiting are dropped without running, so a poster cannot count on its callback
    // after a true answer.
    n.posts.clear();
    for (sl_wifi_buffer_t* buffer : n.frames) free(buffer);
    n.frames.clear();
    n.handler = nullptr;
    n.stopping = false;
    return SL_STATUS_OK;
}

// Ignores the event and reports success, for firmware that passes it to sl_wifi_init.
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, void* buffer) {
    return SL_STATUS_OK;
}

// ---- The network manager: the firmware's hooks for the interface ----

sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* context,
                        sl_net_event_handler_t event_handler) {
    sl_status_t status;
    // The four sl_net calls log, take an injected status and hand over to the firmware's hook for
    // the interface. They do not take the command mutex, which is not recursive, so the hook can
    // issue kit commands that do.
    if (log_and_inject("sl_net_init", &status)) return status;
    switch (interface) {
        case SL_NET_WIFI_CLIENT_1_INTERFACE:
            return sl_net_wifi_client_init(interface, configuration, context, event_handler);
        case SL_NET_WIFI_AP_1_INTERFACE:
            return sl_net_wifi_ap_init(interface, configuration, context, event_handler);
        default:
            return SL_STATUS_NOT_SUPPORTED;
    }
}

sl_status_t sl_net_deinit(sl_net_interface_t interface) {
    sl_status_t status;
    if (log_and_inject("sl_net_deinit", &status)) return status;
    switch (interface) {
        case SL_NET_WIFI_CLIENT_1_INTERFACE:
            return sl_net_wifi_client_deinit(interface);
        case SL_NET_WIFI_AP_1_INTERFACE:
            return sl_net_wifi_ap_deinit(interface);
        default:
            return SL_STATUS_NOT_SUPPORTED;
    }
}

sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    sl_status_t status;
    if (log_and_inject("sl_net_up", &status)) return status;
    switch (interface) {
        case SL_NET_WIFI_CLIENT_1_INTERFACE:
            return sl_net_wifi_client_up(interface, profile_id);
        case SL_NET_WIFI_AP_1_INTERFACE:
            return sl_net_wifi_ap_up(interface, profile_id);
        default:
            return SL_STATUS_NOT_SUPPORTED;
    }
}

sl_status_t sl_net_down(sl_net_interface_t interface) {
    sl_status_t status;
    if (log_and_inject("sl_net_down", &status)) return status;
    switch (interface) {
        case SL_NET_WIFI_CLIENT_1_INTERFACE:
            return sl_net_wifi_client_down(interface);
        case SL_NET_WIFI_AP_1_INTERFACE:
            return sl_net_wifi_ap_down(interface);
        default:
            return SL_STATUS_NOT_SUPPORTED;
    }
}

// ---- Identity ----

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
    sl_status_t status = sim_nwp_command_begin("sl_wifi_get_mac_address");
    if (status != SL_STATUS_OK) return status;
    // Errors only set `status` from here on, so every outcome passes the single
    // sim_nwp_command_end below.
    if (!mac) {
        status = SL_STATUS_NULL_POINTER;
    } else if ((interface & SL_WIFI_CLIENT_INTERFACE) == 0) {
        status = SL_STATUS_NOT_SUPPORTED;
    } else {
        memcpy(mac->octet, nwp().mac, 6);
    }
    sim_nwp_command_end();
    return status;
}

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
    sl_status_t status = sim_nwp_command_begin("sl_wifi_get_firmware_version");
    if (status != SL_STATUS_OK) return status;
    if (version) {
        *version = nwp().version;
    } else {
        status = SL_STATUS_NULL_POINTER;
    }
    sim_nwp_command_end();
    return status;
}

void print_firmware_version(const sl_wifi_firmware_version_t* v) {
    // Chip and ROM identifiers are printed in hexadecimal with nothing between them, so 0x0B and
    // 0x0E read "be"; the rest is decimal.
    fw_printf("\r\nFirmware version is: %x%x.%d.%d.%d.%d.%d.%d\r\n", v->chip_id, v->rom_id, v->major,
              v->minor, v->security_version, v->patch_num, v->customer_id, v->build_num);
}

sl_status_t rsi_bt_get_local_device_address(uint8_t* address) {
    sl_status_t status = sim_nwp_command_begin("rsi_bt_get_local_device_address");
    if (status != SL_STATUS_OK) return status;
    if (address) {
        memcpy(address, nwp().bt_address, 6);
    } else {
        status = SL_STATUS_NULL_POINTER;
    }
    sim_nwp_command_end();
    return status;
}

// Walks from byte 5 down to 0, as the address is held lowest byte first: the default 02 10 5C A7
// 23 00 becomes "00:23:a7:5c:10:02". `text` needs 18 bytes, 17 characters and the terminator.
uint8_t* rsi_6byte_dev_address_to_ascii(uint8_t* text, const uint8_t* address) {
    static const char kDigits[] = "0123456789abcdef";
    char* out = (char*)text;
    for (int i = 5; i >= 0; i--) {
        *out++ = kDigits[address[i] >> 4];
        *out++ = kDigits[address[i] & 0xF];
        if (i) *out++ = ':';
    }
    *out = '\0';
    return text;
}

void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length) {
    // The length counts from `offset` to the end: 20 bytes with offset 14 leave 6, and an offset
    // of 20 or more reports 0 instead of wrapping.
    if (data_length) *data_length = offset < buffer->length ? (uint16_t)(buffer->length - offset) : 0;
    return buffer->data + offset;
}

// ---- Common flash ----

sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, uint16_t length, uint8_t* buffer) {
    sl_status_t status = flash_access("sl_si91x_command_to_read_common_flash", address, length);
    if (status != SL_STATUS_OK) return status;
    // Checked after the range, so a bad address with a null buffer answers INVALID_PARAMETER.
    if (buffer) {
        memcpy(buffer, flash().image() + address, length);
    } else {
        status = SL_STATUS_NULL_POINTER;
    }
    sim_nwp_command_end();
    return status;
}

sl_status_t sl_si91x_command_to_write_common_flash(uint32_t address, const uint8_t* data, uint16_t length,
                                                   uint8_t erase_flag) {
    sl_status_t status = flash_access("sl_si91x_command_to_write_common_flash", address, length);
    if (status != SL_STATUS_OK) return status;
    bool done;
    // Flag 1 erases the range and ignores `data`, which may then be null; flag 0 programs and
    // needs it; other values are refused.
    if (erase_flag == 1) {
        done = flash().erase(address, length);
    } else if (erase_flag == 0 && data) {
        done = flash().program(address, data, length);
    } else {
        // This branch returns early, so it has to release the command mutex itself.
        sim_nwp_command_end();
        return erase_flag == 0 ? SL_STATUS_NULL_POINTER : SL_STATUS_INVALID_PARAMETER;
    }
    sim_nwp_command_end();
    return done ? SL_STATUS_OK : SL_STATUS_FAIL;
}

// ---- The host API ----

sl_status_t sim_nwp_command_begin(const char* name) {
    sl_status_t status;
    // Injected statuses come before the boot check, so a call can be made to fail in a chosen way
    // even with the processor down.
    if (log_and_inject(name, &status)) return status;
    Nwp& n = nwp();
    // Needed before the acquire, because there is no mutex while the processor is down.
    if (!n.booted) return SL_STATUS_NOT_INITIALIZED;
    osMutexAcquire(n.command_mutex, osWaitForever);
    // A shutdown may have taken the processor down while this caller waited.
    if (!n.booted) {
        osMutexRelease(n.command_mutex);
        return SL_STATUS_NOT_INITIALIZED;
    }
    // The mutex is now held: the caller owes one sim_nwp_command_end, whatever its own result. The
    // NOT_INITIALIZED returns above leave it free and must not be paired with an end.
    return SL_STATUS_OK;
}

sl_status_t sim_nwp_command_begin_args(const char* name, const char* format, ...) {
    // Formatted before the call is logged; longer arguments are cut to 255 characters.
    char text[256];
    va_list list;
    va_start(list, format);
    vsnprintf(text, sizeof(text), format, list);
    va_end(list);
    sl_status_t status;
    Nwp& n = nwp();
    const bool injected = log_and_inject(name, &status);
    // Logged before anything can switch threads, so the entry is still the last one.
    n.log.back().args = text;
    if (injected) return status;
    if (!n.booted) return SL_STATUS_NOT_INITIALIZED;
    // Same wait and second check as in sim_nwp_command_begin, with the same duty to end the
    // command on OK.
    osMutexAcquire(n.command_mutex, osWaitForever);
    if (!n.booted) {
        osMutexRelease(n.command_mutex);
        return SL_STATUS_NOT_INITIALIZED;
    }
    return SL_STATUS_OK;
}

void sim_nwp_command_end(void) {
    // Must run on the thread that began the command, since an RTOS mutex can be released only by
    // its owner.
    osMutexRelease(nwp().command_mutex);
}

bool sim_nwp_is_booted(void) {
    return nwp().booted;
}

const sl_wifi_device_configuration_t* sim_nwp_boot_configuration(void) {
    // Points into the live state: zeros before the first boot, the last boot's values after a
    // shutdown, overwritten by the next boot.
    return &nwp().config;
}

void sim_nwp_add_lifecycle_hook(void (*fn)(void* ctx, bool up), void* ctx) {
    // Hooks run in the order added and are not removed, not even by sim_nwp_reset. One added while
    // the processor is up first hears of the shutdown.
    nwp().hooks.push_back({fn, ctx});
}

bool sim_nwp_post(void (*fn)(void* ctx), void* ctx) {
    Nwp& n = nwp();
    // On false nothing was queued, and `ctx` is still the caller's to deal with.
    if (!n.booted) return false;
    n.posts.push_back({fn, ctx});
    raise_irq();
    return true;
}

bool sim_nwp_deliver_frame(const uint8_t* frame, uint16_t length) {
    Nwp& n = nwp();
    if (!n.booted) return false;
    // Short frames get zeroed room up to 60 bytes, but the lengths below state the true size: a
    // frame of 42 bytes is followed by 18 zeros that no length counts.
    uint32_t room = length < 60 ? 60 : length;
    auto* buffer =
        (sl_wifi_buffer_t*)calloc(1, sizeof(sl_wifi_buffer_t) + SL_SI91X_FRAME_HEADER_LENGTH + room);
    buffer->length = (uint16_t)(SL_SI91X_FRAME_HEADER_LENGTH + length);
    // The frame length goes in low byte first, without the header: 300 is stored as 0x2C, 0x01.
    buffer->data[0] = (uint8_t)(length & 0xFF);
    buffer->data[1] = (uint8_t)(length >> 8);
    memcpy(buffer->data + SL_SI91X_FRAME_HEADER_LENGTH, frame, length);
    n.frames.push_back(buffer);
    raise_irq();
    return true;
}

sl_wifi_event_handler_t sim_nwp_event_handler(void) {
    return nwp().handler;
}

void sim_nwp_call_log_clear(void) {
    Nwp& n = nwp();
    // Empties the entries and the text, so pointers handed out earlier by the log functions are no
    // longer valid.
    n.log.clear();
    n.counts.clear();
    n.text.clear();
}

void sim_nwp_reset(void) {
    Nwp& n = nwp();
    // A reset does not tear down threads or queues, so it insists on a shutdown first.
    if (n.booted || n.booting) sim_fatal("nwp: reset while booted");
    n.reset_identity();
    n.injected.clear();
    sim_nwp_call_log_clear();
    flash().cut_power_after(-1);
}

void sim_nwp_inject_status(const char* name, sl_status_t status, uint32_t count) {
    auto& queue = nwp().injected[name];
    // Appended behind statuses already waiting for this name: with a count of 2 the next two calls
    // fail and the third runs normally.
    for (uint32_t i = 0; i < count; i++) queue.push_back(status);
}

uint32_t sim_nwp_call_count(const char* name) {
    const auto& counts = nwp().counts;
    // Looks up without creating an entry, so asking about a call that was never made leaves the
    // counts unchanged.
    const auto it = counts.find(name);
    return it == counts.end() ? 0 : it->second;
}

uint32_t sim_nwp_call_log_size(void) {
    return (uint32_t)nwp().log.size();
}

const char* sim_nwp_call_log_at(uint32_t index) {
    const auto& log = nwp().log;
    // Index 0 is the oldest entry. The pointer lasts only while the entry is in the log, and once
    // it is full each new call drops one.
    return index < log.size() ? log[index].name.c_str() : nullptr;
}

const char* sim_nwp_call_args_at(uint32_t index) {
    const auto& log = nwp().log;
    return index < log.size() ? log[index].args.c_str() : nullptr;
}

uint64_t sim_nwp_call_time_ns_at(uint32_t index) {
    const auto& log = nwp().log;
    return index < log.size() ? log[index].time_ns : 0;
}

const char* sim_nwp_call_text_at(uint32_t index) {
    Nwp& n = nwp();
    if (index >= n.log.size()) return nullptr;
    const Call& call = n.log[index];
    // Cut to whole microseconds and split into seconds and a six-digit fraction: 1234567890 ns
    // becomes 1234567 us and prints as "1.234567".
    const uint64_t us = call.time_ns / 1000;
    char head[48];
    snprintf(head, sizeof(head), "%llu.%06llu ", (unsigned long long)(us / 1000000),
             (unsigned long long)(us % 1000000));
    // Kept in the shared state so the pointer outlives this call; the next call here overwrites
    // it, so copy the text to keep it.
    n.text = head + call.name + (call.args.empty() ? "" : " " + call.args);
    return n.text.c_str();
}

void sim_nwp_set_mac_address(const uint8_t mac[6]) {
    // Takes effect at the next read of the address and lasts over reboots until sim_nwp_reset
    // restores the default.
    memcpy(nwp().mac, mac, 6);
}

void sim_nwp_set_bt_address(const uint8_t address[6]) {
    memcpy(nwp().bt_address, address, 6);
}

void sim_nwp_set_firmware_version(const sl_wifi_firmware_version_t* version) {
    nwp().version = *version;
}

void* sim_nwp_async_thread(void) {
    // Null while the processor is down, and a different thread after each boot.
    return nwp().async_thread;
}

void* sim_nwp_engine_thread(void) {
    return nwp().engine_thread;
}

void sim_nwp_flash_set_path(const char* path) {
    flash().set_path(path);
}

const char* sim_nwp_flash_path(void) {
    return flash().path().c_str();
}

void sim_nwp_flash_peek(uint32_t address, uint8_t* out, uint32_t length) {
    // Reads the image directly, with no boot, log entry or mutex needed. Unlike the kit's read, it
    // allows a zero length at the very end, and a bad range stops the simulation instead of
    // returning a status.
    if (address > SIM_NWP_COMMON_FLASH_SIZE || length > SIM_NWP_COMMON_FLASH_SIZE - address) {
        sim_fatal("nwp: peek outside the common flash");
    }
    memcpy(out, flash().image() + address, length);
}

void sim_nwp_flash_poke(uint32_t address, const uint8_t* data, uint32_t length) {
    flash().poke(address, data, length);
}

void sim_nwp_flash_reload(void) {
    flash().reload();
}

void sim_nwp_flash_cut_power_after(int64_t operations) {
    flash().cut_power_after(operations);
}

void sim_nwp_flash_cut_power_at(int64_t operations, uint32_t byte, uint8_t bits) {
    flash().cut_power_at(operations, byte, bits);
}

uint64_t sim_nwp_flash_operations(void) {
    return flash().operations();
}

uint32_t sim_nwp_flash_operation(uint64_t index, bool* erase) {
    const auto& log = flash().operation_log();
    // For an index past the end `erase` is left untouched, so the caller should look at it only
    // when the index is below sim_nwp_flash_operations.
    if (index >= log.size()) return 0;
    if (erase) *erase = log[index].erase;
    return log[index].length;
}

}  // extern "C"
