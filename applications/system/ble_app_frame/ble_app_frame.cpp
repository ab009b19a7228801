/*
 * Gives a shell application one worker thread, with the notification text and network-processor
 * hold around it. A frame goes through init, an optional hold, worker start, worker stop and
 * deinit, and checks enforce that a worker is neither started twice nor left behind at deinit. The
 * advertising variant is built on the plain worker: its start passes `advertise` as the body,
 * which takes and releases its own hold on the worker thread. The stopping thread and the worker
 * meet through the atomics `exit` and `running`, thread flags and the final join.
 */
#include <ble_app_frame/ble_app_frame.h>

#include <stdio.h>

#include <rsi_ble.h>
#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>
#include <tovi_hal/tovi_hal_nwp.h>

namespace {

constexpr ToviHalNwpUser kUser = ToviHalNwpUserShellApp;

int32_t worker_callback(void* context) {
    BleAppFrame* frame = (BleAppFrame*)context;
    const int32_t result = frame->body(frame, frame->context);
    // Cleared only after the body returns, so ble_app_frame_wake raises no more flags on a thread
    // about to end.
    frame->running = false;
    return result;
}

int32_t advertise(BleAppFrame* frame, void* context) {
    const BleAppAdvertiser* advertiser = frame->advertiser;
    // The hold is this worker's own, for its whole life: not the frame's.
    const uint32_t status = tovi_hal_nwp_hold_for_own_boot(kUser, advertiser->configuration);
    // A refusal returns before the release below, which is reached only after a hold that
    // succeeded.
    if (status != SL_STATUS_OK) {
        BLE_APP_NOTIFY(frame, advertiser->hold_failed, (unsigned long)status);
        return 0;
    }
    BLE_APP_NOTIFY(frame, "%s", advertiser->held);
    // A failed set-up skips serving but still falls through to the clean-up, so the hold is given
    // back either way.
    if (advertiser->set_up(context)) {
        TOVI_LOG_D(advertiser->tag, "Worker Start");
        advertiser->serve(context);
    }
    rsi_ble_stop_advertising();
    tovi_hal_nwp_release(kUser);
    TOVI_LOG_D(advertiser->tag, "Worker Stop");
    return 0;
}

}  // namespace

void ble_app_frame_init(BleAppFrame* frame, CliShell* shell) {
    tovi_check(frame);
    // A frame that still has its text is refused, since a second init would leak the first string.
    tovi_check(!frame->msg);
    frame->shell = shell;
    frame->msg = tovi_string_alloc();
}

uint32_t ble_app_frame_deinit(BleAppFrame* frame) {
    tovi_check(frame);
    // The worker notifies through `msg`, so it must be gone before the text is freed.
    tovi_check(!frame->thread);
    tovi_string_free(frame->msg);
    frame->msg = nullptr;
    if (!frame->nwp_held) return SL_STATUS_OK;
    frame->nwp_held = false;
    return tovi_hal_nwp_release(kUser);
}

sl_status_t ble_app_frame_read_version(BleAppFrame* frame, sl_wifi_firmware_version_t* version,
                                       const char* failed) {
    tovi_check(frame);
    tovi_check(version);
    const sl_status_t status = sl_wifi_get_firmware_version(version);
    if (status != SL_STATUS_OK) {
        BLE_APP_NOTIFY(frame, failed, (unsigned long)status);
    } else {
        ble_app_frame_notify_version(frame, version);
    }
    return status;
}

void ble_app_frame_notify_version(BleAppFrame* frame, const sl_wifi_firmware_version_t* version) {
    tovi_check(frame);
    const sl_wifi_firmware_version_t& v = *version;
    // The chip and ROM ids are printed in hex without padding or separator: 0x91 and 0x4 give
    // "914".
    BLE_APP_NOTIFY(frame, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d", v.chip_id, v.rom_id, v.major,
                   v.minor, v.security_version, v.patch_num, v.customer_id, v.build_num);
}

uint32_t ble_app_frame_hold(BleAppFrame* frame, const sl_wifi_device_configuration_t* configuration) {
    tovi_check(frame);
    const bool held_before = tovi_hal_nwp_is_held_by(kUser);
    const uint32_t status = tovi_hal_nwp_hold_with_configuration(kUser, configuration);
    // Ownership is compared before and after instead of trusting the status, because a hold can be
    // taken even when the status is not OK. Not held before, status 0x12, held now: `nwp_held`
    // becomes true.
    frame->nwp_held = !held_before && tovi_hal_nwp_is_held_by(kUser);
    return status;
}

void ble_app_frame_start_worker(BleAppFrame* frame, const char* name, BleAppWorkerBody body, void* context) {
    tovi_check(frame);
    tovi_check(!frame->thread);
    frame->body = body;
    frame->context = context;
    frame->exit = false;
    // Set before the thread starts: set afterwards, it could overwrite the false of a body that
    // had already returned.
    frame->running = true;
    frame->thread = tovi_thread_alloc_ex(name, SHELL_APP_WORKER_STACK_SIZE, worker_callback, frame);
    tovi_thread_start(frame->thread);
}

void ble_app_frame_wake(BleAppFrame* frame, uint32_t flags) {
    tovi_check(frame);
    const int32_t lock = tovi_kernel_lock();
    // `running` is false before the first start and after a stop, so the null `thread` of those
    // times is not used.
    if (frame->running) tovi_thread_flags_set(tovi_thread_get_id(frame->thread), flags);
    tovi_kernel_restore_lock(lock);
}

void ble_app_frame_stop_worker(BleAppFrame* frame, uint32_t stop_flags) {
    tovi_check(frame);
    if (!frame->thread) return;
    // Set before the flags are raised, so a worker woken by them already sees the request to
    // leave.
    frame->exit = true;
    if (stop_flags) ble_app_frame_wake(frame, stop_flags);
    tovi_thread_join(frame->thread);
    tovi_thread_free(frame->thread);
    frame->thread = nullptr;
}

void ble_app_frame_start_advertiser(BleAppFrame* frame, const BleAppAdvertiser* advertiser, void* context) {
    tovi_check(frame);
    tovi_check(advertiser);
    TOVI_LOG_I(advertiser->tag, "Starting");
    // Stored before the start because `advertise` reads it from the frame on the new thread.
    frame->advertiser = advertiser;
    ble_app_frame_start_worker(frame, advertiser->worker_name, advertise, context);
}

void ble_app_frame_stop_advertiser(BleAppFrame* frame) {
    tovi_check(frame);
    tovi_check(frame->advertiser);
    TOVI_LOG_I(frame->advertiser->tag, "Stopping");
    ble_app_frame_stop_worker(frame, frame->advertiser->stop_flags);
}
