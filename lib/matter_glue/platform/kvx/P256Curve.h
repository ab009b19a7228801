// The crypto glue's elliptic-curve interface: P-256 on plain bytes (scalars 32 bytes big-endian, points
// 64 bytes x then y), one call per operation. Mbed TLS implements it on the chip and on the host.
// Results are Mbed TLS error codes (0 success); random scalars come from P256CurveRandom.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace chip {
namespace Crypto {
namespace P256Curve {

constexpr size_t kScalar = 32;
constexpr size_t kPoint = 64;

// The random function handed to every library call that needs one: 0, or a library error.
int Random(void* context, unsigned char* out, size_t length);

int GenerateKeyPair(uint8_t priv[kScalar], uint8_t pub[kPoint]);
int GenerateScalar(uint8_t out[kScalar]);
int Sign(const uint8_t priv[kScalar], const uint8_t hash[32], uint8_t signature[2 * kScalar]);
// MBEDTLS_ERR_ECP_VERIFY_FAILED when the signature is not the key's.
int Verify(const uint8_t pub[kPoint], const uint8_t hash[32], const uint8_t signature[2 * kScalar]);
// The x coordinate of priv * peer; a peer off the curve is refused.
int SharedSecret(const uint8_t priv[kScalar], const uint8_t peer[kPoint], uint8_t secret[kScalar]);
// R = k * P in constant time (P null: the base point).
int Multiply(uint8_t R[kPoint], const uint8_t* P, const uint8_t k[kScalar]);
// R = P1 + P2 (public points).
int Add(uint8_t R[kPoint], const uint8_t P1[kPoint], const uint8_t P2[kPoint]);
int Negate(uint8_t P[kPoint]);
int CheckPoint(const uint8_t P[kPoint]);
// out = the big-endian number of length bytes modulo the group order.
int Reduce(uint8_t out[kScalar], const uint8_t* in, size_t length);
int MultiplyScalars(uint8_t out[kScalar], const uint8_t a[kScalar], const uint8_t b[kScalar]);
// The base point.
const uint8_t* BasePoint();

}  // namespace P256Curve
}  // namespace Crypto
}  // namespace chip
