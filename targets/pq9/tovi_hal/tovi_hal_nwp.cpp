// Network-processor bring-up: one hold count for every user of the processor (see tovi_hal_nwp.h).
//
// Each user's own flag makes a second hold and a release without a hold change nothing, so no user
// can take away another's hold. The kit boots at the first hold; the last release shuts it down only
// when this module booted it (state Init): when the kit reported it was already running (state
// IsInitialized) someone outside the count booted it, and it stays up for them.
#include <tovi_hal/tovi_hal_nwp.h>

#include <sl_net.h>
#include <radio_config/sl_wifi_config.h>
#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/mutex.h>

namespace {

constexpr const char* kTag = "ToviHalNwp";

struct ToviHalNwp {
    ToviHalNwpState state;
    uint32_t holders_count;
    ToviMutex* mutex;
    bool held[ToviHalNwpUserCount];
};

ToviHalNwp tovi_hal_nwp_is_nwp_initialized = {ToviHalNwpIdle, 0, nullptr, {}};

bool is_up(ToviHalNwpState state) {
    return state == ToviHalNwpIsInitialized || state == ToviHalNwpInit;
}

// The mutex, made by the first caller. Two first callers may both make one; only the first to
// publish it keeps it, inside the critical section, and the other frees its own.
ToviMutex* nwp_mutex() {
    ToviHalNwp& nwp = tovi_hal_nwp_is_nwp_initialized;
    ToviMutex* current = __atomic_load_n(&nwp.mutex, __ATOMIC_ACQUIRE);
    if (current) return current;
    ToviMutex* made = tovi_mutex_alloc(ToviMutexTypeNormal);
    tovi_check(made);
    __ToviCriticalInfo info = __tovi_critical_enter();
    if (!nwp.mutex) {
        __atomic_store_n(&nwp.mutex, made, __ATOMIC_RELEASE);
        made = nullptr;
    }
    current = nwp.mutex;
    __tovi_critical_exit(info);
    if (made) tovi_mutex_free(made);
    return current;
}

void lock() {
    tovi_check(tovi_mutex_acquire(nwp_mutex(), ToviWaitForever) == ToviStatusOk);
}

void unlock() {
    tovi_check(tovi_mutex_release(nwp_mutex()) == ToviStatusOk);
}

bool user_valid(ToviHalNwpUser user) {
    return (unsigned)user < (unsigned)ToviHalNwpUserCount;
}

}  // namespace

extern "C" {

bool tovi_hal_nwp_is_initialized(void) {
    return is_up(__atomic_load_n(&tovi_hal_nwp_is_nwp_initialized.state, __ATOMIC_RELAXED));
}

uint32_t tovi_hal_nwp_hold(ToviHalNwpUser user) {
    return tovi_hal_nwp_hold_with_configuration(user, &wifi_config_client);
}

uint32_t tovi_hal_nwp_hold_with_configuration(ToviHalNwpUser user, const void* configuration) {
    tovi_check(user_valid(user));
    tovi_check(configuration);
    ToviHalNwp& nwp = tovi_hal_nwp_is_nwp_initialized;
    lock();
    uint32_t result;
    if (nwp.held[user]) {
        result = SL_STATUS_ALREADY_INITIALIZED;
    } else if (is_up(nwp.state)) {
        TOVI_LOG_D(kTag, "NWP is already initialized");
        nwp.held[user] = true;
        nwp.holders_count++;
        result = SL_STATUS_ALREADY_INITIALIZED;
    } else {
        result = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, configuration, nullptr, nullptr);
        if (result == SL_STATUS_OK || result == SL_STATUS_ALREADY_INITIALIZED) {
            if (result == SL_STATUS_OK) {
                nwp.state = ToviHalNwpInit;
                TOVI_LOG_D(kTag, "NWP initialized");
            } else {
                nwp.state = ToviHalNwpIsInitialized;
                TOVI_LOG_D(kTag, "NWP already initialized");
            }
            nwp.held[user] = true;
            nwp.holders_count++;
        } else {
            TOVI_LOG_E(kTag, "Failed to initialise NWP: 0x%08lx", (unsigned long)result);
            nwp.state = ToviHalNwpError;
        }
    }
    unlock();
    return result;
}

uint32_t tovi_hal_nwp_hold_for_own_boot(ToviHalNwpUser user, const void* configuration) {
    const bool held_before = tovi_hal_nwp_is_held_by(user);
    const uint32_t status = tovi_hal_nwp_hold_with_configuration(user, configuration);
    if (status != SL_STATUS_OK && !held_before) tovi_hal_nwp_release(user);
    return status;
}

uint32_t tovi_hal_nwp_release(ToviHalNwpUser user) {
    tovi_check(user_valid(user));
    ToviHalNwp& nwp = tovi_hal_nwp_is_nwp_initialized;
    lock();
    uint32_t result = SL_STATUS_OK;
    if (!nwp.held[user]) {
        // Nothing of this user's to give back; another user's hold stays.
        if (!is_up(nwp.state)) TOVI_LOG_D(kTag, "NWP is not initialized");
    } else {
        nwp.held[user] = false;
        if (nwp.holders_count > 0) nwp.holders_count--;
        if (nwp.holders_count > 0) {
            TOVI_LOG_D(kTag, "NWP is still in use by other components");
        } else if (nwp.state == ToviHalNwpIsInitialized) {
            // Booted outside the count: its booter still has it.
            TOVI_LOG_D(kTag, "NWP was initialized elsewhere, left up");
            nwp.state = ToviHalNwpIdle;
        } else if (nwp.state == ToviHalNwpInit) {
            result = sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE);
            if (result == SL_STATUS_OK) {
                TOVI_LOG_D(kTag, "NWP deinitialized");
                nwp.state = ToviHalNwpIdle;
            } else {
                TOVI_LOG_E(kTag, "Failed to deinitialise NWP: 0x%08lx", (unsigned long)result);
                nwp.state = ToviHalNwpError;
            }
        } else {
            TOVI_LOG_E(kTag, "NWP is in error state, cannot deinitialize");
            result = SL_STATUS_FAIL;
        }
    }
    unlock();
    return result;
}

bool tovi_hal_nwp_is_held_by(ToviHalNwpUser user) {
    return user_valid(user) && tovi_hal_nwp_is_nwp_initialized.held[user];
}

ToviHalNwpState tovi_hal_nwp_get_state(void) {
    return tovi_hal_nwp_is_nwp_initialized.state;
}

uint32_t tovi_hal_nwp_get_holders_count(void) {
    return tovi_hal_nwp_is_nwp_initialized.holders_count;
}

}  // extern "C"
