// "crypto write", "read" and "list": key records as the shell gives and shows them.
#include <stdio.h>

#include <cli/cli.h>
#include <cli/cli_args.h>

#include "crypto_command_i.h"

namespace crypto_command_i {

void cmd_write(ToviString* args, const ShellAppCommand* self) {
    CliNumbers n(args);
    ToviHalCryptoPartition partition;
    if (!partition_argument(n, args, self, &partition)) return;
    ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(partition);
    // Type and size are decimal, id and flags hexadecimal: in "0 2 1A 0 32" followed by the data,
    // the id is 0x1A and the size 32 bytes.
    key->header.type = n.u32(10);
    key->header.id = n.u32(16);
    key->header.flags = n.u32(16);
    key->header.size = n.u16(10);
    // Checked before the data is parsed, because header.size tells args_read_hex_bytes how much to
    // put into key->data, which holds key->length bytes. A number that failed to read skips this
    // and gets the full usage below.
    if (!n.failed && key->header.size > key->length) {
        usage_error(self->usage_name, "<size> of range\r\n", args);
        tovi_hal_crypto_storage_free(key);
        return;
    }
    // From here args holds just the data, the text left after the numbers, so a usage error below
    // shows that remainder and not the whole line.
    tovi_string_set_str(args, n.at);
    tovi_string_trim(args, CLI_ARGS_TRIM_SET);
    if (n.failed || !args_read_hex_bytes(args, key->data, key->header.size)) {
        usage_error(self->usage_name, self->usage, args);
        tovi_hal_crypto_storage_free(key);
        return;
    }
    report(tovi_hal_crypto_storage_write(key), "write");
    tovi_hal_crypto_storage_free(key);
}

void cmd_read(ToviString* args, const ShellAppCommand* self) {
    CliNumbers n(args);
    ToviHalCryptoPartition partition;
    if (!partition_argument(n, args, self, &partition)) return;
    const uint32_t type = n.u32(10);
    const uint32_t id = n.u32(16);
    if (n.failed) {
        usage_error(self->usage_name, self->usage, args);
        return;
    }
    // A number past the key types names no record, and is no key type to hand on as one.
    if (type > ToviHalCryptoKeyTypeMatterSPAKE2) {
        report(ToviHalCryptoStatusNotFound, "read");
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
        // The size comes from the stored header, so it is capped at the buffer's length. Addresses
        // count from the start of the key, not from its place in flash.
        hex_lines(key->data, h.size <= key->length ? h.size : key->length, 0);
        puts("\r");
    }
    // Comes after the record so that the result line is last; on failure it is all that is
    // printed.
    report(status, "read");
    tovi_hal_crypto_storage_free(key);
}

void cmd_list(ToviString* args, const ShellAppCommand* self) {
    CliNumbers n(args);
    ToviHalCryptoPartition partition;
    if (!partition_argument(n, args, self, &partition)) return;
    ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(partition);
    puts("\t<part>\t<type>\t<id>\r");
    ToviHalCryptoStatus status;
    // The same key object goes into each call and no position is passed beside it, so it must not
    // be replaced or reset inside the loop.
    while ((status = tovi_hal_crypto_storage_get_next_key(key)) == ToviHalCryptoStatusOk) {
        printf("key:\t%d\t%d\t0x%08lX\r\n", (int)partition, (int)key->header.type,
               (unsigned long)key->header.id);
    }
    // Both statuses count as the end of the walk: if the first call gives one, the heading stands
    // alone and the result is still success. Any other status is reported as a failed read, after
    // the rows already shown.
    if (status == ToviHalCryptoStatusNotFound || status == ToviHalCryptoStatusStorageFull) {
        ret(true);
    } else {
        report(status, "read");
    }
    tovi_hal_crypto_storage_free(key);
}

}  // namespace crypto_command_i
