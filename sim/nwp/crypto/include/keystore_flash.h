// Test access to the key area of the network processor's common flash (0x0000-0x4FFF), as the key
// store's tests and the key-backup tests use it: the raw image, raw pokes that bypass the flash
// rules, and scripted failures of the kit's flash commands. Host-only.
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "keystore_flash.h is for host-side code only"
#endif

#include <cstdint>
#include <vector>

#include "sl_status.h"

enum class KeystoreFlashOp { Read, Write, Erase };

// Erases the key area and clears scripted failures.
void keystore_flash_reset();
void keystore_flash_erase_all();
std::vector<uint8_t> keystore_flash_bytes(uint32_t address, uint32_t length);
void keystore_flash_poke(uint32_t address, const std::vector<uint8_t>& bytes);
// After `skip` calls of `op` pass, the next one answers `status`.
void keystore_flash_fail(KeystoreFlashOp op, unsigned skip, sl_status_t status);
void keystore_flash_fail_clear();
