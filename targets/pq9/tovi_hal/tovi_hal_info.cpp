// Device information (see tovi_hal_info.h). The boot record is decoded with explicit shifts from
// bytes read through the register-access layer, never through a pointer to its flash address.
#include <tovi_hal/tovi_hal_info.h>

#include <stdlib.h>

#include <chip_regs.h>
#include <rsi_bt_common.h>
#include <sl_wifi.h>
#include <tovi/core/check.h>
#include <tovi/core/log.h>
#include <tovi/core/string.h>
#include <version/version.h>

#include <tovi_hal/tovi_hal.h>
#include <tovi_hal/tovi_hal_nwp.h>

namespace {

// Gathers device facts and hands them to a caller's callback as key/value pairs. tovi_hal_info_get
// lets collect_nwp query the NWP into strings preset to "unknown", then emits build data,
// addresses and boot-record flags in a fixed order. One PropertyValueContext carries the scratch
// key and value strings, the callback and the separator into each property_value_out call, so both
// strings must live until the last one.
constexpr const char* kTag = "ToviHalInfo";

// tovi_hal_info_get allocates and frees these strings; collect_nwp only overwrites the ones it
// managed to read.
struct ToviHalInfoNwp {
    ToviString* firmware_version;
    ToviString* mac_ble;
    ToviString* mac_wifi;
};

uint8_t mbr_byte(uint32_t offset) {
    return reg_read8(TOVI_HAL_INFO_MBR_ADDRESS + offset);
}

// Bit 0 is the least significant: a byte of 0x40 gives true for bit 6 and false for bit 7.
bool mbr_bit(uint32_t offset, unsigned bit) {
    return (mbr_byte(offset) >> bit) & 1u;
}

const char* text_of(bool value) {
    return value ? "true" : "false";
}

// The three queries are independent: a failed one is logged and leaves its string as it was, and
// the next still runs.
void collect_nwp(ToviHalInfoNwp* nwp) {
    const uint32_t held = tovi_hal_nwp_hold(ToviHalNwpUserDeviceInfo);
    // An NWP that is already up counts as held. On any other status nothing is released and all
    // three strings keep their preset text.
    if (held != SL_STATUS_OK && held != SL_STATUS_ALREADY_INITIALIZED) {
        TOVI_LOG_E(kTag, "NWP is not initialized");
        return;
    }
    sl_wifi_firmware_version_t version;
    sl_status_t status = sl_wifi_get_firmware_version(&version);
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(kTag, "Failed to get firmware version: 0x%08lX", (unsigned long)status);
    } else {
        // The two ids are joined in unpadded hex and the rest is decimal: ids 0x1a and 0xb start
        // the text with "1ab.".
        tovi_string_printf(nwp->firmware_version, "%x%x.%d.%d.%d.%d.%d.%d", version.chip_id, version.rom_id,
                           version.major, version.minor, version.security_version, version.patch_num,
                           version.customer_id, version.build_num);
    }
    uint8_t address[6];
    status = rsi_bt_get_local_device_address(address);
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(kTag, "Failed to get local device address: 0x%08lX", (unsigned long)status);
    } else {
        // The Bluetooth address arrives least significant byte first, so it is printed from index
        // 5 down; the WiFi address below is already in print order.
        tovi_string_printf(nwp->mac_ble, "%02x:%02x:%02x:%02x:%02x:%02x", address[5], address[4], address[3],
                           address[2], address[1], address[0]);
    }
    sl_mac_address_t mac;
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(kTag, "Failed to get WiFi MAC address: 0x%08lX", (unsigned long)status);
    } else {
        const uint8_t* m = mac.octet;
        tovi_string_printf(nwp->mac_wifi, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                           m[5]);
    }
    // Balances the hold above, and is reached even when every query failed.
    tovi_hal_nwp_release(ToviHalNwpUserDeviceInfo);
}

}  // namespace

extern "C" {

// The callers here pass a two-bit field, so 3 is the one value of theirs that ends as "unknown".
const char* tovi_hal_info_get_encryption_mode(uint8_t mode) {
    switch (mode) {
        case 0:
            return "none";
        case 1:
            return "ctr";
        case 2:
            return "xts";
        default:
            return "unknown";
    }
}

void tovi_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    *major = 0;
    *minor = 0;
}

void tovi_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    ToviString* key = tovi_string_alloc();
    ToviString* value = tovi_string_alloc();
    PropertyValueContext ctx = {key, value, out, sep, false, context};

    ToviHalInfoNwp* nwp = (ToviHalInfoNwp*)malloc(sizeof(ToviHalInfoNwp));
    tovi_check(nwp);
    // malloc leaves the pointers unset, so they are filled before collect_nwp runs; the preset
    // text is what gets reported for a failed query.
    nwp->firmware_version = tovi_string_alloc_set_str("unknown");
    nwp->mac_ble = tovi_string_alloc_set_str("unknown");
    nwp->mac_wifi = tovi_string_alloc_set_str("unknown");
    collect_nwp(nwp);

    // Without version data the whole block is skipped, addresses and boot-record flags included;
    // the cleanup below still runs.
    const Version* v = tovi_hal_version_get_firmware_version();
    if (v) {
        // "commit" is also the parent of "dirty", so with '.' as separator the hash moves to its
        // own leaf, commit.hash. The number passed must equal the count of key parts that follow:
        // 4 here, 3 in the shorter form.
        const bool dotted = sep == '.';
        if (dotted) {
            property_value_out(&ctx, NULL, 4, "sl", "firmware", "commit", "hash", version_get_githash(v));
        } else {
            property_value_out(&ctx, NULL, 3, "sl", "firmware", "commit", version_get_githash(v));
        }
        property_value_out(&ctx, NULL, 4, "sl", "firmware", "commit", "dirty",
                           text_of(version_get_dirty_flag(v)));
        if (dotted) {
            property_value_out(&ctx, NULL, 4, "sl", "firmware", "branch", "name", version_get_gitbranch(v));
        } else {
            property_value_out(&ctx, NULL, 3, "sl", "firmware", "branch", version_get_gitbranch(v));
        }
        property_value_out(&ctx, NULL, 3, "sl", "firmware", "version", version_get_version(v));
        property_value_out(&ctx, NULL, 3, "sl", "firmware", "builddate", version_get_builddate(v));
        property_value_out(&ctx, "%d", 3, "sl", "firmware", "target", (int)version_get_target(v));
        uint16_t major, minor;
        tovi_hal_info_get_api_version(&major, &minor);
        property_value_out(&ctx, "%d", 4, "sl", "firmware", "api", "major", (int)major);
        property_value_out(&ctx, "%d", 4, "sl", "firmware", "api", "minor", (int)minor);
        property_value_out(&ctx, NULL, 4, "sl", "firmware", "origin", "fork", version_get_firmware_origin(v));
        property_value_out(&ctx, NULL, 4, "sl", "firmware", "origin", "git", version_get_git_origin(v));

        property_value_out(&ctx, NULL, 3, "sl", "wifi", "mac", tovi_string_get_cstr(nwp->mac_wifi));
        property_value_out(&ctx, NULL, 3, "sl", "ble", "mac", tovi_string_get_cstr(nwp->mac_ble));
        property_value_out(&ctx, NULL, 3, "sl", "nwp", "firmware",
                           tovi_string_get_cstr(nwp->firmware_version));

        // Arguments are byte offset, then bit. Byte 337 holds two flags: 0x80 there reports
        // antirollback true and, further down, secureboot false.
        property_value_out(&ctx, NULL, 3, "sl", "nwp", "antirollback", text_of(mbr_bit(337, 7)));
        property_value_out(&ctx, NULL, 3, "sl", "nwp", "signature", text_of(mbr_bit(338, 0)));
        // The mode sits in bits 1 and 2: a byte of 0x04 shifts to 2, which reads "xts".
        property_value_out(&ctx, NULL, 3, "sl", "nwp", "encrypt",
                           tovi_hal_info_get_encryption_mode((uint8_t)((mbr_byte(343) >> 1) & 0x3)));
        property_value_out(&ctx, NULL, 3, "sl", "nwp", "secureboot", text_of(mbr_bit(337, 6)));
        property_value_out(&ctx, NULL, 3, "sl", "m4", "antirollback", text_of(mbr_bit(338, 1)));
        property_value_out(&ctx, NULL, 3, "sl", "m4", "signature", text_of(mbr_bit(338, 2)));
        property_value_out(&ctx, NULL, 3, "sl", "m4", "encrypt", text_of(mbr_bit(345, 5)));
        property_value_out(&ctx, NULL, 3, "sl", "m4", "secureboot", text_of(mbr_bit(345, 4)));
        // Here the mode sits in bits 4 and 5: 0x10 shifts to 1, which reads "ctr".
        property_value_out(&ctx, NULL, 3, "sl", "m4", "encryptionmode",
                           tovi_hal_info_get_encryption_mode((uint8_t)((mbr_byte(357) >> 4) & 0x3)));
        // This flag and the two debug flags below are inverted: a set bit is reported as "false".
        property_value_out(&ctx, NULL, 3, "sl", "m4", "accessfromtass", text_of(!mbr_bit(354, 4)));
        property_value_out(&ctx, NULL, 3, "sl", "m4", "debug", text_of(!mbr_bit(354, 2)));
        property_value_out(&ctx, NULL, 3, "sl", "nwp", "debug", text_of(!mbr_bit(351, 4)));
        property_value_out(&ctx, "%02x", 3, "sl", "mbr", "variant", (unsigned)mbr_byte(404));
    }

    // The strings go before the struct that holds their pointers; key and value are no longer
    // needed because the last property has been emitted.
    tovi_string_free(nwp->firmware_version);
    tovi_string_free(nwp->mac_ble);
    tovi_string_free(nwp->mac_wifi);
    free(nwp);
    tovi_string_free(key);
    tovi_string_free(value);
}

}  // extern "C"
