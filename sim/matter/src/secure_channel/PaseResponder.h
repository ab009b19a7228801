// The responder side of PASE, the secure channel's passcode session establishment, and the one secure
// session it yields. It is independent of the transport: the owner hands it each datagram with its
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
#include <inet/InetInterface.h>
#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>
#include <platform/CommissionableDataProvider.h>
#include <system/SystemLayer.h>

#include "MessageHeader.h"
#include "PaseMessages.h"

namespace chip {
namespace SecureChannel {

struct PeerAddress {
    Inet::IPAddress address;
    uint16_t port;
    Inet::InterfaceId interface;
};

class PaseResponder {
  public:
    using SendFunct = CHIP_ERROR (*)(void* context, const PeerAddress& peer, const uint8_t* data,
                                     size_t length);
    enum class Event : uint8_t { SessionEstablished, AttemptFailed, SessionClosed };
    using EventFunct = void (*)(void* context, Event event);

    static constexpr uint32_t kAttemptTimeoutMs = 60000;
    static constexpr uint8_t kMaxTransmissions = 5;
    // The peer's MRP intervals when it gives none.
    static constexpr uint32_t kDefaultIdleIntervalMs = 500;
    static constexpr uint32_t kDefaultActiveIntervalMs = 300;

    PaseResponder() = default;
    PaseResponder(const PaseResponder&) = delete;
    PaseResponder& operator=(const PaseResponder&) = delete;

    CHIP_ERROR Init(System::Layer& layer, DeviceLayer::CommissionableDataProvider& provider, SendFunct send,
                    void* sendContext);
    // Ends any attempt and the session, cancels the timers; Init may start it again.
    void Shutdown();
    bool IsStarted() const { return mLayer != nullptr; }
    void SetEventHandler(EventFunct handler, void* context) {
        mEventHandler = handler;
        mEventContext = context;
    }

    // Closing the window ends an attempt in progress; an established session stays.
    void SetCommissioningWindowOpen(bool open);
    bool IsCommissioningWindowOpen() const { return mWindowOpen; }
    bool IsPairing() const { return mAttempt.step != Step::Idle; }
    bool HasSession() const { return mSession.active; }
    // The session's attestation challenge (from "SessionKeys"), for what is built on the session.
    ByteSpan AttestationChallenge() const { return ByteSpan(mSession.attestationChallenge); }

    // A datagram from a peer. A Matter message (unsecured, or of this responder's session) is
    // handled and true returned; anything else is left to the caller: false. A Matter message longer
    // than kMaxMessageLength is dropped unread and counted.
    bool OnMessageReceived(const PeerAddress& peer, ByteSpan message);
    // Matter messages dropped because they do not fit the responder's buffers.
    uint32_t OversizeDropped() const { return mOversizeDropped; }

  private:
    enum class Step : uint8_t { Idle, AwaitPake1, AwaitPake3 };

    // One reliable message of ours awaiting its acknowledgement.
    struct Retransmission {
        bool active = false;
        uint32_t counter = 0;
        uint8_t transmissions = 0;
        uint32_t baseIntervalMs = kDefaultActiveIntervalMs;
        PeerAddress peer{};
        size_t length = 0;
        uint8_t frame[kMaxMessageLength];
    };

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
        Retransmission retransmission;
    };

    struct Session {
        bool active = false;
        PeerAddress peer{};
        uint16_t localSessionId = 0;
        uint16_t peerSessionId = 0;
        uint32_t activeIntervalMs = kDefaultActiveIntervalMs;
        Crypto::Aes128KeyHandle i2rKey{};
        Crypto::Aes128KeyHandle r2iKey{};
        uint8_t attestationChallenge[16] = {};
        uint32_t sendCounter = 0;
        bool anyReceived = false;
        uint32_t maxReceived = 0;
        uint32_t receivedBitmap = 0;  // bit n: maxReceived - 1 - n seen
        Retransmission retransmission;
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
    void HandleSecured(const PeerAddress& peer, ByteSpan message, const PacketHeader& packet,
                       size_t headerLength);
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
    // On the session, on the exchange of `inbound` (header, counter) and acknowledging it when asked.
    CHIP_ERROR SendSecured(const PayloadHeader& inbound, uint32_t inboundCounter, Opcode opcode,
                           ByteSpan payload, bool reliable);

    void Arm(Retransmission& r, uint32_t counter, const PeerAddress& peer, uint32_t baseIntervalMs,
             size_t length, System::TimerCompleteCallback onTimer);
    void Disarm(Retransmission& r, System::TimerCompleteCallback onTimer);
    void OnAck(Retransmission& r, System::TimerCompleteCallback onTimer, const PayloadHeader& header);
    // Sends the kept frame again; false once it has been sent kMaxTransmissions times.
    bool Retransmit(Retransmission& r, System::TimerCompleteCallback onTimer);
    static uint32_t RetransmissionDelay(const Retransmission& r);
    static void OnAttemptRetransmit(System::Layer* layer, void* self);
    static void OnSessionRetransmit(System::Layer* layer, void* self);
    static void OnAttemptTimeout(System::Layer* layer, void* self);

    void EndAttempt(bool failed);
    void EndSession();
    void Notify(Event event);
    void DropOversize(size_t length);
    // Updates the session's window of received counters; true for a counter seen or too old.
    bool DuplicateOnSession(uint32_t counter);

    System::Layer* mLayer = nullptr;
    DeviceLayer::CommissionableDataProvider* mProvider = nullptr;
    SendFunct mSend = nullptr;
    void* mSendContext = nullptr;
    EventFunct mEventHandler = nullptr;
    void* mEventContext = nullptr;
    bool mWindowOpen = false;
    uint32_t mUnsecuredCounter = 0;
    uint32_t mOversizeDropped = 0;
    Attempt mAttempt;
    Session mSession;
    // Work buffers: a decrypted message, the plaintext of one being built, the frame being sent. Every
    // write into them is checked against their size first: AES-CCM writes the plaintext before it
    // checks the tag, so a length taken from the wire unchecked would write past mPlain.
    uint8_t mPlain[kMaxMessageLength];
    uint8_t mPlainOut[kMaxMessageLength];
    uint8_t mFrame[kMaxMessageLength];
};

}  // namespace SecureChannel
}  // namespace chip
