// PENDING: the kit's common-flash commands, until their declarations land with the network
// processor's core (sl_si91x_driver.h); then this header goes and its users include that one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <sl_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// Reads length bytes of common flash at address.
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* output_buffer);
// Writes write_data_length bytes at write_address (flag 0; flash rules: programming clears bits), or
// erases that many bytes (flag 1; write_data unused).
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address, uint8_t* write_data,
                                                   uint16_t write_data_length,
                                                   uint8_t flash_sector_erase_enable);

#ifdef __cplusplus
}
#endif
