// The responder side of PASE, the secure channel's passcode session establishment, and the one secure
// session it yields (SecureSession.h), each reliable message of ours kept by a Retransmission
// (Retransmission.h). It is independent of the transport: the owner hands it each datagram with its
// sender's address (OnMessageReceived) and it sends through the owner's callback; its timers run on
// the system layer. Every cryptographic step goes through the platform's crypto (SPAKE2+, SHA-256,
// HKDF, AES-CCM, random bytes) and every commissioning value comes from the commissionable-data
// provider (verifier, salt, iterations): the responder never sees the passcode.
//
// Rules it keeps:
// - a PBKDFParamRequest is answered only while the owner says the commissioning window is open;
//   outside it the request is only acknowledged;
// - one attempt at a time: another commissioner's request meanwhile gets a Busy StatusReport;
// - a failed attempt ends with the StatusReport a commissioner expects (InvalidParam) and the device
//   stays commissionable; an attempt that stalls ends after kAttemptTimeoutMs;
// - reliable messages are acknowledged (piggybacked on the answer, else standalone); its own are
//   retransmitted until acknowledged, at most kMaxTransmissions times;
// - on the established session every message that opens an exchange is answered with an encrypted
//   StatusReport (the interaction model is not here); a CloseSession StatusReport ends the session,
//   and a later successful attempt replaces it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <crypto/CHIPCryptoPAL.h>
#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>
#include <platform/CommissionableDataProvider.h>
#include <system/SystemLayer.h>

#include "MessageHeader.h"
#include "PaseMessages.h"
#include "Retransmission.h"
#include "SecureSession.h"
#include "Transport.h"

namespace chip {
namespace SecureChannel {

class PaseResponder {
  public:
    using SendFunct = SecureChannel::SendFunct;
    enum class Event : uint8_t { SessionEstablished, AttemptFailed, SessionClosed };
    using EventFunct = void (*)(void* context, Event event);

    static constexpr uint32_t kAttemptTimeoutMs = 60000;
    static constexpr uint8_t kMaxTransmissions = Retransmission::kMaxTransmissions;
    // The peer's MRP intervals when it gives none.
    static constexpr uint32_t kDefaultIdleIntervalMs = SecureChannel::kDefaultIdleIntervalMs;
    static constexpr uint32_t kDefaultActiveIntervalMs = SecureChannel::kDefaultActiveIntervalMs;

    PaseResponder();
    PaseResponder(const PaseResponder&) = delete;
    PaseResponder& operator=(const PaseResponder&) = delete;

    CHIP_ERROR Init(System::Layer& layer, DeviceLayer::CommissionableDataProvider& provider, SendFunct send,
                    void* sendContext);
    // Ends any attempt and the session, cancels the timers; Init may start it again.
    void Shutdown();
    bool IsStarted() const { return mTransport.layer != nullptr; }
    void SetEventHandler(EventFunct handler, void* context) {
        mEventHandler = handler;
        mEventContext = context;
    }

    // Closing the window ends an attempt in progress; an established session stays.
    void SetCommissioningWindowOpen(bool open);
    bool IsCommissioningWindowOpen() const { return mWindowOpen; }
    bool IsPairing() const { return mAttempt.step != Step::Idle; }
    bool HasSession() const { return mSession.Active(); }
    // The session's attestation challenge (from "SessionKeys"), for what is built on the session.
    ByteSpan AttestationChallenge() const { return mSession.AttestationChallenge(); }

    // A datagram from a peer. A Matter message (unsecured, or of this responder's session) is
    // handled and true returned; anything else is left to the caller: false. A Matter message longer
    // than kMaxMessageLength is dropped unread and counted.
    bool OnMessageReceived(const PeerAddress& peer, ByteSpan message);
    // Matter messages dropped because they do not fit the responder's buffers.
    uint32_t OversizeDropped() const { return mOversizeDropped; }

  private:
    enum class Step : uint8_t { Idle, AwaitPake1, AwaitPake3 };

    struct Attempt {
        Step step = Step::Idle;
        PeerAddress peer{};
        uint64_t initiatorNodeId = 0;
        uint16_t exchangeId = 0;
        uint16_t initiatorSessionId = 0;
        uint16_t localSessionId = 0;
        bool hasPeerCounter = false;
        uint32_t peerCounter = 0;
        uint32_t activeIntervalMs = kDefaultActiveIntervalMs;
        Crypto::Spake2p_P256_SHA256_HKDF_HMAC spake2p;
    };

    // What a message on the unsecured session carries, decoded.
    struct Inbound {
        const PeerAddress* peer;
        PacketHeader packet;
        PayloadHeader header;
        ByteSpan payload;
    };

    void HandleUnsecured(const Inbound& in);
    void HandlePbkdfParamRequest(const Inbound& in);
    void HandlePake1(const Inbound& in);
    void HandlePake3(const Inbound& in);
    bool FromAttemptInitiator(const Inbound& in) const;

    CHIP_ERROR StartAttempt(const Inbound& in, const PbkdfParamRequest& request, uint8_t* response,
                            size_t capacity, size_t& length);
    CHIP_ERROR DeriveSession();

    // An answer to an inbound unsecured message: to its sender, on its exchange, acknowledging it when
    // it asked for that; a reliable one is kept in the attempt's retransmission.
    CHIP_ERROR SendUnsecured(const Inbound& in, Opcode opcode, ByteSpan payload, bool reliable);
    void AckIfNeeded(const Inbound& in);
    void SendStatusReport(const Inbound& in, GeneralStatus general, ProtocolStatus status, ByteSpan data,
                          bool reliable);

    static void OnAttemptGiveUp(void* self);
    static void OnSessionClosed(void* self);
    static void OnAttemptTimeout(System::Layer* layer, void* self);

    void EndAttempt(bool failed);
    void Notify(Event event);
    void DropOversize(size_t length);

    Transport mTransport;
    DeviceLayer::CommissionableDataProvider* mProvider = nullptr;
    EventFunct mEventHandler = nullptr;
    void* mEventContext = nullptr;
    bool mWindowOpen = false;
    uint32_t mUnsecuredCounter = 0;
    uint32_t mOversizeDropped = 0;
    Attempt mAttempt;
    WorkBuffers mBuffers;
    Retransmission mAttemptRetransmission;
    SecureSession mSession;
};

}  // namespace SecureChannel
}  // namespace chip
