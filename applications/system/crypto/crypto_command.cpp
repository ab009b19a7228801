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
#include <toolbox/strint.h>
#include <tovi/core/string.h>

#include "tovi_hal_crypto_storage.h"
#include <tovi_hal_nwp.h>

namespace {

// A sub-command of "crypto": its word, the arguments it needs (none: it takes none), its usage text
// and its handler. One prologue (crypto_command) checks the processor and the arguments' presence.
struct Subcommand {
    const char* name;
    const char* command;  // "crypto <name>", the usage line's name
    uint8_t arguments;    // argument words it takes (0: none); the prologue checks that some are there
    bool needs_nwp;       // refused with its line while the processor is down
    const char* usage;    // printed behind the name when the arguments are missing or wrong
    void (*handler)(ToviString* args, const Subcommand* self);
};

constexpr const char* kPartitionUsage = "<partition> 0-partition_main, 1-partition_user\r\n";
constexpr const char* kWriteUsage =
    "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n";
constexpr const char* kReadUsage = "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n";
constexpr const char* kGenUsage =
    "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n";
constexpr const char* kGenCsrUsage =
    "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.\r\n";
constexpr const char* kListUsage = "<partition> List keys from NWP flash.\r\n";
constexpr const char* kDefaultSubject = "CN=Default Subject, O=Default Org, C=Default Country";

constexpr uint32_t kKeyAreaStart = TOVI_HAL_NWP_KEY_AREA_START;
constexpr uint32_t kKeyAreaSize = TOVI_HAL_NWP_KEY_AREA_SIZE;
constexpr uint32_t kDumpBlock = 1024;
constexpr uint32_t kHexLine = 32;
constexpr uint16_t kPublicKey256Size = 65;
constexpr uint16_t kPublicKey224Size = 57;

void ret(bool ok) {
    puts(ok ? "RET: 0\r" : "RET: 1\r");
}

void usage_error(const char* name, const char* usage, const ToviString* args) {
    cli_print_usage(name, usage, tovi_string_get_cstr(args));
    ret(false);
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

void report(ToviHalCryptoStatus status, const char* operation) {
    if (status == ToviHalCryptoStatusOk) {
        printf("\x1b[32mKey %s successfully\r\n\x1b[0m", operation);
        ret(true);
    } else {
        printf("\x1b[31mError: Failed to %s key \x1b[0m%s\r\n", operation, status_reason(status));
        ret(false);
    }
}

void hex_lines(const uint8_t* data, uint32_t size, uint32_t offset) {
    for (uint32_t at = 0; at < size; at += kHexLine) {
        printf("%08lx: ", (unsigned long)(offset + at));
        const uint32_t n = size - at < kHexLine ? size - at : kHexLine;
        for (uint32_t i = 0; i < n; ++i) printf("%02x ", data[at + i]);
        puts("\r");
    }
}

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

// Reads numbers off the argument text left to right, each where the previous one stopped.
struct Numbers {
    const char* at;
    bool ok = true;

    explicit Numbers(const ToviString* args) : at(tovi_string_get_cstr(args)) {}

    uint32_t u32(uint8_t base) {
        uint32_t v = 0;
        char* end = nullptr;
        if (!ok || strint_to_uint32(at, &end, &v, base) != StrintParseNoError) {
            ok = false;
            return 0;
        }
        at = end;
        return v;
    }
    uint16_t u16(uint8_t base) {
        uint16_t v = 0;
        char* end = nullptr;
        if (!ok || strint_to_uint16(at, &end, &v, base) != StrintParseNoError) {
            ok = false;
            return 0;
        }
        at = end;
        return v;
    }
    // A partition as write, read, gen, gen_csr and list take it: the low eight bits of a 32-bit number.
    bool partition(ToviHalCryptoPartition* out) {
        const uint32_t value = u32(10);
        const uint8_t low = (uint8_t)(value & 0xFF);
        if (!ok || low >= ToviHalCryptoPartitionMax) return false;
        *out = (ToviHalCryptoPartition)low;
        return true;
    }
};

bool nwp_up() {
    if (tovi_hal_nwp_is_initialized()) return true;
    printf("\x1b[31mError: NWP is not initialized, please run 'crypto init' first\r\n\x1b[0m");
    ret(false);
    return false;
}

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

void cmd_init(ToviString*, const Subcommand*) {
    const uint32_t status = tovi_hal_nwp_hold(ToviHalNwpUserCryptoCommand);
    if (status == SL_STATUS_OK || status == SL_STATUS_ALREADY_INITIALIZED) {
        printf("\x1b[32mNWP initialized\r\n\x1b[0m");
        ret(true);
    } else {
        printf("\x1b[31mError: Failed to initialize NWP\r\n\x1b[0m");
        ret(false);
    }
}

void cmd_deinit(ToviString*, const Subcommand*) {
    if (tovi_hal_nwp_release(ToviHalNwpUserCryptoCommand) == 0) {
        printf("\x1b[32mNWP deinitialized\r\n\x1b[0m");
        ret(true);
    } else {
        printf("\x1b[31mError: Failed to deinitialize NWP\r\n\x1b[0m");
        ret(false);
    }
}

void cmd_wipe(ToviString* args, const Subcommand* self) {
    Numbers n(args);
    const uint16_t partition = n.u16(10);
    if (!n.ok || partition >= ToviHalCryptoPartitionMax) {
        usage_error(self->command, kPartitionUsage, args);
        return;
    }
    const bool main = partition == ToviHalCryptoPartitionMain;
    const sl_status_t status =
        sl_si91x_command_to_write_common_flash(main ? 0x0000 : 0x4000, nullptr, main ? 0x4000 : 0x1000, 1);
    const char* name = main ? "partition_main" : "partition_user";
    if (status == SL_STATUS_OK) {
        printf("\x1b[32mWipe NWP flash %s\r\n\x1b[0m", name);
        ret(true);
    } else {
        printf("\x1b[31mError: Failed to wipe NWP flash %s: \x1b[0m0x%08lx\r\n", name, (unsigned long)status);
        ret(false);
    }
}

void cmd_dump(ToviString*, const Subcommand*) {
    uint8_t* block = (uint8_t*)malloc(kDumpBlock);
    bool ok = true;
    for (uint32_t address = kKeyAreaStart; address < kKeyAreaSize; address += kDumpBlock) {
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

void cmd_write(ToviString* args, const Subcommand* self) {
    Numbers n(args);
    ToviHalCryptoPartition partition;
    if (!n.partition(&partition)) {
        usage_error(self->command, kPartitionUsage, args);
        return;
    }
    ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(partition);
    key->header.type = n.u32(10);
    key->header.id = n.u32(16);
    key->header.flags = n.u32(16);
    key->header.size = n.u16(10);
    if (n.ok && key->header.size > key->length) {
        usage_error(self->command, "<size> of range\r\n", args);
        tovi_hal_crypto_storage_free(key);
        return;
    }
    tovi_string_set_str(args, n.at);
    tovi_string_trim(args, CLI_ARGS_TRIM_SET);
    if (!n.ok || !args_read_hex_bytes(args, key->data, key->header.size)) {
        usage_error(self->command, self->usage, args);
        tovi_hal_crypto_storage_free(key);
        return;
    }
    report(tovi_hal_crypto_storage_write(key), "write");
    tovi_hal_crypto_storage_free(key);
}

void cmd_read(ToviString* args, const Subcommand* self) {
    Numbers n(args);
    ToviHalCryptoPartition partition;
    if (!n.partition(&partition)) {
        usage_error(self->command, kPartitionUsage, args);
        return;
    }
    const uint32_t type = n.u32(10);
    const uint32_t id = n.u32(16);
    if (!n.ok) {
        usage_error(self->command, self->usage, args);
        return;
    }
    ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(partition);
    const ToviHalCryptoStatus status = tovi_hal_crypto_storage_read(key, (ToviHalCryptoKeyType)type, id);
    if (status == ToviHalCryptoStatusOk) {
        const ToviHalCryptoKeyHeader& h = key->header;
        printf("partition: %d\r\n", (int)partition);
        printf("magic_number: 0x%08lx\r\n", (unsigned long)h.magic_number);
        printf("key_reserved: 0x%04X\r\n", (unsigned)h.reserved);
        printf("key_size: %d\r\n", (int)h.size);
        printf("key_type: %ld\r\n", (long)h.type);
        printf("key_type_name: %s\r\n", type_name(h.type));
        printf("key_flags: 0x%08lX\r\n", (unsigned long)h.flags);
        printf("key_id: 0x%08lX\r\n", (unsigned long)h.id);
        printf("key_reserved1: 0x%08lX\r\n", (unsigned long)h.reserved1);
        printf("key_crc32: 0x%08lX\r\n", (unsigned long)h.crc32);
        puts("key_data:\r");
        hex_lines(key->data, h.size <= key->length ? h.size : key->length, 0);
        puts("\r");
    }
    report(status, "read");
    tovi_hal_crypto_storage_free(key);
}

// Random bytes into the key; false (its lines printed) when the generator fails.
bool fill_random(ToviHalCryptoKey* key) {
    uint8_t* buffer = (uint8_t*)malloc(key->header.size);
    const ToviHalCryptoStatus status = tovi_hal_crypto_storage_gen_random_buf(buffer, key->header.size);
    if (status != ToviHalCryptoStatusOk) {
        printf("\x1b[31mError: Failed to generate random buffer: \x1b[0m%d\r\n", (int)status);
        ret(false);
    } else {
        memcpy(key->data, buffer, key->header.size);
    }
    memset(buffer, 0, key->header.size);
    free(buffer);
    return status == ToviHalCryptoStatusOk;
}

// Before an ECDSA key pair is generated: none of its records may exist, and all must fit.
bool records_free(ToviHalCryptoPartition partition, const ToviHalCryptoKeyType* types, const uint16_t* sizes,
                  size_t count, uint32_t id) {
    for (size_t i = 0; i < count; ++i) {
        const ToviHalCryptoStatus found = tovi_hal_crypto_storage_find(partition, types[i], id);
        if (found != ToviHalCryptoStatusNotFound) {
            report(found == ToviHalCryptoStatusDuplicate ? ToviHalCryptoStatusDuplicate : found, "write");
            return false;
        }
    }
    const ToviHalCryptoStatus fits = tovi_hal_crypto_storage_fits(partition, sizes, count);
    if (fits != ToviHalCryptoStatusOk) {
        report(fits, "write");
        return false;
    }
    return true;
}

bool store_public_key(ToviHalCryptoKey* key) {
    const ToviHalCryptoStatus status = tovi_hal_crypto_storage_gen_asymmetric_pub_key(key);
    if (status != ToviHalCryptoStatusOk) {
        puts("\x1b[31mError: Failed to generate public key\x1b[0m\r");
        report(status, "write");
        return false;
    }
    printf("\x1b[32mGenerated public key successfully\r\n\x1b[0m");
    return true;
}

void store_private_key(ToviHalCryptoKey* key) {
    const ToviHalCryptoStatus status = tovi_hal_crypto_storage_write(key);
    if (status != ToviHalCryptoStatusOk) {
        puts("\x1b[31mError: Failed to generate private key\x1b[0m\r");
    } else {
        printf("\x1b[32mGenerated private key successfully\r\n\x1b[0m");
    }
    report(status, "write");
}

uint16_t generated_key_size(uint32_t type) {
    switch (type) {
        case ToviHalCryptoKeyTypeAes128:
            return 16;
        case ToviHalCryptoKeyTypeAes192:
            return 24;
        case ToviHalCryptoKeyTypeAes256:
            return 32;
        case ToviHalCryptoKeyTypeHmacSha1:
            return 20;
        case ToviHalCryptoKeyTypeHmacSha256:
            return 32;
        case ToviHalCryptoKeyTypeHmacSha384:
            return 48;
        case ToviHalCryptoKeyTypeHmacSha512:
            return 64;
        case ToviHalCryptoKeyTypeEcdsaPriv224:
            return 28;
        case ToviHalCryptoKeyTypeEcdsaPriv256:
            return 32;
        default:
            return 0;
    }
}

void cmd_gen(ToviString* args, const Subcommand* self) {
    Numbers n(args);
    ToviHalCryptoPartition partition;
    if (!n.partition(&partition)) {
        usage_error(self->command, kPartitionUsage, args);
        return;
    }
    const uint32_t type = n.u32(10);
    const uint32_t id = n.u32(16);
    const uint32_t flags = n.u32(16);
    if (!n.ok) {
        usage_error(self->command, self->usage, args);
        return;
    }
    ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(partition);
    const uint16_t size = generated_key_size(type);
    if (size == 0) {
        printf("\x1b[31mError: Unsupported key type: %ld\r\n\x1b[0m", (long)type);
        ret(false);
        tovi_hal_crypto_storage_free(key);
        return;
    }
    key->header.size = size;
    key->header.type = type;
    key->header.flags = flags;
    key->header.id = id;
    const bool ecdsa = type == ToviHalCryptoKeyTypeEcdsaPriv224 || type == ToviHalCryptoKeyTypeEcdsaPriv256;
    if (ecdsa) {
        const bool p224 = type == ToviHalCryptoKeyTypeEcdsaPriv224;
        const ToviHalCryptoKeyType types[] = {
            (ToviHalCryptoKeyType)type,
            p224 ? ToviHalCryptoKeyTypeEcdsaPub224 : ToviHalCryptoKeyTypeEcdsaPub256};
        const uint16_t sizes[] = {
            p224 ? kPublicKey224Size : kPublicKey256Size,
            (uint16_t)tovi_hal_crypto_storage_stored_size((ToviHalCryptoKeyType)type, flags, size)};
        if (!records_free(partition, types, sizes, 2, id)) {
            tovi_hal_crypto_storage_free(key);
            return;
        }
    }
    if (fill_random(key) && (!ecdsa || store_public_key(key))) store_private_key(key);
    tovi_hal_crypto_storage_free(key);
}

void cmd_gen_csr(ToviString* args, const Subcommand* self) {
    Numbers n(args);
    ToviHalCryptoPartition partition;
    if (!n.partition(&partition)) {
        usage_error(self->command, kPartitionUsage, args);
        return;
    }
    const uint32_t id = n.u32(16);
    const uint32_t flags = n.u32(16);
    if (!n.ok) {
        usage_error(self->command, self->usage, args);
        return;
    }
    ToviString* subject = tovi_string_alloc_set_str(n.at);
    tovi_string_trim(subject, CLI_ARGS_TRIM_SET);
    ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(partition);
    key->header.type = ToviHalCryptoKeyTypeEcdsaPriv256;
    key->header.size = 32;
    // The request is made from the plain key, and the private key is stored wrapped whatever the flags
    // say, so their bit 0 counts for neither.
    key->header.flags = flags & ~(uint32_t)ToviHalCryptoKeyFlagWrap;
    key->header.id = id;
    if (tovi_string_empty(subject)) {
        printf("\x1b[33mWarning: Subject name is required for CSR generation\r\n\x1b[0m");
        tovi_string_set_str(subject, kDefaultSubject);
        printf("Using default subject name: %s\r\n", tovi_string_get_cstr(subject));
    }
    // The request's size is known only once it is made: room for the largest one a record holds.
    const ToviHalCryptoKeyType types[] = {ToviHalCryptoKeyTypeEcdsaPriv256, ToviHalCryptoKeyTypeEcdsaPub256,
                                          ToviHalCryptoKeyTypeCsrDerEcdsa256};
    const uint16_t sizes[] = {kPublicKey256Size, TOVI_HAL_CRYPTO_KEY_DATA_SIZE, 32};
    if (records_free(partition, types, sizes, 3, id) && fill_random(key) && store_public_key(key)) {
        const ToviHalCryptoStatus status =
            tovi_hal_crypto_storage_gen_csr_der_ecdsa256(key, tovi_string_get_cstr(subject));
        if (status != ToviHalCryptoStatusOk) {
            puts("\x1b[31mError: Failed to generate CSR\x1b[0m\r");
            report(status, "write");
        } else {
            printf("\x1b[32mGenerated CSR successfully\r\n\x1b[0m");
            key->header.flags |= ToviHalCryptoKeyFlagWrap;
            store_private_key(key);
        }
    }
    tovi_hal_crypto_storage_free(key);
    tovi_string_free(subject);
}

void cmd_list(ToviString* args, const Subcommand* self) {
    Numbers n(args);
    ToviHalCryptoPartition partition;
    if (!n.partition(&partition)) {
        usage_error(self->command, kPartitionUsage, args);
        return;
    }
    ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(partition);
    puts("\t<part>\t<type>\t<id>\r");
    ToviHalCryptoStatus status;
    while ((status = tovi_hal_crypto_storage_get_next_key(key)) == ToviHalCryptoStatusOk) {
        printf("key:\t%d\t%d\t0x%08lX\r\n", (int)partition, (int)key->header.type,
               (unsigned long)key->header.id);
    }
    if (status == ToviHalCryptoStatusNotFound || status == ToviHalCryptoStatusStorageFull) {
        ret(true);
    } else {
        report(status, "read");
    }
    tovi_hal_crypto_storage_free(key);
}

const Subcommand kSubcommands[] = {
    {"init", "crypto init", 0, false, nullptr, cmd_init},
    {"deinit", "crypto deinit", 0, false, nullptr, cmd_deinit},
    {"dump", "crypto dump", 0, true, nullptr, cmd_dump},
    {"wipe", "crypto wipe", 1, true, kPartitionUsage, cmd_wipe},
    {"write", "crypto write", 6, true, kWriteUsage, cmd_write},
    {"read", "crypto read", 3, true, kReadUsage, cmd_read},
    {"gen", "crypto gen", 4, true, kGenUsage, cmd_gen},
    {"gen_csr", "crypto gen_csr", 3, true, kGenCsrUsage, cmd_gen_csr},
    {"list", "crypto list", 1, true, kListUsage, cmd_list},
};

const Subcommand* find_subcommand(const ToviString* word) {
    for (const Subcommand& sub : kSubcommands)
        if (tovi_string_cmp_str(word, sub.name) == 0) return &sub;
    return nullptr;
}

}  // namespace

extern "C" void crypto_command(PipeSide* pipe, ToviString* args, void* context) {
    ToviString* word = tovi_string_alloc();
    const Subcommand* sub = args_read_string_and_trim(args, word) ? find_subcommand(word) : nullptr;
    tovi_string_free(word);
    if (sub == nullptr) {
        print_usage_text();
        return;
    }
    if (sub->needs_nwp && !nwp_up()) return;
    // The words themselves are checked by the handler, which knows their order and kinds.
    if (sub->arguments > 0 && tovi_string_empty(args)) {
        usage_error(sub->command, sub->usage, args);
        return;
    }
    sub->handler(args, sub);
}
