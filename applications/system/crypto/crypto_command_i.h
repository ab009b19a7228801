// Inside the "crypto" command: its sub-command table's row, the usage texts, the partition reader and
// the output every sub-command shares. The sub-commands live by concern: crypto_command.cpp (the
// table, the processor, wipe and dump), crypto_command_keys.cpp (write, read, list) and
// crypto_command_gen.cpp (gen, gen_csr).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cli/cli_numbers.h>
#include <shell_app/shell_app.h>
#include <toolbox/strint.h>
#include <tovi/core/string.h>
#include <tovi_hal/tovi_hal_crypto_storage.h>
#include <tovi_hal/tovi_hal_nwp.h>

namespace crypto_command_i {

// A sub-command of "crypto" is a row of the shell applications' one form (ShellAppCommand): its
// `ready` is the processor's check, its one needed word the check that arguments are there at all (the
// handler reads them), its usage line "crypto <name>" with the text printed when they are missing or
// wrong. The handler gets its own row.

inline constexpr const char* kPartitionUsage = "<partition> 0-partition_main, 1-partition_user\r\n";
inline constexpr const char* kWriteUsage =
    "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n";
inline constexpr const char* kReadUsage = "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n";
inline constexpr const char* kGenUsage =
    "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n";
inline constexpr const char* kGenCsrUsage =
    "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.\r\n";
inline constexpr const char* kListUsage = "<partition> List keys from NWP flash.\r\n";
inline constexpr const char* kDefaultSubject = "CN=Default Subject, O=Default Org, C=Default Country";

inline constexpr uint32_t kKeyAreaStart = TOVI_HAL_NWP_KEY_AREA_START;
inline constexpr uint32_t kKeyAreaSize = TOVI_HAL_NWP_KEY_AREA_SIZE;
inline constexpr uint32_t kDumpBlock = 1024;
inline constexpr uint32_t kHexLine = 32;
inline constexpr uint16_t kPublicKey256Size = 65;
inline constexpr uint16_t kPublicKey224Size = 57;

// A partition as write, read, gen, gen_csr and list take it: the low eight bits of a 32-bit number.
inline bool read_partition(CliNumbers& n, ToviHalCryptoPartition* out) {
    const uint32_t value = n.u32(10);
    const uint8_t low = (uint8_t)(value & 0xFF);
    if (n.failed || low >= ToviHalCryptoPartitionMax) return false;
    *out = (ToviHalCryptoPartition)low;
    return true;
}

// "RET: 0" or "RET: 1", the result line of every recognised sub-command.
void ret(bool ok);
// The usage line of `name` with `usage`, then the failure result.
void usage_error(const char* name, const char* usage, const ToviString* args);
// The partition every key sub-command starts with, read off `n`; a bad one prints the partition usage.
bool partition_argument(CliNumbers& n, const ToviString* args, const ShellAppCommand* self,
                        ToviHalCryptoPartition* out);
// The outcome of a key-store call: its success or failure line, then the result line.
void report(ToviHalCryptoStatus status, const char* operation);
// `size` bytes as lines of 32, each headed by its address from `offset`.
void hex_lines(const uint8_t* data, uint32_t size, uint32_t offset);
const char* type_name(uint32_t type);
// True when the processor is up; otherwise its error line and the failure result.
bool nwp_up();

void cmd_write(ToviString* args, const ShellAppCommand* self);
void cmd_read(ToviString* args, const ShellAppCommand* self);
void cmd_list(ToviString* args, const ShellAppCommand* self);
void cmd_gen(ToviString* args, const ShellAppCommand* self);
void cmd_gen_csr(ToviString* args, const ShellAppCommand* self);

}  // namespace crypto_command_i
