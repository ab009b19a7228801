// The NVM3 object store on the host, for tests and the board. Host only: firmware code sees nvm3.h.
//
// Each area (by its base address; the default instance's is 0x083F5000, 40 KiB) lives in a flash file
// with NOR rules (default sim_flash_dir()/nvm3_<address>.bin), written through at every flash
// operation, so objects survive the process. The store is power-fail safe: a power cut at any byte of
// any flash operation leaves every object whole in its old or its new value.
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_nvm3.h is host-only"
#endif

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The file of the area at `address` (before it is opened, or after sim_nvm3_restart). The area's size
// is the one its open asks for.
void sim_nvm3_set_path(uint32_t address, const char* path);
const char* sim_nvm3_path(uint32_t address);

// What a restart of the process leaves: every instance closed, every area read again from its file
// at its next open, the power back on.
void sim_nvm3_restart(void);

// The power stays on for `operations` more flash operations of the area (-1: for ever); the
// operations after that fail (ECODE_NVM3_ERR_WRITE_FAILED) and change nothing.
void sim_nvm3_cut_power_after(uint32_t address, int64_t operations);
// The power stays on for `operations` more whole flash operations and goes inside the next one, at its
// byte `byte` (see SimFlashFile::cut_power_at: `bits` are the bits of that byte that change).
void sim_nvm3_cut_power_at(uint32_t address, int64_t operations, uint32_t byte, uint8_t bits);
// Flash operations of the area since it was last read from its file.
uint64_t sim_nvm3_flash_operations(uint32_t address);
// The length of the `index`-th of them (0 past the last), and whether it was an erase.
uint32_t sim_nvm3_flash_operation(uint32_t address, uint64_t index, bool* erase);

#ifdef __cplusplus
}
#endif
