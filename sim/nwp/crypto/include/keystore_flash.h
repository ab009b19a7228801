// Test access to the key area of the network processor's common flash (0x0000-0x4FFF), as the key
// store's, the "crypto" command's and the key-backup tests use it, over the processor core's test
// API: the raw image, raw pokes that bypass the flash rules, and scripted failures. Host-only.
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "keystore_flash.h is for host-side code only"
#endif

#include <cstdint>
#include <vector>

#include "sim_nwp.h"

enum class KeystoreFlashOp { Read, Write };

inline std::vector<uint8_t> keystore_flash_bytes(uint32_t address, uint32_t length) {
    std::vector<uint8_t> out(length);
    sim_nwp_flash_peek(address, out.data(), length);
    return out;
}

inline void keystore_flash_poke(uint32_t address, const std::vector<uint8_t>& bytes) {
    sim_nwp_flash_poke(address, bytes.data(), (uint32_t)bytes.size());
}

inline void keystore_flash_erase_all() {
    keystore_flash_poke(0, std::vector<uint8_t>(SIM_NWP_COMMON_FLASH_SIZE, 0xFF));
}

// The next call of `op` (a write or an erase for Write) answers `status`.
inline void keystore_flash_fail(KeystoreFlashOp op, sl_status_t status) {
    sim_nwp_inject_status(op == KeystoreFlashOp::Read ? "sl_si91x_command_to_read_common_flash"
                                                      : "sl_si91x_command_to_write_common_flash",
                          status, 1);
}
