// The one secure session PASE yields, once established: messages on it are opened with the
// initiator's key and checked against the window of counters seen, every message that opens an
// exchange is answered with an encrypted StatusReport (the interaction model is not here), reliable
// ones are acknowledged and our own answers retransmitted until acknowledged; a CloseSession
// StatusReport from the peer ends it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <crypto/CHIPCryptoPAL.h>
#include <lib/support/Span.h>

#include "MessageHeader.h"
#include "Retransmission.h"
#include "Transport.h"

namespace chip {
namespace SecureChannel {

class SecureSession {
  public:
    // The peer closed the session.
    using ClosedFunct = void (*)(void* context);
    // The session keys' lengths: I2R, R2I and the attestation challenge, in that order.
    static constexpr size_t kKeyLength = 16;
    static constexpr size_t kKeysLength = 3 * kKeyLength;

    SecureSession(const Transport& transport, WorkBuffers& buffers, ClosedFunct onClosed, void* context);
    SecureSession(const SecureSession&) = delete;
    SecureSession& operator=(const SecureSession&) = delete;

    bool Active() const { return mActive; }
    uint16_t LocalSessionId() const { return mLocalSessionId; }
    ByteSpan AttestationChallenge() const { return ByteSpan(mAttestationChallenge); }

    // The session the attempt just agreed on, from its keys (I2R, R2I, attestation challenge); our
    // counter starts at `sendCounter`. The caller ends an active one first.
    void Establish(const PeerAddress& peer, uint16_t localSessionId, uint16_t peerSessionId,
                   uint32_t activeIntervalMs, const uint8_t (&keys)[kKeysLength], uint32_t sendCounter);
    // Forgets the keys and stops the retransmission; nothing without a session.
    void End();

    // A message naming this side's session (`packet` decoded, its header `headerLength` bytes long).
    // False when it is longer than the session can open: dropped unread, for the caller to count.
    bool OnMessage(const PeerAddress& peer, ByteSpan message, const PacketHeader& packet,
                   size_t headerLength);

  private:
    // On the session, on the exchange of `inbound` (header, counter) and acknowledging it when asked.
    CHIP_ERROR Send(const PayloadHeader& inbound, uint32_t inboundCounter, Opcode opcode, ByteSpan payload,
                    bool reliable);
    // Updates the window of received counters; true for a counter seen or too old.
    bool Duplicate(uint32_t counter);
    static void OnGiveUp(void* self);

    const Transport& mTransport;
    WorkBuffers& mBuffers;
    ClosedFunct mOnClosed;
    void* mContext;
    bool mActive = false;
    PeerAddress mPeer{};
    uint16_t mLocalSessionId = 0;
    uint16_t mPeerSessionId = 0;
    uint32_t mActiveIntervalMs = kDefaultActiveIntervalMs;
    Crypto::Aes128KeyHandle mI2rKey{};
    Crypto::Aes128KeyHandle mR2iKey{};
    uint8_t mAttestationChallenge[kKeyLength] = {};
    uint32_t mSendCounter = 0;
    bool mAnyReceived = false;
    uint32_t mMaxReceived = 0;
    uint32_t mReceivedBitmap = 0;  // bit n: mMaxReceived - 1 - n seen
    Retransmission mRetransmission;
};

}  // namespace SecureChannel
}  // namespace chip
