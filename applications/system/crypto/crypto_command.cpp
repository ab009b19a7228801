// The "crypto" command over the key store.
//
// The command holds the network processor through the one hold count, with a hold of its own: a
// second "init" holds nothing more, a "deinit" without "init" releases nothing. ECDSA keys are
// generated only when none of their records exists yet and all of them fit, so a failed private-key
// write never leaves an orphan public key or request in the append-only store.
#include <crypto_command/crypto_command.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cli/cli.h>
#include <cli/cli_args.h>
#include <sl_si91x_driver.h>
#include <tovi/core/string.h>

#include "crypto_command_i.h"

namespace crypto_command_i {

// The newline comes from puts itself, after the carriage return written here. Each path through a
// recognised sub-command has to reach this once, and usage_error, report and nwp_up already call
// it, so code that uses one of them must not call it again.
void ret(bool ok) {
    puts(ok ? "RET: 0\r" : "RET: 1\r");
}

void usage_error(const char* name, const char* usage, const ToviString* args) {
    cli_print_usage(name, usage, tovi_string_get_cstr(args));
    ret(false);
}

// Callers return at once on false, since the usage and the failure result are already printed.
// They call this before allocating a key, so that early return has nothing to free.
bool partition_argument(CliNumbers& n, const ToviString* args, const ShellAppCommand* self,
                        ToviHalCryptoPartition* out) {
    if (read_partition(n, out)) return true;
    usage_error(self->usage_name, kPartitionUsage, args);
    return false;
}

const char* status_reason(ToviHalCryptoStatus status) {
    switch (status) {
        case ToviHalCryptoStatusFail:
            return "Fail";
        case ToviHalCryptoStatusFailWrite:
            return "Write error";
        case ToviHalCryptoStatusStorageFull:
            return "Storage full";
        case ToviHalCryptoStatusDuplicate:
            return "Duplicate key";
        case ToviHalCryptoStatusNotFound:
            return "Key not found";
        case ToviHalCryptoStatusErrorCrc:
            return "CRC error";
        default:
            return "Unknown error";
    }
}

// The operation word goes into both sentences as it stands: "write" gives "Key write successfully"
// or "Failed to write key", so callers pass a bare verb.
void report(ToviHalCryptoStatus status, const char* operation) {
    if (status == ToviHalCryptoStatusOk) {
        printf("\x1b[32mKey %s successfully\r\n\x1b[0m", operation);
        ret(true);
    } else {
        printf("\x1b[31mError: Failed to %s key \x1b[0m%s\r\n", operation, status_reason(status));
        ret(false);
    }
}

// Each line's address is offset + at, and the last line is cut to what is left. With size 40 and
// offset 0x400 it prints 32 bytes after 00000400 and 8 after 00000420; size 0 prints nothing.
void hex_lines(const uint8_t* data, uint32_t size, uint32_t offset) {
    for (uint32_t at = 0; at < size; at += kHexLine) {
        printf("%08lx: ", (unsigned long)(offset + at));
        const uint32_t n = size - at < kHexLine ? size - at : kHexLine;
        for (uint32_t i = 0; i < n; ++i) printf("%02x ", data[at + i]);
        puts("\r");
    }
}

// The type number is the index, so the names must stay in the order of the key type enum. The
// bound comes from the array itself: 1 gives the Aes192 name, 17 the last one, and 18 or more
// "Unknown type".
const char* type_name(uint32_t type) {
    static const char* const names[] = {
        "ToviHalCryptoKeyTypeAes128",         "ToviHalCryptoKeyTypeAes192",
        "ToviHalCryptoKeyTypeAes256",         "ToviHalCryptoKeyTypeHmacSha1",
        "ToviHalCryptoKeyTypeHmacSha256",     "ToviHalCryptoKeyTypeHmacSha384",
        "ToviHalCryptoKeyTypeHmacSha512",     "ToviHalCryptoKeyTypeEcdsaPriv224",
        "ToviHalCryptoKeyTypeEcdsaPriv256",   "ToviHalCryptoKeyTypeEcdsaPub224",
        "ToviHalCryptoKeyTypeEcdsaPub256",    "ToviHalCryptoKeyTypeCsrDerEcdsa256",
        "ToviHalCryptoKeyTypeCrtDerEcdsa256", "ToviHalCryptoKeyTypeMatterDAC",
        "ToviHalCryptoKeyTypeMatterPAI",      "ToviHalCryptoKeyTypeMatterCD",
        "ToviHalCryptoKeyTypeMatterVID_PID",  "ToviHalCryptoKeyTypeMatterSPAKE2",
    };
    return type < sizeof(names) / sizeof(names[0]) ? names[type] : "Unknown type";
}

// Runs as a row's ready check, ahead of the handler, so the handlers of those rows reach for the
// flash without checking again.
bool nwp_up() {
    if (tovi_hal_nwp_is_initialized()) return true;
    printf("\x1b[31mError: NWP is not initialized, please run 'crypto init' first\r\n\x1b[0m");
    ret(false);
    return false;
}

}  // namespace crypto_command_i

namespace {

using namespace crypto_command_i;

// The device's own general usage: it repeats each sub-command's usage in other words than the usage
// line of that sub-command (its row's), and both are kept as the device prints them.
void print_usage_text() {
    static const char* const lines[] = {
        "Usage:\r",
        "crypto <cmd> <args>\r",
        "Cmd list:\r",
        "\tcrypto init Initialize NWP.\r",
        "\tcrypto wipe <partition> Clear crypto storage.\r",
        "\tcrypto dump Dump crypto storage.\r",
        "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r",
        "\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write key "
        "from NWP "
        "flash\r",
        "\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r",
        "\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP "
        "flash\r",
        "\tcrypto list <partition> List keys from NWP flash\r",
        "\tcrypto deinit Deinitialize NWP.\r",
        "\t\t<partition> 0-partition_main, 1-partition_user.\r",
    };
    for (const char* line : lines) puts(line);
}

void cmd_init(ToviString*, const ShellAppCommand*) {
    const uint32_t status = tovi_hal_nwp_hold(ToviHalNwpUserCryptoCommand);
    // A processor that is already up is as good as one just started, so a repeated init still
    // reports success.
    if (status == SL_STATUS_OK || status == SL_STATUS_ALREADY_INITIALIZED) {
        printf("\x1b[32mNWP initialized\r\n\x1b[0m");
        ret(true);
    } else {
        printf("\x1b[31mError: Failed to initialize NWP\r\n\x1b[0m");
        ret(false);
    }
}

void cmd_deinit(ToviString*, const ShellAppCommand*) {
    if (tovi_hal_nwp_release(ToviHalNwpUserCryptoCommand) == 0) {
        printf("\x1b[32mNWP deinitialized\r\n\x1b[0m");
        ret(true);
    } else {
        printf("\x1b[31mError: Failed to deinitialize NWP\r\n\x1b[0m");
        ret(false);
    }
}

void cmd_wipe(ToviString* args, const ShellAppCommand* self) {
    CliNumbers n(args);
    // The whole 16-bit number is compared here, while read_partition keeps only the low eight
    // bits: 256 counts as partition 0 for read or write, but does not pass as 0 for an erase.
    const uint16_t partition = n.u16(10);
    if (n.failed || partition >= ToviHalCryptoPartitionMax) {
        usage_error(self->usage_name, kPartitionUsage, args);
        return;
    }
    // Whatever is not main gets the user partition's range and name, so this choice relies on the
    // check above; a third partition would need its own range here.
    const bool main = partition == ToviHalCryptoPartitionMain;
    // The last argument, 1, asks for an erase over the given length, which is why no data pointer
    // goes with it.
    const sl_status_t status = sl_si91x_command_to_write_common_flash(
        main ? TOVI_HAL_CRYPTO_PARTITION_MAIN_START : TOVI_HAL_CRYPTO_PARTITION_USER_START, nullptr,
        main ? TOVI_HAL_CRYPTO_PARTITION_MAIN_SIZE : TOVI_HAL_CRYPTO_PARTITION_USER_SIZE, 1);
    const char* name = main ? "partition_main" : "partition_user";
    if (status == SL_STATUS_OK) {
        printf("\x1b[32mWipe NWP flash %s\r\n\x1b[0m", name);
        ret(true);
    } else {
        printf("\x1b[31mError: Failed to wipe NWP flash %s: \x1b[0m0x%08lx\r\n", name, (unsigned long)status);
        ret(false);
    }
}

void cmd_dump(ToviString*, const ShellAppCommand*) {
    uint8_t* block = (uint8_t*)malloc(kDumpBlock);
    bool ok = true;
    // The loop moves in whole blocks, so the key area's size must be a multiple of 1024 or the
    // last read would run past its end. The first failed read ends the dump: blocks already shown
    // stay on screen, and the result line says failure.
    for (uint32_t address = kKeyAreaStart; address < kKeyAreaStart + kKeyAreaSize; address += kDumpBlock) {
        const sl_status_t status = sl_si91x_command_to_read_common_flash(address, kDumpBlock, block);
        if (status != SL_STATUS_OK) {
            printf("\x1b[31mError: Failed to read from NWP flash: \x1b[0m0x%08lx\r\n", (unsigned long)status);
            ok = false;
            break;
        }
        printf("\x1b[32mRead data from NWP flash address: \x1b[0m0x%08lx\r\n", (unsigned long)address);
        hex_lines(block, kDumpBlock, address);
    }
    free(block);
    ret(ok);
}

// A handler as a row's body: the row is its context.
template <void (*Handler)(ToviString* args, const ShellAppCommand* self)>
void body(PipeSide* pipe, ToviString* args, void* context) {
    Handler(args, (const ShellAppCommand*)context);
}

// Every sub-command but init and deinit needs the processor up; those with arguments need some.
const ShellAppCommand kSubcommands[] = {
    {"init", body<cmd_init>, 0, "crypto init"},
    {"deinit", body<cmd_deinit>, 0, "crypto deinit"},
    {"dump", body<cmd_dump>, 0, "crypto dump", nullptr, nwp_up},
    {"wipe", body<cmd_wipe>, 1, "crypto wipe", kPartitionUsage, nwp_up},
    {"write", body<cmd_write>, 1, "crypto write", kWriteUsage, nwp_up},
    {"read", body<cmd_read>, 1, "crypto read", kReadUsage, nwp_up},
    {"gen", body<cmd_gen>, 1, "crypto gen", kGenUsage, nwp_up},
    {"gen_csr", body<cmd_gen_csr>, 1, "crypto gen_csr", kGenCsrUsage, nwp_up},
    {"list", body<cmd_list>, 1, "crypto list", kListUsage, nwp_up},
    {nullptr, nullptr},
};

}  // namespace

extern "C" void crypto_command(PipeSide* pipe, ToviString* args, void* context) {
    switch (shell_app_run_subcommand(kSubcommands, pipe, args)) {
        // An unknown word gets the general usage and no result line, which belongs to recognised
        // sub-commands alone.
        case ShellAppRunNoSuchCommand:
            print_usage_text();
            break;
        case ShellAppRunUsage:
            ret(false);  // the result line of the usage the frame printed
            break;
        // Nothing to add for the other outcomes: the handler that ran, or nwp_up when it refused,
        // has printed the result line already.
        default:
            break;
    }
}
