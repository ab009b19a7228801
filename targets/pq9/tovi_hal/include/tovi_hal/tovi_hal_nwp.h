// Network-processor bring-up: the processor is up while anyone holds it. Every user of the processor
// (device information, the "crypto" command, the key-backup server, the crypto self-test, and the
// users that would otherwise boot the kit directly: the Wi-Fi service, the BLE worker, the shell
// applications) takes its hold here; the kit boots at the first hold and shuts down at the last
// release only, so no user can shut the processor down under another.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ToviHalNwpIdle = 0,           // down (initial state)
    ToviHalNwpIsInitialized = 1,  // up; the kit was already running when this module booted it
    ToviHalNwpInit = 2,           // up; booted by this module
    ToviHalNwpError = 3,          // the last boot or shutdown failed
} ToviHalNwpState;

// The key area of the processor's common flash: both key-store partitions, 0x0000-0x4FFF. Its users
// (the key store, the "crypto" command, the key-backup server) take its bounds from here.
#define TOVI_HAL_NWP_KEY_AREA_START 0x0000u
#define TOVI_HAL_NWP_KEY_AREA_SIZE 0x5000u

// The processor's users; each holds at most once.
typedef enum {
    ToviHalNwpUserDeviceInfo,
    ToviHalNwpUserCryptoCommand,
    ToviHalNwpUserKeyBackup,
    ToviHalNwpUserCryptoSelfTest,
    ToviHalNwpUserWifi,
    ToviHalNwpUserBle,
    ToviHalNwpUserShellApp,
    ToviHalNwpUserWifiCliTest,  // "wifi_cli_test": held from its "wifi_init" to its "wifi_deinit"
    ToviHalNwpUserCount,
} ToviHalNwpUser;

// True while the processor is up. A snapshot without the lock.
bool tovi_hal_nwp_is_initialized(void);

// Takes `user`'s hold, booting the processor at the first hold. Returns the kit status the user's own
// boot call would have seen: 0 when this hold booted the processor, 0x12 (already initialised) when it
// was up already, any other status when the boot failed (no hold is taken then). A second hold by the
// same user changes nothing and returns 0x12.
uint32_t tovi_hal_nwp_hold(ToviHalNwpUser user);

// The same, for a user that boots the processor with a boot configuration of its own
// (`configuration`: a `sl_wifi_device_configuration_t` of the kit, kept by the caller): the first hold
// boots the kit with it; a hold on a processor already up takes the hold and returns 0x12, whatever
// configuration it was booted with.
uint32_t tovi_hal_nwp_hold_with_configuration(ToviHalNwpUser user, const void* configuration);

// The hold of a start that goes on only on a processor this very hold booted: takes `user`'s hold as
// tovi_hal_nwp_hold_with_configuration does and returns its status. On any status but 0 (a failed
// boot, or 0x12 for a processor up already, which is its other holders') the start does not go on,
// so the hold goes again, unless `user` held the processor before this call: a hold taken earlier
// stays with whoever took it.
uint32_t tovi_hal_nwp_hold_for_own_boot(ToviHalNwpUser user, const void* configuration);

// Releases `user`'s hold; the last release shuts the processor down. Returns 0, or the kit status of
// a failed shutdown. A release without a hold changes nothing and returns 0.
uint32_t tovi_hal_nwp_release(ToviHalNwpUser user);

// True while `user` holds the processor.
bool tovi_hal_nwp_is_held_by(ToviHalNwpUser user);

// The bring-up's state and its number of holders, for the shell and tests.
ToviHalNwpState tovi_hal_nwp_get_state(void);
uint32_t tovi_hal_nwp_get_holders_count(void);

#ifdef __cplusplus
}
#endif
