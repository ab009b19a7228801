// "crypto_test": the PSA Crypto cases ("mbedtls_edsa") and the certificate signing request ("csr").
//
// Keys of location 1 (lifetime 0x100) are the engine's wrapped keys. Mbed TLS's own way to such keys
// (a secure element) needs persistent key storage, which this build leaves out, so a thin layer here
// keeps imported location-1 keys in a few slots and signs with them on the engine with wrapping on;
// every other key goes to PSA as it is.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mbedtls/pk.h>
#include <mbedtls/x509_csr.h>
#include <psa/crypto.h>
#include <tovi/core/check.h>
#include <tovi_hal/tovi_hal_crypto.h>

#include "crypto_test_i.h"

namespace {

// Runs two P-256 cases and prints the outcome of their steps. The first exports the public key of
// a plain private key, wraps that private key, signs with the wrapped form on the engine and lets
// PSA verify the result, so both sides must agree on the key and on the signature format. The
// second builds a signing request from a plain PSA key. import_key chooses between the slots and
// PSA by the lifetime's location, while sign_message and destroy_key choose by the id. The slots
// in engine_keys are the state they share, and each stays taken until its id goes through
// destroy_key.
constexpr psa_key_location_t kEngineLocation = 1;
constexpr size_t kEngineSlots = 2;
// Ids of location-1 keys: from the vendor range, which PSA's volatile keys never take.
constexpr psa_key_id_t kEngineKeyIdBase = PSA_KEY_ID_VENDOR_MIN;

struct EngineKey {
    bool used;
    // Kept so that sign_message can hold the key to the algorithm and usage it was imported with,
    // as PSA does for its own keys.
    psa_key_attributes_t attributes;
    uint8_t wrapped[32];
};
// Static storage starts zeroed, so every slot begins unused.
EngineKey engine_keys[kEngineSlots];

// Null means that the id is not a live slot, and the callers then pass it on to PSA. With two
// slots, the base id maps to slot 0, base + 1 to slot 1, and base + 2 is out of range.
EngineKey* engine_key(psa_key_id_t id) {
    if (id < kEngineKeyIdBase || id >= kEngineKeyIdBase + kEngineSlots) return nullptr;
    EngineKey* key = &engine_keys[id - kEngineKeyIdBase];
    return key->used ? key : nullptr;
}

psa_status_t import_key(const psa_key_attributes_t* attributes, const uint8_t* data, size_t length,
                        psa_key_id_t* id) {
    if (PSA_KEY_LIFETIME_GET_LOCATION(psa_get_key_lifetime(attributes)) != kEngineLocation) {
        return psa_import_key(attributes, data, length, id);
    }
    // For the engine's location only a volatile P-256 key pair of 32 bytes is taken. Anything else
    // is refused here and not offered to PSA.
    if (!PSA_KEY_LIFETIME_IS_VOLATILE(psa_get_key_lifetime(attributes)) ||
        psa_get_key_type(attributes) != PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1) ||
        psa_get_key_bits(attributes) != 256 || length != 32) {
        return PSA_ERROR_NOT_SUPPORTED;
    }
    for (size_t i = 0; i < kEngineSlots; i++) {
        // Takes the first free slot. Importing the same key twice is not detected and uses two
        // slots.
        if (engine_keys[i].used) continue;
        engine_keys[i].used = true;
        engine_keys[i].attributes = *attributes;
        // The bytes are stored as they come, so the caller must have wrapped them with
        // crypto_mbedtls_edsa_wrap first; a plain key would be accepted here without any sign of
        // the mistake.
        memcpy(engine_keys[i].wrapped, data, 32);
        *id = kEngineKeyIdBase + (psa_key_id_t)i;
        return PSA_SUCCESS;
    }
    // The id is left untouched on the engine path's failures, which is why callers set it to
    // PSA_KEY_ID_NULL beforehand.
    return PSA_ERROR_INSUFFICIENT_MEMORY;
}

psa_status_t destroy_key(psa_key_id_t id) {
    EngineKey* key = engine_key(id);
    if (!key) return psa_destroy_key(id);
    // Zeroing the slot wipes the wrapped key and also clears used, which makes the slot free
    // again.
    memset(key, 0, sizeof(*key));
    return PSA_SUCCESS;
}

// One DER INTEGER at *p into a 32-byte big-endian field.
bool der_integer(const uint8_t** p, const uint8_t* end, uint8_t* out) {
    // An INTEGER needs at least its tag 0x02 and one length byte.
    if (end - *p < 2 || (*p)[0] != 0x02) return false;
    size_t length = (*p)[1];
    const uint8_t* value = *p + 2;
    // Rejects an empty value and one that runs past the end. Long-form lengths also fail here:
    // their first byte is 0x81 or more, at least 129, while sign_message passes no more than 72
    // bytes.
    if (length == 0 || (size_t)(end - value) < length) return false;
    *p = value + length;
    // DER puts a zero before a value whose top bit is set, so a 32-byte number may arrive as 33
    // bytes, 00 8F and so on. Dropping leading zeros brings it back to 32.
    while (length > 0 && *value == 0) {
        value++;
        length--;
    }
    if (length > 32) return false;
    // DER also shortens small values, so the front is padded: a 31-byte number lands at out[1]
    // with out[0] zero.
    memset(out, 0, 32 - length);
    memcpy(out + 32 - length, value, length);
    return true;
}

// The engine's DER signature as PSA's r || s.
bool der_to_raw(const uint8_t* der, size_t length, uint8_t* raw) {
    // The sequence's length byte must account for the whole input; a 70-byte signature has to
    // carry 68 there.
    if (length < 2 || der[0] != 0x30 || der[1] != length - 2) return false;
    const uint8_t* p = der + 2;
    const uint8_t* end = der + length;
    // The order matters: the first call reads r and moves p on to s. The final comparison refuses
    // bytes left over after s. On failure raw may already be partly written.
    return der_integer(&p, end, raw) && der_integer(&p, end, raw + 32) && p == end;
}

psa_status_t sign_message(psa_key_id_t id, psa_algorithm_t alg, const uint8_t* input, size_t input_length,
                          uint8_t* signature, size_t signature_size, size_t* signature_length) {
    EngineKey* key = engine_key(id);
    if (!key)
        return psa_sign_message(id, alg, input, input_length, signature, signature_size, signature_length);
    // The algorithm must be the one the slot was imported with, since the engine call below is
    // fixed to SHA-256.
    if (alg != PSA_ALG_ECDSA(PSA_ALG_SHA_256) || psa_get_key_algorithm(&key->attributes) != alg ||
        !(psa_get_key_usage_flags(&key->attributes) & PSA_KEY_USAGE_SIGN_MESSAGE)) {
        return PSA_ERROR_NOT_PERMITTED;
    }
    if (signature_size < 64) return PSA_ERROR_BUFFER_TOO_SMALL;
    // The engine takes a 16-bit length. Without this check the cast would cut 65536 down to 0 and
    // sign an empty message.
    if (input_length > UINT16_MAX) return PSA_ERROR_INVALID_ARGUMENT;
    uint8_t der[72] = {};
    size_t der_length = sizeof(der);
    ToviHalCryptoEcdsa* handle = tovi_hal_crypto_ecdsa_sign_init(ToviHalCryptoEcdsaModeSha256, key->wrapped,
                                                                 32, ToviHalCryptoWrappingModeOn);
    // The engine receives the message itself and hashes it according to the mode, matching what
    // PSA does in psa_verify_message.
    const bool ok =
        tovi_hal_crypto_ecdsa_sign(handle, (uint8_t*)input, (uint16_t)input_length, der, &der_length);
    // Released before the result is examined, so the error return below does not leak the handle.
    tovi_hal_crypto_ecdsa_deinit(handle);
    // The length is checked before the conversion, which would otherwise read past der.
    if (!ok || der_length > sizeof(der) || !der_to_raw(der, der_length, signature)) {
        return PSA_ERROR_HARDWARE_FAILURE;
    }
    *signature_length = 64;
    return PSA_SUCCESS;
}

void set_attributes(psa_key_attributes_t* attributes, psa_key_type_t type, size_t bits, psa_key_usage_t usage,
                    psa_key_lifetime_t lifetime) {
    *attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(attributes, type);
    psa_set_key_bits(attributes, bits);
    psa_set_key_usage_flags(attributes, usage);
    psa_set_key_algorithm(attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    psa_set_key_lifetime(attributes, lifetime);
}

bool print_init(void) {
    // PSA allows repeated initialization, so each command can call this without knowing whether
    // the other has run.
    const psa_status_t status = psa_crypto_init();
    if (status == PSA_SUCCESS) {
        printf("\x1b[32mPSA crypto library initialization Success\r\n\x1b[0m");
        return true;
    }
    // PSA errors are negative, so they show in two's complement: PSA_ERROR_NOT_SUPPORTED, -134,
    // prints as 0xFFFFFF7A where long has 32 bits.
    printf("\x1b[31mPSA crypto library initialization failed with error: 0x%08lX\r\n\x1b[0m",
           (unsigned long)status);
    return false;
}

void print_import(psa_status_t status) {
    if (status == PSA_SUCCESS) {
        printf("\x1b[32mImport Key success\r\n\x1b[0m");
    } else {
        printf("\x1b[31mImport Key failed with error: status 0x%08lX\r\n\x1b[0m", (unsigned long)status);
    }
}

void print_destroy(psa_status_t status) {
    if (status == PSA_SUCCESS) {
        printf("\x1b[32mDestroy Key Success\r\n\x1b[0m");
    } else {
        printf("\x1b[31mDestroy Key failed with error : 0x%08lX\r\n\x1b[0m", (unsigned long)status);
    }
}

void print_bytes_spaced(const char* tag, const uint8_t* bytes, size_t length) {
    printf("%s", tag);
    for (size_t i = 0; i < length; i++) printf("%02X ", bytes[i]);
    puts("\r");
}

constexpr psa_key_usage_t kSignVerifyMessage = PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE;
constexpr psa_key_lifetime_t kEngineLifetime =
    PSA_KEY_LIFETIME_FROM_PERSISTENCE_AND_LOCATION(PSA_KEY_PERSISTENCE_VOLATILE, kEngineLocation);
// These stop the build if the PSA headers encode the values differently. The lifetime, for
// example, is the location 1 shifted left by 8 with persistence 0, which gives 0x100.
static_assert(kSignVerifyMessage == 0x0C00);
static_assert(kEngineLifetime == 0x100);
static_assert(PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1) == 0x4112);

}  // namespace

void crypto_mbedtls_edsa_wrap(const uint8_t* key, size_t key_size, uint8_t* out) {
    tovi_check(key_size == 32);
    tovi_hal_crypto_wrap_key(32, (uint8_t*)key, out);
}

void crypto_mbedtls_edsa_command(PipeSide* pipe, ToviString* args, void* context) {
    print_init();

    psa_key_attributes_t attributes;
    psa_key_id_t id = PSA_KEY_ID_NULL;
    set_attributes(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1), 256, kSignVerifyMessage,
                   PSA_KEY_LIFETIME_VOLATILE);
    psa_status_t status = import_key(&attributes, kPsaPrivateKey, sizeof(kPsaPrivateKey), &id);
    print_import(status);

    uint8_t public_key[65] = {};
    size_t public_length = 0;
    // Goes straight to PSA, which is right only because this key has the plain volatile lifetime;
    // an id from the engine slots is unknown to PSA.
    status = psa_export_public_key(id, public_key, sizeof(public_key), &public_length);
    if (status == PSA_SUCCESS) {
        printf("\x1b[32mExport Public Key from Private Key Success\r\n\x1b[0m");
    } else {
        printf("\x1b[31mExporting a Public Key from Private key Failed with error: 0x%08lX\r\n\x1b[0m",
               (unsigned long)status);
    }
    print_destroy(destroy_key(id));

    print_bytes_spaced("Public Key: ", public_key, sizeof(public_key));
    // If the export failed, the buffer is still all zeros and this reports a mismatch.
    if (memcmp(public_key, kPsaPublicKey, sizeof(public_key)) == 0) {
        printf("\x1b[32mPublic Key generated and Public Key Check match\r\n\x1b[0m");
    } else {
        printf("\x1b[31mPublic Key and Public Key Check do not match\r\n\x1b[0m");
    }

    uint8_t wrapped[32] = {};
    crypto_mbedtls_edsa_wrap(kPsaPrivateKey, sizeof(kPsaPrivateKey), wrapped);
    print_bytes_spaced("Wrapped Key: ", wrapped, sizeof(wrapped));

    set_attributes(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1), 256, kSignVerifyMessage,
                   kEngineLifetime);
    // The old id was destroyed above. Resetting it keeps a failed import from leaving that stale
    // id to the signing call.
    id = PSA_KEY_ID_NULL;
    status = import_key(&attributes, wrapped, sizeof(wrapped), &id);
    print_import(status);

    uint8_t signature[72] = {};
    size_t signature_length = 0;
    // The buffer has 72 bytes, but a success fills only 64, r and s of 32 bytes each, and sets
    // signature_length to match. After a failure the length stays 0.
    status = sign_message(id, PSA_ALG_ECDSA(PSA_ALG_SHA_256), kEcdsaMessage, sizeof(kEcdsaMessage), signature,
                          sizeof(signature), &signature_length);
    if (status == PSA_SUCCESS) {
        printf("\x1b[32mSign Message with Private Key Success\r\n\x1b[0m");
    } else {
        printf("\x1b[31mSign Message with Private key Failed with error: 0x%08lX\r\n\x1b[0m",
               (unsigned long)status);
    }
    print_destroy(destroy_key(id));

    // Zero bits lets PSA derive the size from the key data; a 65-byte point on this curve family
    // gives 256.
    set_attributes(&attributes, PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1), 0,
                   PSA_KEY_USAGE_VERIFY_MESSAGE, PSA_KEY_LIFETIME_VOLATILE);
    id = PSA_KEY_ID_NULL;
    status = import_key(&attributes, public_key, public_length, &id);
    if (status == PSA_SUCCESS) {
        printf("\x1b[32mImport Public Key Success\r\n\x1b[0m");
    } else {
        printf("\x1b[31mImport Public Key failed with error : 0x%08lX\r\n\x1b[0m", (unsigned long)status);
    }
    // PSA expects r || s rather than DER, so this also tests the conversion made by der_to_raw.
    status = psa_verify_message(id, PSA_ALG_ECDSA(PSA_ALG_SHA_256), kEcdsaMessage, sizeof(kEcdsaMessage),
                                signature, signature_length);
    if (status == PSA_SUCCESS) {
        printf("\x1b[32mSignature Verification with Public Key Success\r\n\x1b[0m");
    } else {
        printf("\x1b[31mSignature Verification with Public Key failed with error: 0x%08lX\r\n\x1b[0m",
               (unsigned long)status);
    }
    print_destroy(destroy_key(id));
    psa_reset_key_attributes(&attributes);
    memset(wrapped, 0, sizeof(wrapped));
    puts("Crypto MbedTLS ECDSA done\r");
}

void crypto_csr_command(PipeSide* pipe, ToviString* args, void* context) {
    constexpr size_t kBufferSize = 2048;
    uint8_t* buffer = (uint8_t*)calloc(1, kBufferSize);
    print_init();

    psa_key_attributes_t attributes;
    // The hash usages are needed here because the request writer hashes the request itself and has
    // PSA sign the digest, not the message.
    set_attributes(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1), 256,
                   PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE | PSA_KEY_USAGE_SIGN_HASH |
                       PSA_KEY_USAGE_VERIFY_HASH,
                   PSA_KEY_LIFETIME_VOLATILE);
    psa_key_id_t id = PSA_KEY_ID_NULL;
    const psa_status_t imported = import_key(&attributes, kPsaPrivateKey, sizeof(kPsaPrivateKey), &id);
    print_import(imported);
    psa_reset_key_attributes(&attributes);

    puts("Generating CSR...\r");
    mbedtls_x509write_csr request;
    mbedtls_x509write_csr_init(&request);
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);

    char* subject = (char*)calloc(1, 512);
    // With no comma in the string, the whole text becomes a single common name: "Matter Light #1
    // Mvid:1049 Mpid:8005".
    snprintf(subject, 512, "CN=%s Mvid:%04X Mpid:%04X", "Matter Light #1", 0x1049, 0x8005);
    printf("Subject name: %s\r\n", subject);
    int r = mbedtls_x509write_csr_set_subject_name(&request, subject);
    if (r == 0) {
        printf("\x1b[32mSubject name set to: %s\r\n\x1b[0m", subject);
    } else {
        printf("\x1b[31mFailed to set subject name: %d\r\n\x1b[0m", r);
    }
    // The name has been parsed into the request's own list, so the string is no longer needed.
    free(subject);

    // Must stay SHA-256, because the key's attributes permit only ECDSA with that hash.
    mbedtls_x509write_csr_set_md_alg(&request, MBEDTLS_MD_SHA256);
    // The context only refers to the PSA key by id, so the key has to live until both encodings
    // are written.
    r = mbedtls_pk_setup_opaque(&pk, id);
    if (r == 0) {
        printf("\x1b[32mKey context setup successful\r\n\x1b[0m");
    } else {
        printf("\x1b[31mFailed to setup key context: %d\r\n\x1b[0m", r);
    }
    // The request keeps a pointer to pk and copies nothing, so pk must stay alive as long as the
    // request is used.
    mbedtls_x509write_csr_set_key(&request, &pk);

    r = mbedtls_x509write_csr_pem(&request, buffer, kBufferSize, nullptr, nullptr);
    if (r == 0) {
        printf("\x1b[32mCSR in PEM format generated successfully\r\n\x1b[0m");
        printf("CSR in PEM format:\r\n\r\n%s\r\n", (const char*)buffer);
    } else {
        printf("\x1b[31mFailed to write CSR in PEM format: %d\r\n\x1b[0m", r);
    }

    // Reuses the buffer, so the PEM text must have been printed by now. The return value is a
    // length when positive and an error when negative.
    r = mbedtls_x509write_csr_der(&request, buffer, kBufferSize, nullptr, nullptr);
    if (r < 0) {
        printf("\x1b[31mFailed to write CSR in DER format: %d\r\n\x1b[0m", r);
    } else {
        printf("\x1b[32mCSR in DER format generated successfully\r\n\x1b[0m");
        printf("CSR in DER format, size: %d bytes\r\n\r\n", r);
        // Mbed TLS writes DER backwards from the end of the buffer. For a request of 300 bytes the
        // data starts at offset 2048 - 300 = 1748, not at 0.
        const uint8_t* der = buffer + kBufferSize - (size_t)r;
        for (int i = 0; i < r; i++) {
            printf("%02X", der[i]);
            if ((i + 1) % 16 == 0) {
                puts("\r");
            } else {
                printf(" ");
            }
        }
        puts("\r");
    }

    mbedtls_x509write_csr_free(&request);
    mbedtls_pk_free(&pk);
    // Freeing the pk context leaves an opaque key in PSA, so it is destroyed separately, and only
    // if the import produced an id.
    if (id != PSA_KEY_ID_NULL) destroy_key(id);
    memset(buffer, 0, kBufferSize);
    free(buffer);
}
