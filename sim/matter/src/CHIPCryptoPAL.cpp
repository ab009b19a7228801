// The stack's generic crypto: the SPAKE2+ rounds and key schedule in Matter's form, the verifier of a
// passcode, and the PKCS#10 certificate request. The primitives are the platform's.
#include <crypto/CHIPCryptoPAL.h>

#include <lib/support/CodeUtils.h>

namespace chip {
namespace Crypto {

namespace {

// The SPAKE2+ constants M and N of P-256, uncompressed.
const uint8_t kSpake2pM[kP256_Point_Length] = {
    0x04, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d, 0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99,
    0x3b, 0x64, 0xe1, 0x6e, 0xf3, 0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f, 0x5f,
    0xf3, 0x55, 0x16, 0x3e, 0x43, 0xce, 0x22, 0x4e, 0x0b, 0x0e, 0x65, 0xff, 0x02, 0xac, 0x8e, 0x5c, 0x7b,
    0xe0, 0x94, 0x19, 0xc7, 0x85, 0xe0, 0xca, 0x54, 0x7d, 0x55, 0xa1, 0x2e, 0x2d, 0x20};
const uint8_t kSpake2pN[kP256_Point_Length] = {
    0x04, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07,
    0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49, 0x07,
    0xd6, 0x0a, 0xa6, 0xbf, 0xad, 0xe4, 0x50, 0x08, 0xa6, 0x36, 0x33, 0x7f, 0x51, 0x68, 0xc6, 0x4d, 0x9b,
    0xd3, 0x60, 0x34, 0x80, 0x8c, 0xd5, 0x64, 0x49, 0x0b, 0x1e, 0x65, 0x6e, 0xdb, 0xe7};

const uint8_t kInfoKeyConfirm[] = {'C', 'o', 'n', 'f', 'i', 'r', 'm', 'a',
                                   't', 'i', 'o', 'n', 'K', 'e', 'y', 's'};

}  // namespace

// The key pointers are views into the object's own arrays, each array split in half: with a
// 32-byte hash, Kcb starts at offset 16 of Kcab. A member-wise copy would keep pointing at the
// source object.
Spake2p::Spake2p(size_t fe_size_, size_t point_size_, size_t hash_size_)
    : fe_size(fe_size_), hash_size(hash_size_), point_size(point_size_) {
    Kca = &Kcab[0];
    Kcb = &Kcab[hash_size / 2];
    Ka = &Kae[0];
    Ke = &Kae[hash_size / 2];
}

// Adds one item to the running transcript hash, preceded by its length as eight little-endian
// bytes so that neighbouring items stay distinct: 65 becomes 41 00 00 00 00 00 00 00. A null input
// contributes its length alone.
CHIP_ERROR Spake2p::InternalHash(const uint8_t* in, size_t in_len) {
    uint8_t lb[8];
    uint64_t u64_len = in_len;
    for (int i = 0; i < 8; i++) lb[i] = static_cast<uint8_t>(u64_len >> (8 * i));
    ReturnErrorOnFailure(Hash(lb, sizeof(lb)));
    if (in != nullptr) ReturnErrorOnFailure(Hash(in, in_len));
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p::WriteMN() {
    ReturnErrorOnFailure(InternalHash(kSpake2pM, sizeof(kSpake2pM)));
    return InternalHash(kSpake2pN, sizeof(kSpake2pN));
}

// Starts a session, with the context as the first transcript item. A used object is cleared first,
// and M and N are loaded anew because ComputeRoundTwo inverts one of them in place. The state
// advances only after every step has succeeded.
CHIP_ERROR Spake2p::Init(const uint8_t* context, size_t context_len) {
    if (state != CHIP_SPAKE2P_STATE::PREINIT) Clear();
    ReturnErrorOnFailure(InitImpl());
    ReturnErrorOnFailure(PointLoad(kSpake2pM, sizeof(kSpake2pM), M));
    ReturnErrorOnFailure(PointLoad(kSpake2pN, sizeof(kSpake2pN), N));
    ReturnErrorOnFailure(InternalHash(context, context_len));
    state = CHIP_SPAKE2P_STATE::INIT;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p::BeginVerifier(const uint8_t* my_identity, size_t my_identity_len,
                                  const uint8_t* peer_identity, size_t peer_identity_len, const uint8_t* w0in,
                                  size_t w0in_len, const uint8_t* Lin, size_t Lin_len) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::INIT, CHIP_ERROR_INTERNAL);
    // The prover's identity is hashed first on both sides: here that is the peer's, in BeginProver
    // the caller's own. Swapping these calls would give the two sides different keys.
    ReturnErrorOnFailure(InternalHash(peer_identity, peer_identity_len));
    ReturnErrorOnFailure(InternalHash(my_identity, my_identity_len));
    ReturnErrorOnFailure(WriteMN());
    ReturnErrorOnFailure(FELoad(w0in, w0in_len, w0));
    // The verifier loads the point L = w1*G where the prover loads the scalar w1 itself.
    ReturnErrorOnFailure(PointLoad(Lin, Lin_len, L));
    state = CHIP_SPAKE2P_STATE::STARTED;
    role = CHIP_SPAKE2P_ROLE::VERIFIER;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p::BeginProver(const uint8_t* my_identity, size_t my_identity_len,
                                const uint8_t* peer_identity, size_t peer_identity_len, const uint8_t* w0in,
                                size_t w0in_len, const uint8_t* w1in, size_t w1in_len) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::INIT, CHIP_ERROR_INTERNAL);
    ReturnErrorOnFailure(InternalHash(my_identity, my_identity_len));
    ReturnErrorOnFailure(InternalHash(peer_identity, peer_identity_len));
    ReturnErrorOnFailure(WriteMN());
    ReturnErrorOnFailure(FELoad(w0in, w0in_len, w0));
    ReturnErrorOnFailure(FELoad(w1in, w1in_len, w1));
    state = CHIP_SPAKE2P_STATE::STARTED;
    role = CHIP_SPAKE2P_ROLE::PROVER;
    return CHIP_NO_ERROR;
}

// Produces this side's public share: X = x*G + w0*M for the prover, Y = y*G + w0*N for the
// verifier. The scalar stays in xy for round two. *out_len is the capacity on entry and the
// share's size on success.
CHIP_ERROR Spake2p::ComputeRoundOne(const uint8_t* pab, size_t pab_len, uint8_t* out, size_t* out_len) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::STARTED, CHIP_ERROR_INTERNAL);
    VerifyOrReturnError(*out_len >= point_size, CHIP_ERROR_INTERNAL);
    void* MN;
    void* XY;
    if (role == CHIP_SPAKE2P_ROLE::PROVER) {
        VerifyOrReturnError(pab == nullptr, CHIP_ERROR_INTERNAL);
        MN = M;
        XY = X;
    } else {
        // The verifier must already hold the peer's share, but only its presence and length matter
        // here; ComputeRoundTwo uses its value.
        VerifyOrReturnError(pab != nullptr && pab_len == point_size, CHIP_ERROR_INTERNAL);
        MN = N;
        XY = Y;
    }
    ReturnErrorOnFailure(FEGenerate(xy));
    ReturnErrorOnFailure(PointAddMul(XY, G, xy, MN, w0));
    ReturnErrorOnFailure(PointCofactorMul(XY));
    ReturnErrorOnFailure(PointWrite(XY, out, *out_len));
    *out_len = point_size;
    state = CHIP_SPAKE2P_STATE::R1;
    return CHIP_NO_ERROR;
}

// Closes the transcript: its hash fills Kae, whose first half Ka feeds the KDF for both
// confirmation keys and whose second half Ke is what GetKeys returns. Every transcript item must
// be hashed before this call.
CHIP_ERROR Spake2p::GenerateKeys() {
    MutableByteSpan Kae_span(Kae, sizeof(Kae));
    ReturnErrorOnFailure(HashFinalize(Kae_span));
    return KDF(Ka, hash_size / 2, nullptr, 0, kInfoKeyConfirm, sizeof(kInfoKeyConfirm), Kcab, hash_size);
}

// Takes the peer's share, derives the shared points Z and V, finishes the transcript and writes
// this side's confirmation MAC. Both roles must hash X, Y, Z, V and w0 in that order, which is why
// the branches below differ in whether the received share or their own comes first.
CHIP_ERROR Spake2p::ComputeRoundTwo(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len) {
    uint8_t point_buffer[kP256_Point_Length];
    VerifyOrReturnError(*out_len >= hash_size, CHIP_ERROR_INTERNAL);
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::R1, CHIP_ERROR_INTERNAL);
    VerifyOrReturnError(in != nullptr && in_len == point_size, CHIP_ERROR_INTERNAL);

    void* MN;
    void* XY;
    uint8_t* Kcaorb;
    if (role == CHIP_SPAKE2P_ROLE::PROVER) {
        ReturnErrorOnFailure(PointWrite(X, point_buffer, point_size));
        ReturnErrorOnFailure(InternalHash(point_buffer, point_size));
        ReturnErrorOnFailure(InternalHash(in, in_len));
        MN = N;
        XY = Y;
        Kcaorb = Kca;
    } else {
        ReturnErrorOnFailure(InternalHash(in, in_len));
        ReturnErrorOnFailure(PointWrite(Y, point_buffer, point_size));
        ReturnErrorOnFailure(InternalHash(point_buffer, point_size));
        MN = M;
        XY = X;
        Kcaorb = Kcb;
    }

    ReturnErrorOnFailure(PointLoad(in, in_len, XY));
    // The received point is checked before a secret scalar multiplies it, since results from a
    // point off the curve can reveal parts of that scalar.
    ReturnErrorOnFailure(PointIsValid(XY));
    ReturnErrorOnFailure(FEMul(tempbn, xy, w0));
    // With the constant inverted, the addition below subtracts: Z = xy*(XY - w0*MN). That strips
    // the peer's w0 term and leaves x*y*G on both sides, up to the cofactor.
    ReturnErrorOnFailure(PointInvert(MN));
    ReturnErrorOnFailure(PointAddMul(Z, XY, xy, MN, tempbn));
    ReturnErrorOnFailure(PointCofactorMul(Z));
    if (role == CHIP_SPAKE2P_ROLE::PROVER) {
        // Both branches reach V = y*w1*G: the prover computes w1*(Y - w0*N), the verifier y*L.
        // tempbn can be reused because Z is already computed.
        ReturnErrorOnFailure(FEMul(tempbn, w1, w0));
        ReturnErrorOnFailure(PointAddMul(V, XY, w1, MN, tempbn));
    } else {
        ReturnErrorOnFailure(PointMul(V, L, xy));
    }
    ReturnErrorOnFailure(PointCofactorMul(V));
    ReturnErrorOnFailure(PointWrite(Z, point_buffer, point_size));
    ReturnErrorOnFailure(InternalHash(point_buffer, point_size));
    ReturnErrorOnFailure(PointWrite(V, point_buffer, point_size));
    ReturnErrorOnFailure(InternalHash(point_buffer, point_size));
    ReturnErrorOnFailure(FEWrite(w0, point_buffer, fe_size));
    ReturnErrorOnFailure(InternalHash(point_buffer, fe_size));
    ReturnErrorOnFailure(GenerateKeys());

    MutableByteSpan out_span(out, *out_len);
    // The MAC covers the peer's share, keyed with Kca by the prover and Kcb by the verifier, and
    // the peer checks it in KeyConfirm.
    ReturnErrorOnFailure(Mac(Kcaorb, hash_size / 2, in, in_len, out_span));
    VerifyOrReturnError(out_span.size() == hash_size, CHIP_ERROR_INTERNAL);
    *out_len = hash_size;
    state = CHIP_SPAKE2P_STATE::R2;
    return CHIP_NO_ERROR;
}

// Checks the peer's MAC over this side's own share, with the key this side did not use in
// ComputeRoundTwo: the prover verifies with Kcb over X, the verifier with Kca over Y. A mismatch
// leaves the state at R2.
CHIP_ERROR Spake2p::KeyConfirm(const uint8_t* in, size_t in_len) {
    uint8_t point_buffer[kP256_Point_Length];
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::R2, CHIP_ERROR_INTERNAL);
    void* XY = role == CHIP_SPAKE2P_ROLE::PROVER ? X : Y;
    uint8_t* Kcaorb = role == CHIP_SPAKE2P_ROLE::PROVER ? Kcb : Kca;
    ReturnErrorOnFailure(PointWrite(XY, point_buffer, point_size));
    ReturnErrorOnFailure(MacVerify(Kcaorb, hash_size / 2, in, in_len, point_buffer, point_size));
    state = CHIP_SPAKE2P_STATE::KC;
    return CHIP_NO_ERROR;
}

// Hands out Ke only in state KC, so a peer that has not proved its keys yields no session key.
CHIP_ERROR Spake2p::GetKeys(SensitiveDataBuffer<kSHA256_Hash_Length / 2>& out) {
    VerifyOrReturnError(state == CHIP_SPAKE2P_STATE::KC, CHIP_ERROR_INTERNAL);
    memcpy(out.Bytes(), Ke, hash_size / 2);
    return out.SetLength(hash_size / 2);
}

// --- The verifier ---------------------------------------------------------------------------------------
CHIP_ERROR Spake2pVerifier::Serialize(MutableByteSpan& outSerialized) const {
    VerifyOrReturnError(outSerialized.size() >= kSpake2p_VerifierSerialized_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // The layout is w0 followed directly by L, and Deserialize reads it back at the same offsets.
    memcpy(outSerialized.data(), mW0, sizeof(mW0));
    memcpy(outSerialized.data() + sizeof(mW0), mL, sizeof(mL));
    outSerialized.reduce_size(kSpake2p_VerifierSerialized_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2pVerifier::Deserialize(const ByteSpan& inSerialized) {
    VerifyOrReturnError(inSerialized.size() >= kSpake2p_VerifierSerialized_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    memcpy(mW0, inSerialized.data(), sizeof(mW0));
    memcpy(mL, inSerialized.data() + sizeof(mW0), sizeof(mL));
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2pVerifier::ComputeWS(uint32_t pbkdf2IterCount, const ByteSpan& salt, uint32_t setupPin,
                                      uint8_t* ws, uint32_t ws_len) {
    // The passcode enters PBKDF2 as four little-endian bytes whatever the host's byte order:
    // 12345678 (0x00BC614E) becomes 4E 61 BC 00.
    uint8_t pin[4];
    for (int i = 0; i < 4; i++) pin[i] = static_cast<uint8_t>(setupPin >> (8 * i));
    PBKDF2_sha256 pbkdf2;
    return pbkdf2.pbkdf2_sha256(pin, sizeof(pin), salt.data(), salt.size(), pbkdf2IterCount, ws_len, ws);
}

// Derives the verifier from the passcode: the first half of ws gives w0, the second half gives L.
// Errors are carried in err instead of returned at once, so that every path reaches
// ClearSecretData.
CHIP_ERROR Spake2pVerifier::Generate(uint32_t pbkdf2IterCount, const ByteSpan& salt, uint32_t setupPin) {
    uint8_t ws[2 * kSpake2p_WS_Length];
    CHIP_ERROR err = ComputeWS(pbkdf2IterCount, salt, setupPin, ws, sizeof(ws));
    if (err == CHIP_NO_ERROR) {
        Spake2p_P256_SHA256_HKDF_HMAC spake2p;
        err = spake2p.Init(nullptr, 0);
        size_t len = sizeof(mW0);
        if (err == CHIP_NO_ERROR) err = spake2p.ComputeW0(mW0, &len, &ws[0], kSpake2p_WS_Length);
        len = sizeof(mL);
        if (err == CHIP_NO_ERROR)
            err = spake2p.ComputeL(mL, &len, &ws[kSpake2p_WS_Length], kSpake2p_WS_Length);
    }
    ClearSecretData(ws, sizeof(ws));
    return err;
}

// --- Certificate request ----------------------------------------------------------------------------------
namespace {

// A DER writer into a bounded buffer; an overflow is remembered and reported at the end.
class Der {
  public:
    Der(uint8_t* buf, size_t cap) : mBuf(buf), mCap(cap) {}
    // Counts the byte even when there is no room to store it, so mLen is the size the whole output
    // needs and callers can chain writes before asking Fits.
    void Byte(uint8_t b) {
        if (mLen < mCap) mBuf[mLen] = b;
        mLen++;
    }
    void Bytes(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; i++) Byte(p[i]);
    }
    // Picks the shortest DER length form: 66 is the single byte 42, 201 becomes 81 C9, 300 becomes
    // 82 01 2C. n must not exceed 65535, the most two length bytes can hold.
    void Length(size_t n) {
        if (n < 0x80) {
            Byte(static_cast<uint8_t>(n));
        } else if (n < 0x100) {
            Byte(0x81);
            Byte(static_cast<uint8_t>(n));
        } else {
            Byte(0x82);
            Byte(static_cast<uint8_t>(n >> 8));
            Byte(static_cast<uint8_t>(n));
        }
    }
    void Tlv(uint8_t tag, const uint8_t* p, size_t n) {
        Byte(tag);
        Length(n);
        Bytes(p, n);
    }
    // An unsigned big-endian integer: leading zeros dropped, a zero byte before a high bit.
    void Integer(const uint8_t* p, size_t n) {
        // The last byte is kept, so zero is written as 02 01 00; n must be at least 1.
        while (n > 1 && p[0] == 0) {
            p++;
            n--;
        }
        // DER integers are signed, so a set top bit would read as negative: the value 80 is
        // written as 02 02 00 80.
        bool pad = (p[0] & 0x80) != 0;
        Byte(0x02);
        Length(n + (pad ? 1 : 0));
        if (pad) Byte(0);
        Bytes(p, n);
    }
    size_t Len() const { return mLen; }
    bool Fits() const { return mLen <= mCap; }
    const uint8_t* Data() const { return mBuf; }

  private:
    uint8_t* mBuf;
    size_t mCap;
    size_t mLen = 0;
};

const uint8_t kSubject[] = {0x30, 0x0e, 0x31, 0x0c, 0x30, 0x0a, 0x06, 0x03,
                            0x55, 0x04, 0x0a, 0x0c, 0x03, 'C',  'S',  'R'};
const uint8_t kSpkiAlgorithm[] = {0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                  0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
const uint8_t kEcdsaWithSha256[] = {0x30, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02};

}  // namespace

// Builds the request from the inside out, since a DER header needs the length of its content
// first. The signature's integers vary in length, so the result does too, up to 204 bytes;
// csr_span shrinks to the size used.
CHIP_ERROR GenerateCertificateSigningRequest(const P256Keypair* keypair, MutableByteSpan& csr_span) {
    VerifyOrReturnError(keypair != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(csr_span.size() >= kMIN_CSR_Buffer_Size, CHIP_ERROR_BUFFER_TOO_SMALL);

    // CertificationRequestInfo: version 0, subject, the public key, no attributes.
    uint8_t spki_body[sizeof(kSpkiAlgorithm) + 3 + kP256_PublicKey_Length];
    Der spki(spki_body, sizeof(spki_body));
    spki.Bytes(kSpkiAlgorithm, sizeof(kSpkiAlgorithm));
    spki.Byte(0x03);
    // The extra byte counts the bit string's unused bits, zero here, so the length is 65 + 1 = 66.
    spki.Length(kP256_PublicKey_Length + 1);
    spki.Byte(0x00);
    spki.Bytes(keypair->Pubkey().ConstBytes(), kP256_PublicKey_Length);

    uint8_t info_body[160];
    Der info(info_body, sizeof(info_body));
    const uint8_t version[] = {0x02, 0x01, 0x00};
    info.Bytes(version, sizeof(version));
    info.Bytes(kSubject, sizeof(kSubject));
    info.Tlv(0x30, spki.Data(), spki.Len());
    info.Byte(0xa0);
    info.Byte(0x00);
    VerifyOrReturnError(spki.Fits() && info.Fits(), CHIP_ERROR_INTERNAL);

    uint8_t tbs[176];
    Der tbs_der(tbs, sizeof(tbs));
    // The signature covers the sequence header as well as its content, so these 2 + 112 = 114
    // bytes are signed and later copied unchanged into the request.
    tbs_der.Tlv(0x30, info.Data(), info.Len());
    VerifyOrReturnError(tbs_der.Fits(), CHIP_ERROR_INTERNAL);

    P256ECDSASignature signature;
    ReturnErrorOnFailure(keypair->ECDSA_sign_msg(tbs_der.Data(), tbs_der.Len(), signature));
    // The signature arrives as r and s, 32 bytes each, but the request carries two DER integers.
    // Each needs at most 35 bytes: tag, length, a possible zero pad and the value.
    VerifyOrReturnError(signature.Length() == kP256_ECDSA_Signature_Length_Raw, CHIP_ERROR_INTERNAL);

    uint8_t rs_body[2 * (3 + kP256_FE_Length)];
    Der rs(rs_body, sizeof(rs_body));
    rs.Integer(signature.ConstBytes(), kP256_FE_Length);
    rs.Integer(signature.ConstBytes() + kP256_FE_Length, kP256_FE_Length);
    uint8_t sig_body[sizeof(rs_body) + 4];
    Der sig(sig_body, sizeof(sig_body));
    sig.Byte(0x00);
    sig.Tlv(0x30, rs.Data(), rs.Len());

    uint8_t body[256];
    Der all(body, sizeof(body));
    all.Bytes(tbs_der.Data(), tbs_der.Len());
    all.Bytes(kEcdsaWithSha256, sizeof(kEcdsaWithSha256));
    all.Tlv(0x03, sig.Data(), sig.Len());
    VerifyOrReturnError(rs.Fits() && sig.Fits() && all.Fits(), CHIP_ERROR_INTERNAL);

    Der out(csr_span.data(), csr_span.size());
    out.Tlv(0x30, all.Data(), all.Len());
    VerifyOrReturnError(out.Fits(), CHIP_ERROR_BUFFER_TOO_SMALL);
    csr_span.reduce_size(out.Len());
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
