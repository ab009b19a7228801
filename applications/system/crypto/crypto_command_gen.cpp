// "crypto gen" and "gen_csr": keys made on the processor, an ECDSA key with its public key (and its
// certificate request) only when every record of it fits.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cli/cli.h>
#include <cli/cli_args.h>

#include "crypto_command_i.h"

namespace crypto_command_i {

namespace {

// Random bytes into the key; false (its lines printed) when the generator fails.
bool fill_random(ToviHalCryptoKey* key) {
    // The bytes are drawn into a separate buffer and copied over only on success, so a failed
    // generator leaves key->data as it was. The length is header.size, which the caller has to set
    // beforehand. On true the result line is still owed.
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
    // Only NotFound for each type lets the generation go ahead; any other status, a failed lookup
    // included, is reported and stops it. The lookups come before the space check, so their
    // outcome is the one shown when both would refuse.
    for (size_t i = 0; i < count; ++i) {
        const ToviHalCryptoStatus found = tovi_hal_crypto_storage_find(partition, types[i], id);
        if (found != ToviHalCryptoStatusNotFound) {
            report(found == ToviHalCryptoStatusDuplicate ? ToviHalCryptoStatusDuplicate : found, "write");
            return false;
        }
    }
    // All sizes go in one call because the records must fit together: two that would each fit
    // alone may not both fit.
    const ToviHalCryptoStatus fits = tovi_hal_crypto_storage_fits(partition, sizes, count);
    if (fits != ToviHalCryptoStatusOk) {
        report(fits, "write");
        return false;
    }
    return true;
}

// Success prints no result line, since the private key is still to be written and
// store_private_key ends the command with it; failure ends it here through report.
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

// Also the list of types gen accepts: 0 stands for unsupported, so a public key, certificate or
// Matter type is refused by cmd_gen before anything is looked up or generated. Sizes are in bytes:
// AES-192 takes 24, P-224 takes 28.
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

}  // namespace

void cmd_gen(ToviString* args, const ShellAppCommand* self) {
    CliNumbers n(args);
    ToviHalCryptoPartition partition;
    if (!partition_argument(n, args, self, &partition)) return;
    // Type is decimal, id and flags are hexadecimal: "0 2 10 1" means partition 0, type 2, id 0x10
    // and flags 1. One look at n.failed after the three reads serves them all.
    const uint32_t type = n.u32(10);
    const uint32_t id = n.u32(16);
    const uint32_t flags = n.u32(16);
    if (n.failed) {
        usage_error(self->usage_name, self->usage, args);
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
        // The two arrays are not paired by index: types are looked up one by one, while sizes
        // follow the order of writing, public key first. The private key counts with its stored
        // size, which is worked out from the flags as well as the plain size.
        const uint16_t sizes[] = {
            p224 ? kPublicKey224Size : kPublicKey256Size,
            (uint16_t)tovi_hal_crypto_storage_stored_size((ToviHalCryptoKeyType)type, flags, size)};
        if (!records_free(partition, types, sizes, 2, id)) {
            tovi_hal_crypto_storage_free(key);
            return;
        }
    }
    // Short circuit holds the order: random bytes, then the public key made from them, then the
    // private key. A step that fails has printed its result line, so nothing more is printed here.
    if (fill_random(key) && (!ecdsa || store_public_key(key))) store_private_key(key);
    tovi_hal_crypto_storage_free(key);
}

void cmd_gen_csr(ToviString* args, const ShellAppCommand* self) {
    CliNumbers n(args);
    ToviHalCryptoPartition partition;
    if (!partition_argument(n, args, self, &partition)) return;
    const uint32_t id = n.u32(16);
    const uint32_t flags = n.u32(16);
    if (n.failed) {
        usage_error(self->usage_name, self->usage, args);
        return;
    }
    // All the text after the two numbers is the subject, inner spaces included, so "CN=Test Unit,
    // O=Lab" stays whole; only its ends are trimmed.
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
    // In the order of writing again: public key, request, private key.
    const uint16_t sizes[] = {kPublicKey256Size, TOVI_HAL_CRYPTO_KEY_DATA_SIZE, 32};
    // The same chain as in cmd_gen, with the request made between the two keys: the private key is
    // written only once the request exists.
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
    // Nothing returns between the allocations and here, so both objects are freed whichever step
    // failed.
    tovi_hal_crypto_storage_free(key);
    tovi_string_free(subject);
}

}  // namespace crypto_command_i
