// P-256 on Mbed TLS. Points and numbers are read into the library's objects for each call and freed
// (which zeroes them) before it returns, so nothing secret outlives the call.
#include "P256Curve.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>

#include <crypto/CHIPCryptoPAL.h>

namespace chip {
namespace Crypto {
namespace P256Curve {

namespace {

// The library's objects of one call.
struct Work {
    // P and N inside grp are the field prime and the group order; the P here is a point, so w.P
    // and w.grp.P are different things.
    mbedtls_ecp_group grp;
    mbedtls_ecp_point P, Q, R;
    mbedtls_mpi a, b, c;
    // Every object gets a valid empty state before anything can fail, so the destructor can free
    // them all even when Load or a later step returns early.
    Work() {
        mbedtls_ecp_group_init(&grp);
        mbedtls_ecp_point_init(&P);
        mbedtls_ecp_point_init(&Q);
        mbedtls_ecp_point_init(&R);
        mbedtls_mpi_init(&a);
        mbedtls_mpi_init(&b);
        mbedtls_mpi_init(&c);
    }
    ~Work() {
        mbedtls_ecp_group_free(&grp);
        mbedtls_ecp_point_free(&P);
        mbedtls_ecp_point_free(&Q);
        mbedtls_ecp_point_free(&R);
        mbedtls_mpi_free(&a);
        mbedtls_mpi_free(&b);
        mbedtls_mpi_free(&c);
    }
    // Must succeed before the group is used: it fills in the prime, the order and the generator.
    // The result is 0 or a library error, made for TRY.
    int Load() { return mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1); }
};

// Leaves the enclosing function with the first nonzero code. The Work object of that function is
// still destroyed on the way out, so an early return needs no cleanup of its own. Works only in
// functions that return int.
#define TRY(expr)                   \
    do {                            \
        int _ret = (expr);          \
        if (_ret != 0) return _ret; \
    } while (0)

// The library's uncompressed form is the byte 0x04, then x and y, 65 bytes in all, while this
// interface carries only the 64 bytes of x and y. Reading does not prove that the point is on the
// curve; CheckPoint or the later operation does that.
int ReadPoint(const mbedtls_ecp_group& grp, mbedtls_ecp_point* pt, const uint8_t xy[kPoint]) {
    uint8_t buf[1 + kPoint];
    buf[0] = 0x04;
    memcpy(buf + 1, xy, kPoint);
    return mbedtls_ecp_point_read_binary(&grp, pt, buf, sizeof(buf));
}

int WritePoint(const mbedtls_ecp_group& grp, const mbedtls_ecp_point* pt, uint8_t xy[kPoint]) {
    uint8_t buf[1 + kPoint];
    size_t olen = 0;
    TRY(mbedtls_ecp_point_write_binary(&grp, pt, MBEDTLS_ECP_PF_UNCOMPRESSED, &olen, buf, sizeof(buf)));
    // The point at infinity is written as a single zero byte, so olen is 1 instead of 65. It has
    // no x and y to return and is reported as bad input.
    if (olen != sizeof(buf)) return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
    memcpy(xy, buf + 1, kPoint);
    return 0;
}

// Laid out as ReadPoint takes it, x then y without the leading 0x04, so callers can pass it back
// in as any other point.
const uint8_t kBasePoint[kPoint] = {
    0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47, 0xf8, 0xbc, 0xe6, 0xe5, 0x63, 0xa4, 0x40, 0xf2,
    0x77, 0x03, 0x7d, 0x81, 0x2d, 0xeb, 0x33, 0xa0, 0xf4, 0xa1, 0x39, 0x45, 0xd8, 0x98, 0xc2, 0x96,
    0x4f, 0xe3, 0x42, 0xe2, 0xfe, 0x1a, 0x7f, 0x9b, 0x8e, 0xe7, 0xeb, 0x4a, 0x7c, 0x0f, 0x9e, 0x16,
    0x2b, 0xce, 0x33, 0x57, 0x6b, 0x31, 0x5e, 0xce, 0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51, 0xf5,
};

}  // namespace

int Random(void*, unsigned char* out, size_t length) {
    // DRBG_get_bytes logs its own failure; the library only needs to know that it failed.
    return DRBG_get_bytes(out, length) == CHIP_NO_ERROR ? 0 : MBEDTLS_ERR_ECP_RANDOM_FAILED;
}

// The private number is padded with leading zeros to 32 bytes. It is written before the public
// point, so the outputs count only when the result is 0.
int GenerateKeyPair(uint8_t priv[kScalar], uint8_t pub[kPoint]) {
    Work w;
    TRY(w.Load());
    TRY(mbedtls_ecp_gen_keypair(&w.grp, &w.a, &w.P, Random, nullptr));
    TRY(mbedtls_mpi_write_binary(&w.a, priv, kScalar));
    return WritePoint(w.grp, &w.P, pub);
}

// The library draws from 1 to the group order minus 1, so the scalar is never zero and needs no
// reduction.
int GenerateScalar(uint8_t out[kScalar]) {
    Work w;
    TRY(w.Load());
    TRY(mbedtls_ecp_gen_privkey(&w.grp, &w.a, Random, nullptr));
    return mbedtls_mpi_write_binary(&w.a, out, kScalar);
}

// w.a holds the key, w.b and w.c receive r and s. The signature is the plain 64 bytes, r in bytes
// 0 to 31 and s in bytes 32 to 63, not DER. The nonce comes from Random, so signing the same hash
// twice gives different signatures.
int Sign(const uint8_t priv[kScalar], const uint8_t hash[32], uint8_t signature[2 * kScalar]) {
    Work w;
    TRY(w.Load());
    TRY(mbedtls_mpi_read_binary(&w.a, priv, kScalar));
    TRY(mbedtls_ecdsa_sign(&w.grp, &w.b, &w.c, &w.a, hash, 32, Random, nullptr));
    TRY(mbedtls_mpi_write_binary(&w.b, signature, kScalar));
    return mbedtls_mpi_write_binary(&w.c, signature + kScalar, kScalar);
}

int Verify(const uint8_t pub[kPoint], const uint8_t hash[32], const uint8_t signature[2 * kScalar]) {
    Work w;
    TRY(w.Load());
    TRY(ReadPoint(w.grp, &w.P, pub));
    TRY(mbedtls_mpi_read_binary(&w.b, signature, kScalar));
    TRY(mbedtls_mpi_read_binary(&w.c, signature + kScalar, kScalar));
    int ret = mbedtls_ecdsa_verify(&w.grp, hash, 32, &w.P, &w.b, &w.c);
    // A key off the curve or a signature out of range does not verify either.
    if (ret == MBEDTLS_ERR_ECP_INVALID_KEY) ret = MBEDTLS_ERR_ECP_VERIFY_FAILED;
    // Other library errors pass through unchanged, so only 0 means that the signature is good.
    return ret;
}

// The raw x coordinate, padded to 32 bytes; no key derivation is applied here. Random serves the
// library to blind the multiplication.
int SharedSecret(const uint8_t priv[kScalar], const uint8_t peer[kPoint], uint8_t secret[kScalar]) {
    Work w;
    TRY(w.Load());
    TRY(ReadPoint(w.grp, &w.P, peer));
    TRY(mbedtls_mpi_read_binary(&w.a, priv, kScalar));
    TRY(mbedtls_ecdh_compute_shared(&w.grp, &w.b, &w.P, &w.a, Random, nullptr));
    return mbedtls_mpi_write_binary(&w.b, secret, kScalar);
}

// The library accepts k only from 1 to the group order minus 1, so a zero scalar is an error, even
// one that Reduce returned. R is written last, after P has been read, so both may be the same
// buffer.
int Multiply(uint8_t R[kPoint], const uint8_t* P, const uint8_t k[kScalar]) {
    Work w;
    TRY(w.Load());
    if (P != nullptr) {
        TRY(ReadPoint(w.grp, &w.P, P));
    } else {
        TRY(mbedtls_ecp_copy(&w.P, &w.grp.G));
    }
    TRY(mbedtls_mpi_read_binary(&w.a, k, kScalar));
    TRY(mbedtls_ecp_mul(&w.grp, &w.R, &w.a, &w.P, Random, nullptr));
    return WritePoint(w.grp, &w.R, R);
}

// A point plus its own negation is the point at infinity, which WritePoint refuses, so that sum
// returns an error and leaves R untouched.
int Add(uint8_t R[kPoint], const uint8_t P1[kPoint], const uint8_t P2[kPoint]) {
    Work w;
    TRY(w.Load());
    TRY(ReadPoint(w.grp, &w.P, P1));
    TRY(ReadPoint(w.grp, &w.Q, P2));
    TRY(mbedtls_mpi_lset(&w.a, 1));
    // Both scalars are 1: the points are public, so the library's non-constant-time sum serves.
    TRY(mbedtls_ecp_muladd(&w.grp, &w.R, &w.a, &w.P, &w.a, &w.Q));
    return WritePoint(w.grp, &w.R, R);
}

// Works in place on the y half only, since the negative of (x, y) is (x, p - y): a y of 5 becomes
// p - 5. Whether the point is on the curve is not checked here.
int Negate(uint8_t P[kPoint]) {
    Work w;
    TRY(w.Load());
    TRY(mbedtls_mpi_read_binary(&w.a, P + kScalar, kScalar));
    // For y = 0 the subtraction would give p itself, which is not a valid coordinate. Skipping it
    // leaves w.b at its initial 0, which is then written.
    if (mbedtls_mpi_cmp_int(&w.a, 0) != 0) {
        TRY(mbedtls_mpi_sub_mpi(&w.b, &w.grp.P, &w.a));
    }
    return mbedtls_mpi_write_binary(&w.b, P + kScalar, kScalar);
}

// Checks that both coordinates are below the prime and satisfy the curve equation; 0 means the
// point is valid.
int CheckPoint(const uint8_t P[kPoint]) {
    Work w;
    TRY(w.Load());
    TRY(ReadPoint(w.grp, &w.P, P));
    return mbedtls_ecp_check_pubkey(&w.grp, &w.P);
}

// The input may be longer than 32 bytes; the remainder is below the order and so always fits out.
// An input of the order plus 5 gives 5, and a multiple of the order gives 0.
int Reduce(uint8_t out[kScalar], const uint8_t* in, size_t length) {
    Work w;
    TRY(w.Load());
    TRY(mbedtls_mpi_read_binary(&w.a, in, length));
    TRY(mbedtls_mpi_mod_mpi(&w.b, &w.a, &w.grp.N));
    return mbedtls_mpi_write_binary(&w.b, out, kScalar);
}

int MultiplyScalars(uint8_t out[kScalar], const uint8_t a[kScalar], const uint8_t b[kScalar]) {
    Work w;
    TRY(w.Load());
    TRY(mbedtls_mpi_read_binary(&w.a, a, kScalar));
    TRY(mbedtls_mpi_read_binary(&w.b, b, kScalar));
    // The product can take 64 bytes, so it goes to w.c at full length and is reduced before being
    // written as 32. w.a is free for reuse by then.
    TRY(mbedtls_mpi_mul_mpi(&w.c, &w.a, &w.b));
    TRY(mbedtls_mpi_mod_mpi(&w.a, &w.c, &w.grp.N));
    return mbedtls_mpi_write_binary(&w.a, out, kScalar);
}

const uint8_t* BasePoint() {
    return kBasePoint;
}

}  // namespace P256Curve
}  // namespace Crypto
}  // namespace chip
