// The secure session PASE yields.
#include "SecureSession.h"

#include <string.h>

#include <lib/support/CodeUtils.h>
#include <lib/support/logging/CHIPLogging.h>

#include "PaseMessages.h"

namespace chip {
namespace SecureChannel {

namespace {

// Runs one encrypted session from Establish to End. OnMessage checks the session id, decrypts, and
// only then consults the counter window, so a message that fails authentication can move neither
// the window nor the peer address. What passes may stop the pending retransmission, close the
// session, or be answered through Send, which numbers, encrypts and transmits one message. Both
// directions work in the shared WorkBuffers: an inbound payload stays in `plain` while its answer
// is built in `plainOut` and `frame`.
constexpr size_t kNonceLength = 13;
// Equals the number of bits in mReceivedBitmap; a wider window would need a wider bitmap.
constexpr uint32_t kCounterWindow = 32;

// The 13 bytes are flags (1), counter (4) and node id (8), the integers little-endian: counter
// 0x01020304 fills nonce[1..4] with 04 03 02 01. Both sides must build identical bytes or the tag
// check fails.
void Nonce(uint8_t (&nonce)[kNonceLength], uint8_t securityFlags, uint32_t counter, uint64_t nodeId) {
    nonce[0] = securityFlags;
    for (int i = 0; i < 4; i++) nonce[1 + i] = static_cast<uint8_t>(counter >> (8 * i));
    for (int i = 0; i < 8; i++) nonce[5 + i] = static_cast<uint8_t>(nodeId >> (8 * i));
}

}  // namespace

// The retransmission keeps `this` as its context, and transport and buffers are held by reference,
// so both must outlive the session.
SecureSession::SecureSession(const Transport& transport, WorkBuffers& buffers, ClosedFunct onClosed,
                             void* context)
    : mTransport(transport),
      mBuffers(buffers),
      mOnClosed(onClosed),
      mContext(context),
      mRetransmission(transport, OnGiveUp, this) {}

// Splits `keys` into three 16-byte parts at offsets 0, 16 and 32. It does not disarm a
// retransmission still running from an earlier session; End does that.
void SecureSession::Establish(const PeerAddress& peer, uint16_t localSessionId, uint16_t peerSessionId,
                              uint32_t activeIntervalMs, const uint8_t (&keys)[kKeysLength],
                              uint32_t sendCounter) {
    mActive = true;
    mPeer = peer;
    mLocalSessionId = localSessionId;
    mPeerSessionId = peerSessionId;
    mActiveIntervalMs = activeIntervalMs;
    memcpy(mI2rKey.raw, keys, kKeyLength);
    memcpy(mR2iKey.raw, keys + kKeyLength, kKeyLength);
    memcpy(mAttestationChallenge, keys + 2 * kKeyLength, kKeyLength);
    mSendCounter = sendCounter;
    // With nothing received yet, the peer's first message may carry any counter; it sets where the
    // window starts.
    mAnyReceived = false;
    mMaxReceived = 0;
    mReceivedBitmap = 0;
}

// Only keys, challenge and timer are dealt with. The session ids stay readable, and mActive is
// what makes OnMessage drop later messages.
void SecureSession::End() {
    if (!mActive) return;
    mRetransmission.Disarm();
    Crypto::ClearSecretData(mI2rKey.raw, sizeof(mI2rKey.raw));
    Crypto::ClearSecretData(mR2iKey.raw, sizeof(mR2iKey.raw));
    Crypto::ClearSecretData(mAttestationChallenge, sizeof(mAttestationChallenge));
    mActive = false;
}

// Giving up is only logged; the session stays active and still accepts messages.
void SecureSession::OnGiveUp(void*) {
    ChipLogProgress(SecureChannel, "PASE session: answer not acknowledged");
}

// Checking also records the counter, so call it once per message, after decryption: a second call
// with the same counter returns true.
bool SecureSession::Duplicate(uint32_t counter) {
    if (!mAnyReceived) {
        mAnyReceived = true;
        mMaxReceived = counter;
        mReceivedBitmap = 0;
        return false;
    }
    if (counter > mMaxReceived) {
        uint32_t shift = counter - mMaxReceived;
        // Shifting a 32-bit value by 32 or more is undefined, hence the explicit 0. Going from
        // maximum 100 to 103 shifts by 3 and sets bit 2, which now stands for 100. At a shift of
        // exactly 32 the old maximum still fits, in bit 31.
        mReceivedBitmap = shift >= kCounterWindow ? 0 : (mReceivedBitmap << shift);
        if (shift <= kCounterWindow) mReceivedBitmap |= 1u << (shift - 1);
        mMaxReceived = counter;
        return false;
    }
    // With maximum 103, counter 100 is 3 behind and tests bit 2. Zero behind is the maximum
    // itself, and 33 or more behind is too old to tell, so both count as duplicates.
    uint32_t behind = mMaxReceived - counter;
    if (behind == 0 || behind > kCounterWindow) return true;
    uint32_t bit = 1u << (behind - 1);
    if ((mReceivedBitmap & bit) != 0) return true;
    mReceivedBitmap |= bit;
    return false;
}

bool SecureSession::OnMessage(const PeerAddress& peer, ByteSpan message, const PacketHeader& packet,
                              size_t headerLength) {
    if (!mActive || packet.sessionId != mLocalSessionId) {
        ChipLogDetail(SecureChannel, "Message for unknown session %u dropped", packet.sessionId);
        return true;
    }
    // Keeps the subtraction below from wrapping around to a huge length.
    if (message.size() < headerLength + kMicLength) return true;
    const size_t cipherLength = message.size() - headerLength - kMicLength;
    // The decryption writes cipherLength bytes of plaintext before it checks the tag.
    if (cipherLength > sizeof(mBuffers.plain)) return false;
    uint8_t* plain = mBuffers.plain;
    uint8_t nonce[kNonceLength];
    Nonce(nonce, packet.securityFlags, packet.messageCounter,
          packet.hasSourceNodeId ? packet.sourceNodeId : 0);
    // The packet header goes in as associated data, so a changed header fails the tag just as
    // changed ciphertext does. The peer is the initiator, hence the I2R key.
    if (Crypto::AES_CCM_decrypt(message.data() + headerLength, cipherLength, message.data(), headerLength,
                                message.data() + headerLength + cipherLength, kMicLength, mI2rKey, nonce,
                                sizeof(nonce), plain) != CHIP_NO_ERROR) {
        ChipLogDetail(SecureChannel, "PASE session: message that does not decrypt dropped");
        return true;
    }
    PayloadHeader header;
    size_t payloadHeaderLength;
    if (header.Decode(ByteSpan(plain, cipherLength), payloadHeaderLength) != CHIP_NO_ERROR) return true;
    ByteSpan payload(plain + payloadHeaderLength, cipherLength - payloadHeaderLength);

    // A repeat usually means our acknowledgement was lost, so it is acknowledged again but not
    // processed a second time.
    if (Duplicate(packet.messageCounter)) {
        if (header.NeedsAck()) Send(header, packet.messageCounter, Opcode::StandaloneAck, ByteSpan(), false);
        return true;
    }
    // From here on answers go to the address this new message came from.
    mPeer = peer;
    mRetransmission.OnAck(header);

    if (header.IsSecureChannel(Opcode::StandaloneAck)) return true;
    if (header.IsSecureChannel(Opcode::StatusReport)) {
        StatusReport report;
        // Must come before End, which clears the key the acknowledgement is encrypted with.
        if (header.NeedsAck()) Send(header, packet.messageCounter, Opcode::StandaloneAck, ByteSpan(), false);
        if (report.Decode(payload) == CHIP_NO_ERROR && report.protocolId == kProtocolSecureChannel &&
            report.generalStatus == static_cast<uint16_t>(GeneralStatus::Success) &&
            report.protocolStatus == static_cast<uint16_t>(ProtocolStatus::CloseSession)) {
            ChipLogProgress(SecureChannel, "PASE session %u closed by the commissioner", mLocalSessionId);
            // Ended before the callback, so the owner already sees Active() false when it is told.
            End();
            mOnClosed(mContext);
        }
        return true;
    }
    // The sender did not open this exchange, so there is nothing to answer beyond an
    // acknowledgement.
    if (!header.IsInitiator()) {
        if (header.NeedsAck()) Send(header, packet.messageCounter, Opcode::StandaloneAck, ByteSpan(), false);
        return true;
    }
    // What would be built on the session is not here: the message is answered, encrypted, as one the
    // device does not support.
    StatusReport report;
    report.generalStatus = static_cast<uint16_t>(GeneralStatus::Unsupported);
    report.protocolId = kProtocolSecureChannel;
    report.protocolStatus = static_cast<uint16_t>(ProtocolStatus::GeneralError);
    uint8_t answer[StatusReport::kLength];
    size_t length = 0;
    if (report.Encode(answer, sizeof(answer), length) != CHIP_NO_ERROR) return true;
    ChipLogProgress(SecureChannel, "PASE session: message 0x%04x/0x%02x answered as unsupported",
                    header.protocolId, header.opcode);
    Send(header, packet.messageCounter, Opcode::StatusReport, ByteSpan(answer, length), true);
    return true;
}

// Leaves the inbound plaintext alone but overwrites `frame` and `plainOut` at each call.
CHIP_ERROR SecureSession::Send(const PayloadHeader& inbound, uint32_t inboundCounter, Opcode opcode,
                               ByteSpan payload, bool reliable) {
    uint8_t* frame = mBuffers.frame;
    uint8_t* plainOut = mBuffers.plainOut;
    PacketHeader packet;
    packet.sessionId = mPeerSessionId;
    // Taken before anything can fail: an error leaves a gap in the counters rather than a counter
    // used again with the same key.
    packet.messageCounter = mSendCounter++;
    PayloadHeader header;
    // The initiator flag is the reverse of the inbound one: on an exchange the peer opened, we are
    // the responder.
    header.exchangeFlags = static_cast<uint8_t>((inbound.NeedsAck() ? PayloadHeader::kAck : 0) |
                                                (reliable ? PayloadHeader::kReliable : 0) |
                                                (inbound.IsInitiator() ? 0 : PayloadHeader::kInitiator));
    header.ackedCounter = inboundCounter;
    header.opcode = static_cast<uint8_t>(opcode);
    header.exchangeId = inbound.exchangeId;
    header.protocolId = kProtocolSecureChannel;

    size_t headerLength = 0, plainLength = 0;
    ReturnErrorOnFailure(packet.Encode(frame, sizeof(mBuffers.frame), headerLength));
    ReturnErrorOnFailure(header.Encode(plainOut, sizeof(mBuffers.plainOut), plainLength));
    // The payload is checked against the space left after the header, then the whole frame with
    // its tag, before a byte of it is copied.
    VerifyOrReturnError(
        payload.size() <= sizeof(mBuffers.plainOut) - plainLength &&
            headerLength + plainLength + payload.size() + kMicLength <= sizeof(mBuffers.frame),
        CHIP_ERROR_MESSAGE_TOO_LONG);
    if (!payload.empty()) memcpy(plainOut + plainLength, payload.data(), payload.size());
    plainLength += payload.size();
    uint8_t nonce[kNonceLength];
    Nonce(nonce, packet.securityFlags, packet.messageCounter, 0);
    ReturnErrorOnFailure(Crypto::AES_CCM_encrypt(plainOut, plainLength, frame, headerLength, mR2iKey, nonce,
                                                 sizeof(nonce), frame + headerLength,
                                                 frame + headerLength + plainLength, kMicLength));
    size_t length = headerLength + plainLength + kMicLength;
    CHIP_ERROR err = mTransport.Send(mPeer, frame, length);
    // Armed even when the send returned an error, so the timer can still deliver the answer.
    // Repeats reuse the encrypted frame with the same counter, which lets the receiver recognise
    // them.
    if (reliable) mRetransmission.Arm(packet.messageCounter, mPeer, mActiveIntervalMs, frame, length);
    return err;
}

}  // namespace SecureChannel
}  // namespace chip
