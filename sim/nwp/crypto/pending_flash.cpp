// PENDING: stand-ins, weak, for what the simulated network processor's core provides (the common
// flash commands with NOR rules, and the one hold count), so that the key store and its users run and
// are tested before the core lands. The core's own definitions replace them at link time; this file
// goes then, and keystore_flash.h is served from the core's flash model.
#include <cstring>
#include <vector>

#include "keystore_flash.h"
#include "tovi_hal_nwp.h"

namespace {

// One past the last address: an access may end at 0x5000 but not run beyond it.
constexpr uint32_t kSize = 0x5000;

// Starts fully erased, every byte 0xFF. The three arrays hold one scripted failure per operation,
// indexed by the enum's value.
struct Flash {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize, 0xFF);
    unsigned skip[3] = {};
    sl_status_t status[3] = {};
    bool armed[3] = {};
};

Flash& flash() {
    static Flash f;
    return f;
}

// SL_STATUS_OK tells the caller to carry on. With skip 2, calls one and two pass, the third
// answers the status and disarms, and the fourth passes again.
sl_status_t scripted(KeystoreFlashOp op) {
    Flash& f = flash();
    const int i = static_cast<int>(op);
    if (!f.armed[i]) return SL_STATUS_OK;
    if (f.skip[i] > 0) {
        f.skip[i]--;
        return SL_STATUS_OK;
    }
    f.armed[i] = false;
    return f.status[i];
}

// hold_count equals the number of true entries in holds; hold and release change both together.
bool holds[ToviHalNwpUserCount];
unsigned hold_count;

}  // namespace

extern "C" __attribute__((weak)) sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address,
                                                                                   size_t length,
                                                                                   uint8_t* output_buffer) {
    if (sl_status_t s = scripted(KeystoreFlashOp::Read); s != SL_STATUS_OK) return s;
    // The address is checked first so that the subtraction cannot wrap. At 0x4FF0 a length of 0x10
    // passes and 0x11 fails.
    if (output_buffer == nullptr || address > kSize || length > kSize - address) return SL_STATUS_FAIL;
    memcpy(output_buffer, flash().bytes.data() + address, length);
    return SL_STATUS_OK;
}

extern "C" __attribute__((weak)) sl_status_t sl_si91x_command_to_write_common_flash(
    uint32_t write_address, uint8_t* write_data, uint16_t write_data_length,
    uint8_t flash_sector_erase_enable) {
    const KeystoreFlashOp op = flash_sector_erase_enable ? KeystoreFlashOp::Erase : KeystoreFlashOp::Write;
    if (sl_status_t s = scripted(op); s != SL_STATUS_OK) return s;
    if (write_address > kSize || write_data_length > kSize - write_address) return SL_STATUS_FAIL;
    uint8_t* at = flash().bytes.data() + write_address;
    if (flash_sector_erase_enable) {
        memset(at, 0xFF, write_data_length);
        return SL_STATUS_OK;
    }
    if (write_data == nullptr) return SL_STATUS_FAIL;
    // Writing 0x3C over 0xF0 leaves 0x30; a cleared bit comes back only through an erase or a
    // poke.
    for (uint16_t i = 0; i < write_data_length; ++i) at[i] &= write_data[i];  // programming clears bits only
    return SL_STATUS_OK;
}

extern "C" __attribute__((weak)) bool tovi_hal_nwp_is_initialized(void) {
    return hold_count > 0;
}

// Answers 0 only when the count rises from zero. A user's repeated hold adds nothing, so one
// release undoes it.
extern "C" __attribute__((weak)) uint32_t tovi_hal_nwp_hold(ToviHalNwpUser user) {
    if (holds[user]) return 0x12;
    holds[user] = true;
    return hold_count++ == 0 ? 0 : 0x12;
}

extern "C" __attribute__((weak)) uint32_t tovi_hal_nwp_release(ToviHalNwpUser user) {
    // A release without a hold changes nothing, which keeps the unsigned count from wrapping below
    // zero.
    if (!holds[user]) return 0;
    holds[user] = false;
    hold_count--;
    return 0;
}

extern "C" __attribute__((weak)) bool tovi_hal_nwp_is_held_by(ToviHalNwpUser user) {
    return holds[user];
}

// Drops contents and scripted failures together; the holds are separate and stay.
void keystore_flash_reset() {
    flash() = Flash{};
}

void keystore_flash_erase_all() {
    flash().bytes.assign(kSize, 0xFF);
}

std::vector<uint8_t> keystore_flash_bytes(uint32_t address, uint32_t length) {
    return std::vector<uint8_t>(flash().bytes.begin() + address, flash().bytes.begin() + address + length);
}

// Copies over the bytes, so it can also set cleared bits. Nothing checks the range: the caller
// must keep address plus size within kSize.
void keystore_flash_poke(uint32_t address, const std::vector<uint8_t>& bytes) {
    memcpy(flash().bytes.data() + address, bytes.data(), bytes.size());
}

void keystore_flash_fail(KeystoreFlashOp op, unsigned skip, sl_status_t status) {
    const int i = static_cast<int>(op);
    flash().armed[i] = true;
    flash().skip[i] = skip;
    flash().status[i] = status;
}

// Disarming is enough, since a stale skip or status is not read until the next arming overwrites
// both.
void keystore_flash_fail_clear() {
    for (bool& a : flash().armed) a = false;
}
