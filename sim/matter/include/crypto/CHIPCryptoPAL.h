// The Matter stack's crypto platform abstraction: hashes, MACs, key derivation, AES-CCM, P-256 keys
// (ECDSA, ECDH), random bytes and SPAKE2+. The platform implements the primitives; the generic parts
// (the SPAKE2+ rounds and key schedule, the verifier, certificate requests) belong to the stack.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

namespace chip {
namespace Crypto {

constexpr size_t kSHA256_Hash_Length = 32;
constexpr size_t kP256_FE_Length = 32;
// One prefix byte and two 32-byte coordinates, X then Y: 2 * 32 + 1 = 65. The prefix is part of
// the length wherever a point is passed as bytes.
constexpr size_t kP256_Point_Length = 2 * kP256_FE_Length + 1;
constexpr size_t kP256_PrivateKey_Length = 32;
constexpr size_t kP256_PublicKey_Length = kP256_Point_Length;
constexpr size_t kP256_ECDSA_Signature_Length_Raw = 2 * kP256_FE_Length;
constexpr size_t kP256_ECDH_Secret_Length = kP256_FE_Length;
constexpr size_t kAES_CCM128_Key_Length = 16;
constexpr size_t kHmac128_Key_Length = 16;
constexpr size_t kSpake2p_Min_PBKDF_Salt_Length = 16;
constexpr size_t kSpake2p_Max_PBKDF_Salt_Length = 32;
constexpr uint32_t kSpake2p_Min_PBKDF_Iterations = 1000;
constexpr uint32_t kSpake2p_Max_PBKDF_Iterations = 100000;
// Eight bytes more than a field element, so that reducing the value modulo the group order leaves
// almost no bias. Two of them, w0s and w1s, take 2 * 40 = 80 bytes of PBKDF2 output.
constexpr size_t kSpake2p_WS_Length = kP256_FE_Length + 8;
// w0 as a 32-byte scalar followed by L as a 65-byte point, 97 bytes in all.
constexpr size_t kSpake2p_VerifierSerialized_Length = kP256_FE_Length + kP256_Point_Length;
constexpr size_t kMIN_CSR_Buffer_Size = 255;
constexpr size_t kMAX_Hash_SHA256_Context_Size = 120;
constexpr size_t kMAX_Spake2p_Context_Size = 1024;

// Bytes of a fixed capacity with a current length, as the stack's keys, secrets and signatures are.
template <size_t Cap>
class SensitiveDataBuffer {
  public:
    // Only declared here: the body calls ClearSecretData with arguments of built-in types, so that
    // function has to be declared before the template's definition.
    ~SensitiveDataBuffer();
    // Writing through this pointer does not move the current length; the writer calls SetLength
    // afterwards, or Length() keeps its earlier value (0 in a new buffer).
    uint8_t* Bytes() { return mBytes; }
    const uint8_t* ConstBytes() const { return mBytes; }
    operator uint8_t*() { return mBytes; }
    operator const uint8_t*() const { return mBytes; }
    size_t Length() const { return mLength; }
    static constexpr size_t Capacity() { return Cap; }
    // Changes the length only: the bytes are neither cleared nor filled. A length above the
    // capacity is refused and the old one stays, so a 64-byte signature buffer takes 64 but keeps
    // its previous length when asked for 65.
    CHIP_ERROR SetLength(size_t length) {
        if (length > Cap) return CHIP_ERROR_INVALID_ARGUMENT;
        mLength = length;
        return CHIP_NO_ERROR;
    }

  private:
    uint8_t mBytes[Cap] = {};
    size_t mLength = 0;
};

void ClearSecretData(uint8_t* buf, size_t len);
template <size_t Cap>
SensitiveDataBuffer<Cap>::~SensitiveDataBuffer() {
    // Wipes the whole capacity and not just the current length, because bytes may have been
    // written through Bytes() without SetLength, or the length may have been lowered since.
    ClearSecretData(mBytes, Cap);
}

using P256ECDSASignature = SensitiveDataBuffer<kP256_ECDSA_Signature_Length_Raw>;
using P256ECDHDerivedSecret = SensitiveDataBuffer<kP256_ECDH_Secret_Length>;
using P256SerializedKeypair = SensitiveDataBuffer<kP256_PublicKey_Length + kP256_PrivateKey_Length>;

// Key storage of N bytes that callers view as the array type they need. raw has no initializer, so
// a key must be written through AsMutable before As reads it.
template <size_t N>
struct SymmetricKeyHandle {
    uint8_t raw[N];
    template <class T>
    T& AsMutable() {
        // Refuses at compile time a view larger than the storage: Symmetric128BitsKeyByteArray is
        // 16 bytes and fits N = 16, while a 32-byte array would not build.
        static_assert(sizeof(T) <= N, "the key fits the handle");
        return *reinterpret_cast<T*>(raw);
    }
    template <class T>
    const T& As() const {
        return *reinterpret_cast<const T*>(raw);
    }
};
using Symmetric128BitsKeyByteArray = uint8_t[16];
// A class of its own, and not an alias, so that an AES key and an HMAC key of the same size cannot
// be passed for each other.
class Aes128KeyHandle : public SymmetricKeyHandle<16> {};
class Hmac128KeyHandle : public SymmetricKeyHandle<16> {};

enum class ECPKeyTarget { ECDH, ECDSA };

// --- Free functions -----------------------------------------------------------------------------------
CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t data_length, uint8_t* out_buffer);
CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length);
// For comparing secrets such as MACs: memcmp may stop at the first difference, and its timing
// would then tell how many leading bytes matched.
bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t n);
// CCM keeps the length, so ciphertext needs plaintext_length bytes and the tag goes to its own
// buffer. A nonce must not be used twice with the same key, or both confidentiality and
// authenticity are lost.
CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad,
                           size_t aad_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* ciphertext, uint8_t* tag, size_t tag_length);
// Here the tag is an input to be checked. The plaintext may be used only after success, since an
// error can mean that the data, the additional data or the tag was altered.
CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_length, const uint8_t* aad,
                           size_t aad_length, const uint8_t* tag, size_t tag_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length,
                           uint8_t* plaintext);

// Hashes data that arrives in pieces: Begin, then AddData as often as needed, then Finish.
// GetDigest reads the digest of what was added so far without ending the stream.
class Hash_SHA256_stream {
  public:
    Hash_SHA256_stream();
    ~Hash_SHA256_stream();
    CHIP_ERROR Begin();
    CHIP_ERROR AddData(const ByteSpan data);
    CHIP_ERROR GetDigest(MutableByteSpan& out_buffer);
    CHIP_ERROR Finish(MutableByteSpan& out_buffer);
    void Clear();

  private:
    // Raw storage for the platform's own hash state, aligned to 8 so that a state with 64-bit
    // members can be laid over it. A platform state larger than this array does not fit.
    alignas(8) uint8_t mContext[kMAX_Hash_SHA256_Context_Size];
};

class HMAC_sha {
  public:
    HMAC_sha() {}
    virtual ~HMAC_sha() {}
    virtual CHIP_ERROR HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message,
                                   size_t message_length, uint8_t* out_buffer, size_t out_length);
    virtual CHIP_ERROR HMAC_SHA256(const Hmac128KeyHandle& key, const uint8_t* message, size_t message_length,
                                   uint8_t* out_buffer, size_t out_length);
};

class HKDF_sha {
  public:
    HKDF_sha() {}
    virtual ~HKDF_sha() {}
    virtual CHIP_ERROR HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                                   size_t salt_length, const uint8_t* info, size_t info_length,
                                   uint8_t* out_buffer, size_t out_length);
};

class PBKDF2_sha256 {
  public:
    PBKDF2_sha256() {}
    virtual ~PBKDF2_sha256() {}
    // The cost grows with key_length too: 80 bytes need three 32-byte SHA-256 blocks, and each
    // block runs the full iteration count, so 1000 iterations cost 3000 rounds.
    virtual CHIP_ERROR pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt, size_t slen,
                                     unsigned int iteration_count, uint32_t key_length, uint8_t* output);
};

// --- P-256 keys ---------------------------------------------------------------------------------------
class P256PublicKey {
  public:
    P256PublicKey() {}
    // Taking the array by reference keeps its size in the type, so a 64-byte point without its
    // prefix fails to build. Whether the bytes are a point of the curve is not checked here.
    template <size_t N>
    explicit P256PublicKey(const uint8_t (&raw)[N]) {
        static_assert(N == kP256_PublicKey_Length, "an uncompressed point");
        memcpy(mBytes, raw, N);
    }
    virtual ~P256PublicKey() {}
    P256PublicKey& operator=(const P256PublicKey& other) {
        memcpy(mBytes, other.mBytes, sizeof(mBytes));
        return *this;
    }
    // Reuses the assignment, which copies the key bytes alone; mBytes has already been zeroed by
    // its initializer.
    P256PublicKey(const P256PublicKey& other) { *this = other; }

    // Slots 2 to 9 as the stack has them.
    virtual size_t Length() const { return kP256_PublicKey_Length; }
    virtual operator uint8_t*() { return mBytes; }
    virtual operator const uint8_t*() const { return mBytes; }
    virtual const uint8_t* ConstBytes() const { return mBytes; }
    virtual uint8_t* Bytes() { return mBytes; }
    // Looks at the prefix byte only, so it does not prove a valid point. A default-constructed key
    // is all zeros and answers false.
    virtual bool IsUncompressed() const { return mBytes[0] == 0x04; }
    virtual bool Matches(const P256PublicKey& other) const {
        return memcmp(mBytes, other.mBytes, sizeof(mBytes)) == 0;
    }
    // Holds slot 9 of the virtual table, counting the destructor's two entries as 0 and 1.
    // Removing it, or reordering the virtual methods, would shift the validation methods away from
    // 10 and 11 for code built against this layout.
    virtual void Reserved() {}
    // Slots 10 and 11: the platform's.
    virtual CHIP_ERROR ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                                    const P256ECDSASignature& signature) const;
    // Takes a digest that is already computed, where the method above takes the message itself;
    // passing a message here would check the signature against the wrong value.
    virtual CHIP_ERROR ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                                     const P256ECDSASignature& signature) const;

  private:
    uint8_t mBytes[kP256_PublicKey_Length] = {};
};

// The platform's key pair: the private scalar and the public point in the opaque context.
struct P256KeypairContext {
    // Two coordinates and the scalar, 2 * 32 + 32 = 96 bytes. The point is kept without its prefix
    // byte, unlike the 65-byte P256PublicKey.
    alignas(4) uint8_t mBytes[2 * kP256_FE_Length + kP256_PrivateKey_Length];
};

// Copying is deleted, so a private key stays in the one object that owns it; moving it elsewhere
// goes through Serialize and Deserialize.
class P256Keypair {
  public:
    P256Keypair() {}
    virtual ~P256Keypair();
    P256Keypair(const P256Keypair&) = delete;
    P256Keypair& operator=(const P256Keypair&) = delete;

    virtual CHIP_ERROR NewCertificateSigningRequest(uint8_t* csr, size_t& csr_length) const;
    virtual CHIP_ERROR ECDSA_sign_msg(const uint8_t* msg, size_t msg_length,
                                      P256ECDSASignature& out_signature) const;
    virtual CHIP_ERROR ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                          P256ECDHDerivedSecret& out_secret) const;
    // Refers to the member, so the reference is valid only while the key pair lives. Before
    // Initialize or Deserialize it is the all-zero key.
    virtual const P256PublicKey& Pubkey() const { return mPublicKey; }
    virtual CHIP_ERROR Initialize(ECPKeyTarget key_target);
    virtual CHIP_ERROR Serialize(P256SerializedKeypair& output) const;
    virtual CHIP_ERROR Deserialize(P256SerializedKeypair& input);
    void Clear();

  protected:
    P256PublicKey mPublicKey;
    // Mutable so that the const operations, such as signing and ECDH, can hand the context to
    // platform calls that take a non-const pointer.
    mutable P256KeypairContext mKeypair = {};
    bool mInitialized = false;
};

// The stack's certificate request: PKCS#10, subject "O=CSR", the key pair's public key, ECDSA with
// SHA-256 through the key pair, DER into csr (its length in, the request's length out).
CHIP_ERROR GenerateCertificateSigningRequest(const P256Keypair* keypair, MutableByteSpan& csr_span);

// --- SPAKE2+ ------------------------------------------------------------------------------------------
enum class CHIP_SPAKE2P_ROLE : uint8_t { VERIFIER = 0, PROVER = 1 };
// The steps in order: Init, BeginVerifier or BeginProver, ComputeRoundOne, ComputeRoundTwo,
// KeyConfirm. Each step expects the state its predecessor left, and the keys are released only in
// KC, after the peer has proved that it derived the same ones.
enum class CHIP_SPAKE2P_STATE : uint8_t { PREINIT = 0, INIT, STARTED, R1, R2, KC };

// The protocol in Matter's form: the transcript of 8-byte little-endian lengths and values (context,
// identities, M, N, X, Y, Z, V, w0), Ka || Ke = Hash(TT), KcA || KcB = KDF(Ka, "ConfirmationKeys"),
// cA = MAC(KcA, Y), cB = MAC(KcB, X). The group and hash operations are the subclass's.
class Spake2p {
  public:
    Spake2p(size_t fe_size, size_t point_size, size_t hash_size);
    virtual ~Spake2p() {}

    // Starts the transcript with the context. Both sides must give identical bytes, or their
    // hashes differ and key confirmation fails.
    CHIP_ERROR Init(const uint8_t* context, size_t context_len);
    virtual void Clear() = 0;
    // The verifier gets the point L = w1 * G and not w1, so what a device stores does not by
    // itself let it act as the prover.
    CHIP_ERROR BeginVerifier(const uint8_t* my_identity, size_t my_identity_len, const uint8_t* peer_identity,
                             size_t peer_identity_len, const uint8_t* w0in, size_t w0in_len,
                             const uint8_t* Lin, size_t Lin_len);
    CHIP_ERROR BeginProver(const uint8_t* my_identity, size_t my_identity_len, const uint8_t* peer_identity,
                           size_t peer_identity_len, const uint8_t* w0in, size_t w0in_len,
                           const uint8_t* w1in, size_t w1in_len);
    // pab is the peer's share. The verifier already needs it in this round because the transcript
    // takes X, the prover's share, before Y, its own.
    CHIP_ERROR ComputeRoundOne(const uint8_t* pab, size_t pab_len, uint8_t* out, size_t* out_len);
    CHIP_ERROR ComputeRoundTwo(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len);
    CHIP_ERROR KeyConfirm(const uint8_t* in, size_t in_len);
    // Gives the shared secret Ke, half of the 32-byte transcript hash, hence the capacity of 16.
    CHIP_ERROR GetKeys(SensitiveDataBuffer<kSHA256_Hash_Length / 2>& out);

    virtual CHIP_ERROR Mac(const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len,
                           MutableByteSpan& out_span) = 0;
    virtual CHIP_ERROR MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac, size_t mac_len,
                                 const uint8_t* in, size_t in_len) = 0;
    // The void pointers in these operations are field elements and points in the subclass's own
    // representation; the base class passes them on without looking inside.
    virtual CHIP_ERROR FELoad(const uint8_t* in, size_t in_len, void* fe) = 0;
    virtual CHIP_ERROR FEWrite(const void* fe, uint8_t* out, size_t out_len) = 0;
    virtual CHIP_ERROR FEGenerate(void* fe) = 0;
    virtual CHIP_ERROR FEMul(void* fer, const void* fe1, const void* fe2) = 0;
    virtual CHIP_ERROR PointLoad(const uint8_t* in, size_t in_len, void* R) = 0;
    virtual CHIP_ERROR PointWrite(const void* R, uint8_t* out, size_t out_len) = 0;
    virtual CHIP_ERROR PointMul(void* R, const void* P1, const void* fe1) = 0;
    // R = fe1 * P1 + fe2 * P2, the form of both public shares: X = x * G + w0 * M and Y = y * G +
    // w0 * N.
    virtual CHIP_ERROR PointAddMul(void* R, const void* P1, const void* fe1, const void* P2,
                                   const void* fe2) = 0;
    // Negates the point in place, which turns the removal of the peer's w0 * M or w0 * N term into
    // an addition that PointAddMul can do.
    virtual CHIP_ERROR PointInvert(void* R) = 0;
    // The cofactor of P-256 is 1, so on this curve the multiplication leaves the point as it is.
    virtual CHIP_ERROR PointCofactorMul(void* R) = 0;
    virtual CHIP_ERROR PointIsValid(void* R) = 0;
    // Reduces the 40-byte w0s modulo the group order to a 32-byte w0.
    virtual CHIP_ERROR ComputeW0(uint8_t* w0out, size_t* w0_len, const uint8_t* w0sin, size_t w0sin_len) = 0;
    virtual CHIP_ERROR ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in, size_t w1in_len) = 0;

  protected:
    virtual CHIP_ERROR InitImpl() = 0;
    virtual CHIP_ERROR Hash(const uint8_t* in, size_t in_len) = 0;
    virtual CHIP_ERROR HashFinalize(MutableByteSpan& out_span) = 0;
    virtual CHIP_ERROR KDF(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                           size_t salt_length, const uint8_t* info, size_t info_length, uint8_t* out,
                           size_t out_length) = 0;

    CHIP_SPAKE2P_STATE state = CHIP_SPAKE2P_STATE::PREINIT;
    CHIP_SPAKE2P_ROLE role = CHIP_SPAKE2P_ROLE::VERIFIER;

    // Working values of the protocol, null at construction. The base class does not own them: its
    // destructor frees nothing, and the storage is the subclass's.
    void* M = nullptr;
    void* N = nullptr;
    const void* G = nullptr;
    void* X = nullptr;
    void* Y = nullptr;
    void* L = nullptr;
    void* Z = nullptr;
    void* V = nullptr;
    void* w0 = nullptr;
    void* w1 = nullptr;
    // This side's ephemeral secret scalar: x for the prover, y for the verifier.
    void* xy = nullptr;
    void* order = nullptr;
    void* tempbn = nullptr;

    const size_t fe_size;
    const size_t hash_size;
    const size_t point_size;
    // KcA and KcB side by side, 16 bytes each, with Kca and Kcb as pointers to the halves. Kae
    // holds Ka and Ke in the same way.
    uint8_t Kcab[kSHA256_Hash_Length] = {};
    uint8_t Kae[kSHA256_Hash_Length] = {};
    uint8_t* Kca = nullptr;
    uint8_t* Kcb = nullptr;
    uint8_t* Ka = nullptr;
    uint8_t* Ke = nullptr;

  private:
    // Adds one transcript entry, the length and then the value: a 65-byte point goes in as 41 00
    // 00 00 00 00 00 00 and its 65 bytes, 73 in all. The lengths keep neighbouring entries from
    // running into each other.
    CHIP_ERROR InternalHash(const uint8_t* in, size_t in_len);
    CHIP_ERROR WriteMN();
    CHIP_ERROR GenerateKeys();
};

// 7 * 64 + 4 * 32 = 576 bytes. Points lack the 0x04 prefix here, so loading a 65-byte point drops
// it and writing one puts it back.
struct Spake2pOpaqueContext {
    // Seven points of 64 bytes (x then y, big-endian) and four field elements of 32 bytes.
    alignas(4) uint8_t mPoints[7][2 * kP256_FE_Length];
    alignas(4) uint8_t mFieldElements[4][kP256_FE_Length];
};

class Spake2p_P256_SHA256_HKDF_HMAC : public Spake2p {
  public:
    Spake2p_P256_SHA256_HKDF_HMAC() : Spake2p(kP256_FE_Length, kP256_Point_Length, kSHA256_Hash_Length) {
        memset(&mSpake2pContext, 0, sizeof(mSpake2pContext));
    }
    // The clearing has to start here: Clear is pure virtual in the base, and by the time the base
    // destructor runs the context and the hash stream are gone.
    ~Spake2p_P256_SHA256_HKDF_HMAC() override { Clear(); }

    void Clear() override;
    CHIP_ERROR Mac(const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len,
                   MutableByteSpan& out_span) override;
    CHIP_ERROR MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac, size_t mac_len,
                         const uint8_t* in, size_t in_len) override;
    CHIP_ERROR FELoad(const uint8_t* in, size_t in_len, void* fe) override;
    CHIP_ERROR FEWrite(const void* fe, uint8_t* out, size_t out_len) override;
    CHIP_ERROR FEGenerate(void* fe) override;
    CHIP_ERROR FEMul(void* fer, const void* fe1, const void* fe2) override;
    CHIP_ERROR PointLoad(const uint8_t* in, size_t in_len, void* R) override;
    CHIP_ERROR PointWrite(const void* R, uint8_t* out, size_t out_len) override;
    CHIP_ERROR PointMul(void* R, const void* P1, const void* fe1) override;
    CHIP_ERROR PointAddMul(void* R, const void* P1, const void* fe1, const void* P2,
                           const void* fe2) override;
    CHIP_ERROR PointInvert(void* R) override;
    CHIP_ERROR PointCofactorMul(void* R) override;
    CHIP_ERROR PointIsValid(void* R) override;
    CHIP_ERROR ComputeW0(uint8_t* w0out, size_t* w0_len, const uint8_t* w0sin, size_t w0sin_len) override;
    CHIP_ERROR ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in, size_t w1in_len) override;

  protected:
    CHIP_ERROR InitImpl() override;
    CHIP_ERROR Hash(const uint8_t* in, size_t in_len) override;
    CHIP_ERROR HashFinalize(MutableByteSpan& out_span) override;
    CHIP_ERROR KDF(const uint8_t* secret, size_t secret_length, const uint8_t* salt, size_t salt_length,
                   const uint8_t* info, size_t info_length, uint8_t* out, size_t out_length) override;

  private:
    CHIP_ERROR InitInternal();
    // The running hash of the transcript, carried from Init through the rounds until the keys are
    // derived.
    Hash_SHA256_stream sha256_hash_ctx;
    Spake2pOpaqueContext mSpake2pContext;
};

// w0 || L, the verifier a device keeps for its passcode.
class Spake2pVerifier {
  public:
    uint8_t mW0[kP256_FE_Length] = {};
    uint8_t mL[kP256_Point_Length] = {};

    CHIP_ERROR Serialize(MutableByteSpan& outSerialized) const;
    // The inverse of Serialize: of the 97 bytes, 0 to 31 are w0 and 32 to 96 are L.
    CHIP_ERROR Deserialize(const ByteSpan& inSerialized);
    // w0s || w1s = PBKDF2-SHA256(passcode as 4 little-endian bytes, salt, iterations, 80 bytes);
    // w0 = w0s mod n, L = (w1s mod n) G.
    CHIP_ERROR Generate(uint32_t pbkdf2IterCount, const ByteSpan& salt, uint32_t setupPin);
    // Static, as it needs no stored verifier. With ws_len 80, bytes 0 to 39 are w0s and 40 to 79
    // are w1s, both still unreduced.
    static CHIP_ERROR ComputeWS(uint32_t pbkdf2IterCount, const ByteSpan& salt, uint32_t setupPin,
                                uint8_t* ws, uint32_t ws_len);
};

}  // namespace Crypto
}  // namespace chip
