// The PASE responder: the exchange that establishes the secure session.
#include "PaseResponder.h"

#include <string.h>

#include <lib/support/CodeUtils.h>
#include <lib/support/logging/CHIPLogging.h>

namespace chip {
namespace SecureChannel {

namespace {

// StartAttempt hashes this prefix first, ahead of the two PBKDF messages, so it must match the
// initiator's byte for byte. The array is built from characters and has no terminating zero, which
// keeps its size equal to the text.
const uint8_t kSpake2pContextPrefix[] = {'C', 'H', 'I', 'P', ' ', 'P', 'A', 'K', 'E', ' ', 'V', '1', ' ',
                                         'C', 'o', 'm', 'm', 'i', 's', 's', 'i', 'o', 'n', 'i', 'n', 'g'};
// The HKDF info for the session keys in DeriveSession; both sides have to use the same bytes or
// their keys differ.
const uint8_t kSessionKeysInfo[] = {'S', 'e', 's', 's', 'i', 'o', 'n', 'K', 'e', 'y', 's'};

// Upper bound on the active interval an initiator may ask for, since that value sets how long our
// retransmissions to it wait.
constexpr uint32_t kMaxActiveIntervalMs = 60000;

// A message counter's first value: random in [1, 2^28].
CHIP_ERROR RandomCounter(uint32_t& counter) {
    uint32_t r;
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&r), sizeof(r)));
    // The mask keeps the low 28 bits and the addition rules out zero: r = 0 gives 1, r =
    // 0xFFFFFFFF gives 0x10000000. Starting this low leaves most of the 32-bit range for the
    // increments that follow.
    counter = (r & 0x0FFFFFFF) + 1;
    return CHIP_NO_ERROR;
}

}  // namespace

// The retransmission and the session are handed mTransport before Init has filled it in, so
// neither may send or start a timer until then. The transport and the buffers are declared ahead
// of them in the class and are therefore constructed first.
PaseResponder::PaseResponder()
    : mAttemptRetransmission(mTransport, OnAttemptGiveUp, this),
      mSession(mTransport, mBuffers, OnSessionClosed, this) {}

// A non-null mTransport.layer is what marks the responder as started. It is set only after the
// last step that can fail, so a failed Init can simply be called again, while a second Init
// without Shutdown is refused. The layer and the provider are kept by pointer and must outlive
// their use here.
CHIP_ERROR PaseResponder::Init(System::Layer& layer, DeviceLayer::CommissionableDataProvider& provider,
                               SendFunct send, void* sendContext) {
    VerifyOrReturnError(mTransport.layer == nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(send != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(RandomCounter(mUnsecuredCounter));
    mTransport.layer = &layer;
    mProvider = &provider;
    mTransport.send = send;
    mTransport.context = sendContext;
    return CHIP_NO_ERROR;
}

// The layer pointer is cleared last because ending the attempt and disarming the retransmission
// both cancel timers through it. Disarm is called even when no attempt runs: after a successful
// one the final StatusReport may still be awaiting its acknowledgement. Clearing hasPeerCounter
// makes a restarted responder forget the old initiator.
void PaseResponder::Shutdown() {
    if (mTransport.layer == nullptr) return;
    EndAttempt(false);
    mAttemptRetransmission.Disarm();
    mSession.End();
    mAttempt.hasPeerCounter = false;
    mWindowOpen = false;
    mTransport.layer = nullptr;
}

// With no attempt in progress only the flag changes, so a final StatusReport still being
// retransmitted after a success is left alone. In an attempt, the retransmission is stopped as
// well, and the initiator is sent nothing.
void PaseResponder::SetCommissioningWindowOpen(bool open) {
    mWindowOpen = open;
    if (!open && mAttempt.step != Step::Idle) {
        ChipLogProgress(SecureChannel, "PASE: commissioning window closed during an attempt");
        mAttemptRetransmission.Disarm();
        EndAttempt(true);
    }
}

void PaseResponder::DropOversize(size_t length) {
    mOversizeDropped++;
    ChipLogDetail(SecureChannel, "Matter message of %u bytes dropped: longer than %u",
                  static_cast<unsigned>(length), static_cast<unsigned>(kMaxMessageLength));
}

// The handler runs synchronously inside the call that raised the event, so callers bring their
// state up to date before they notify.
void PaseResponder::Notify(Event event) {
    if (mEventHandler != nullptr) mEventHandler(mEventContext, event);
}

// The packet header is decoded before the length is checked, so a long datagram that does not
// decode as a Matter message still goes back to the caller instead of being counted as oversize.
bool PaseResponder::OnMessageReceived(const PeerAddress& peer, ByteSpan message) {
    if (mTransport.layer == nullptr) return false;
    PacketHeader packet;
    size_t headerLength;
    if (packet.Decode(message, headerLength) != CHIP_NO_ERROR) return false;
    if (message.size() > kMaxMessageLength) {
        DropOversize(message.size());
        return true;
    }
    if (packet.sessionId != kUnsecuredSessionId) {
        if (!mSession.OnMessage(peer, message, packet, headerLength)) DropOversize(message.size());
        return true;
    }
    // Inbound holds a pointer to the caller's address and a view into its datagram. Both are good
    // only during this call, so whatever has to last is copied into mAttempt.
    Inbound in{&peer, packet, PayloadHeader(), ByteSpan()};
    size_t payloadHeaderLength;
    if (in.header.Decode(message.SubSpan(headerLength), payloadHeaderLength) != CHIP_NO_ERROR) {
        ChipLogDetail(SecureChannel, "PASE: malformed protocol header dropped");
        return true;
    }
    in.payload = message.SubSpan(headerLength + payloadHeaderLength);
    HandleUnsecured(in);
    return true;
}

// --- The unsecured session: the PASE exchange -------------------------------------------------------------

bool PaseResponder::FromAttemptInitiator(const Inbound& in) const {
    // The step is deliberately not looked at: the identity of the last attempt stays after it
    // ends, so a late duplicate, such as a repeated Pake3, is still recognised and acknowledged.
    return mAttempt.hasPeerCounter && in.header.IsInitiator() && SamePeer(*in.peer, mAttempt.peer) &&
           in.packet.hasSourceNodeId && in.packet.sourceNodeId == mAttempt.initiatorNodeId &&
           in.header.exchangeId == mAttempt.exchangeId;
}

void PaseResponder::HandleUnsecured(const Inbound& in) {
    // The acknowledgement is taken before the duplicate check, because even a repeated message can
    // carry the one that stops our retransmission.
    if (SamePeer(*in.peer, mAttemptRetransmission.Peer())) mAttemptRetransmission.OnAck(in.header);

    const bool ours = FromAttemptInitiator(in);
    // A message seen before (the initiator missed our acknowledgement): acknowledged again, not
    // handled again. Our own answer, if any, is retransmitted by its timer.
    if (ours && in.packet.messageCounter <= mAttempt.peerCounter) {
        ChipLogDetail(SecureChannel, "PASE: duplicate message %08lx acknowledged",
                      static_cast<unsigned long>(in.packet.messageCounter));
        AckIfNeeded(in);
        return;
    }
    // The counter advances for every new message on the exchange, standalone acknowledgements
    // included, and before the message is judged, so a repeat of a refused message is not handled
    // twice.
    if (ours) mAttempt.peerCounter = in.packet.messageCounter;

    // Messages of other protocols are acknowledged but do not disturb an attempt in progress.
    if (in.header.vendorId != 0 || in.header.protocolId != kProtocolSecureChannel) {
        AckIfNeeded(in);
        return;
    }
    switch (static_cast<Opcode>(in.header.opcode)) {
        case Opcode::StandaloneAck:
            return;
        case Opcode::PbkdfParamRequest:
            HandlePbkdfParamRequest(in);
            return;
        case Opcode::Pake1:
            // A Pake1 or Pake3 from someone else, or at the wrong step, leaves the switch and
            // meets the check below it: it ends the attempt if it came from its initiator and is
            // otherwise only acknowledged.
            if (ours && mAttempt.step == Step::AwaitPake1) return HandlePake1(in);
            break;
        case Opcode::Pake3:
            if (ours && mAttempt.step == Step::AwaitPake3) return HandlePake3(in);
            break;
        case Opcode::StatusReport:
            // The report is acknowledged first and ends the attempt even if it cannot be decoded;
            // decoding serves only the log. Nothing of ours is worth repeating to a peer that has
            // given up, hence the Disarm.
            AckIfNeeded(in);
            if (ours && mAttempt.step != Step::Idle) {
                StatusReport report;
                if (report.Decode(in.payload) == CHIP_NO_ERROR) {
                    ChipLogProgress(SecureChannel, "PASE: the commissioner ended the attempt (status %u/%u)",
                                    report.generalStatus, report.protocolStatus);
                }
                mAttemptRetransmission.Disarm();
                EndAttempt(true);
            }
            return;
        default:
            break;
    }
    // The failure report is reliable and takes the place of the frame kept for retransmission.
    // EndAttempt does not disarm it, so it goes on being repeated after the attempt is over.
    if (ours && mAttempt.step != Step::Idle) {
        ChipLogProgress(SecureChannel, "PASE: unexpected message 0x%02x in the attempt", in.header.opcode);
        SendStatusReport(in, GeneralStatus::Failure, ProtocolStatus::InvalidParam, ByteSpan(), true);
        EndAttempt(true);
        return;
    }
    AckIfNeeded(in);
}

// The checks run from the cheapest on, and mAttempt is not touched until all have passed. The
// refusals among them are sent unreliably because a reliable one would overwrite the single kept
// frame, which may belong to the attempt in progress or to the last one.
void PaseResponder::HandlePbkdfParamRequest(const Inbound& in) {
    if (!mWindowOpen) {
        ChipLogProgress(SecureChannel,
                        "PASE: PBKDFParamRequest outside the commissioning window not answered");
        AckIfNeeded(in);
        return;
    }
    if (mAttempt.step != Step::Idle) {
        // Another commissioner, or this one on a new exchange: it may try again once the attempt in
        // progress has had its time.
        uint32_t wait = mTransport.layer->GetRemainingTime(OnAttemptTimeout, this).count();
        // The remaining time in milliseconds, low byte first, capped at 0xFFFF: 45000 is 0xAFC8
        // and goes out as C8 AF.
        uint8_t data[2] = {static_cast<uint8_t>(wait > 0xFFFF ? 0xFF : wait),
                           static_cast<uint8_t>(wait > 0xFFFF ? 0xFF : wait >> 8)};
        ChipLogProgress(SecureChannel, "PASE: busy with another attempt");
        SendStatusReport(in, GeneralStatus::Busy, ProtocolStatus::Busy, ByteSpan(data), false);
        return;
    }
    PbkdfParamRequest request;
    if (request.Decode(in.payload) != CHIP_NO_ERROR || request.passcodeId != 0 || !in.header.IsInitiator()) {
        ChipLogProgress(SecureChannel, "PASE: PBKDFParamRequest refused");
        SendStatusReport(in, GeneralStatus::Failure, ProtocolStatus::InvalidParam, ByteSpan(), false);
        return;
    }
    // A new attempt: what the last one left to retransmit is void.
    mAttemptRetransmission.Disarm();
    size_t length = 0;
    // StartAttempt may fail with mAttempt partly filled. The step is still Idle and the timer not
    // yet started, so EndAttempt would return at once; the cleanup is done by hand here, and no
    // AttemptFailed event is raised.
    CHIP_ERROR err = StartAttempt(in, request, mBuffers.plainOut, sizeof(mBuffers.plainOut), length);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(SecureChannel, "PASE: cannot start an attempt: 0x%lx",
                     static_cast<unsigned long>(err.AsInteger()));
        mAttempt.spake2p.Clear();
        mAttempt.step = Step::Idle;
        SendStatusReport(in, GeneralStatus::Failure, ProtocolStatus::GeneralError, ByteSpan(), false);
        return;
    }
    // From here on the attempt counts as running, and its timer covers the whole of it: later
    // steps do not restart it.
    mAttempt.step = Step::AwaitPake1;
    mTransport.layer->StartTimer(System::Clock::Timeout(kAttemptTimeoutMs), OnAttemptTimeout, this);
    ChipLogProgress(SecureChannel, "PASE: attempt started (initiator session %u)",
                    request.initiatorSessionId);
    // The response is copied into the frame before the plaintext buffer is reused.
    SendUnsecured(in, Opcode::PbkdfParamResponse, ByteSpan(mBuffers.plainOut, length), true);
}

// Records who the initiator is, builds the response in out and prepares SPAKE2+ with a context
// bound to both messages. The caller sets the step and sends the response, and only if all of this
// succeeded.
CHIP_ERROR PaseResponder::StartAttempt(const Inbound& in, const PbkdfParamRequest& request, uint8_t* out,
                                       size_t capacity, size_t& length) {
    mAttempt.peer = *in.peer;
    mAttempt.initiatorNodeId = in.packet.hasSourceNodeId ? in.packet.sourceNodeId : 0;
    mAttempt.exchangeId = in.header.exchangeId;
    mAttempt.initiatorSessionId = request.initiatorSessionId;
    mAttempt.hasPeerCounter = true;
    mAttempt.peerCounter = in.packet.messageCounter;
    mAttempt.activeIntervalMs = kDefaultActiveIntervalMs;
    // An absent or zero interval keeps the default, and a large one is cut: 100000 ms becomes
    // 60000 ms.
    if (request.hasSessionParameters && request.sessionParameters.hasActiveInterval &&
        request.sessionParameters.activeIntervalMs > 0) {
        uint32_t ms = request.sessionParameters.activeIntervalMs;
        mAttempt.activeIntervalMs = ms > kMaxActiveIntervalMs ? kMaxActiveIntervalMs : ms;
    }
    // The new id is drawn again while it equals the unsecured session's or that of the active
    // session. The old session stays in use until key confirmation succeeds, so until then the two
    // ids must differ.
    do {
        ReturnErrorOnFailure(Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&mAttempt.localSessionId),
                                                    sizeof(mAttempt.localSessionId)));
    } while (mAttempt.localSessionId == kUnsecuredSessionId ||
             (mSession.Active() && mAttempt.localSessionId == mSession.LocalSessionId()));

    PbkdfParamResponse response;
    memcpy(response.initiatorRandom, request.initiatorRandom, sizeof(response.initiatorRandom));
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(response.responderRandom, sizeof(response.responderRandom)));
    response.responderSessionId = mAttempt.localSessionId;
    if (!request.hasPbkdfParameters) {
        response.hasPbkdfParameters = true;
        ReturnErrorOnFailure(mProvider->GetSpake2pIterationCount(response.iterations));
        // The span starts at the full size of the buffer and the provider is expected to shrink it
        // to the salt it wrote, which is why the length is read back from the span.
        MutableByteSpan salt(response.salt);
        ReturnErrorOnFailure(mProvider->GetSpake2pSalt(salt));
        VerifyOrReturnError(salt.size() >= Crypto::kSpake2p_Min_PBKDF_Salt_Length, CHIP_ERROR_INTERNAL);
        response.saltLength = salt.size();
    }
    // Encoding comes before hashing because the context covers the exact bytes to be sent.
    // Encoding the response a second time or changing it afterwards would make the two sides'
    // contexts disagree.
    ReturnErrorOnFailure(response.Encode(out, capacity, length));

    // The SPAKE2+ context: the hash of the prefix and the two PBKDF messages as they went on the wire.
    uint8_t context[Crypto::kSHA256_Hash_Length];
    {
        Crypto::Hash_SHA256_stream hash;
        MutableByteSpan digest(context);
        ReturnErrorOnFailure(hash.Begin());
        ReturnErrorOnFailure(hash.AddData(ByteSpan(kSpake2pContextPrefix)));
        ReturnErrorOnFailure(hash.AddData(in.payload));
        ReturnErrorOnFailure(hash.AddData(ByteSpan(out, length)));
        ReturnErrorOnFailure(hash.Finish(digest));
    }

    uint8_t serialized[Crypto::kSpake2p_VerifierSerialized_Length];
    MutableByteSpan verifierSpan(serialized);
    size_t verifierLength = 0;
    Crypto::Spake2pVerifier verifier;
    // From here errors are gathered in err instead of returned, so that every path reaches the
    // clearing of the serialized verifier and w0 below.
    CHIP_ERROR err = mProvider->GetSpake2pVerifier(verifierSpan, verifierLength);
    if (err == CHIP_NO_ERROR && verifierLength != Crypto::kSpake2p_VerifierSerialized_Length)
        err = CHIP_ERROR_INTERNAL;
    if (err == CHIP_NO_ERROR) err = verifier.Deserialize(verifierSpan);
    if (err == CHIP_NO_ERROR) err = mAttempt.spake2p.Init(context, sizeof(context));
    if (err == CHIP_NO_ERROR) {
        // Both identities are passed as empty; the initiator has to do the same for the
        // confirmations to match.
        err = mAttempt.spake2p.BeginVerifier(nullptr, 0, nullptr, 0, verifier.mW0, sizeof(verifier.mW0),
                                             verifier.mL, sizeof(verifier.mL));
    }
    Crypto::ClearSecretData(serialized, sizeof(serialized));
    Crypto::ClearSecretData(verifier.mW0, sizeof(verifier.mW0));
    return err;
}

// Round one takes the initiator's X and yields our Y; round two yields our confirmation, which
// needs the state round one left. A failure at any point, encoding included, gets the same
// InvalidParam report. A repeated Pake1 does not get here: HandleUnsecured catches it by its
// counter.
void PaseResponder::HandlePake1(const Inbound& in) {
    Pake1 pake1;
    Pake2 pake2;
    size_t yLength = sizeof(pake2.y);
    size_t cLength = sizeof(pake2.verifier);
    size_t length = 0;
    CHIP_ERROR err = pake1.Decode(in.payload);
    if (err == CHIP_NO_ERROR)
        err = mAttempt.spake2p.ComputeRoundOne(pake1.x, sizeof(pake1.x), pake2.y, &yLength);
    if (err == CHIP_NO_ERROR) {
        err = mAttempt.spake2p.ComputeRoundTwo(pake1.x, sizeof(pake1.x), pake2.verifier, &cLength);
    }
    if (err == CHIP_NO_ERROR) err = pake2.Encode(mBuffers.plainOut, sizeof(mBuffers.plainOut), length);
    if (err != CHIP_NO_ERROR) {
        ChipLogProgress(SecureChannel, "PASE: Pake1 refused");
        SendStatusReport(in, GeneralStatus::Failure, ProtocolStatus::InvalidParam, ByteSpan(), true);
        EndAttempt(true);
        return;
    }
    // The result of the send is not checked: a frame the transport refused is repeated by its
    // timer, and if none gets through the attempt ends by give-up or timeout.
    mAttempt.step = Step::AwaitPake3;
    SendUnsecured(in, Opcode::Pake2, ByteSpan(mBuffers.plainOut, length), true);
}

// Key confirmation comes first, so a commissioner with the wrong passcode fails before any session
// key is derived and an existing session is left untouched.
void PaseResponder::HandlePake3(const Inbound& in) {
    Pake3 pake3;
    CHIP_ERROR err = pake3.Decode(in.payload);
    if (err == CHIP_NO_ERROR) err = mAttempt.spake2p.KeyConfirm(pake3.verifier, sizeof(pake3.verifier));
    if (err == CHIP_NO_ERROR) err = DeriveSession();
    if (err != CHIP_NO_ERROR) {
        ChipLogProgress(SecureChannel, "PASE: key confirmation failed, attempt refused");
        SendStatusReport(in, GeneralStatus::Failure, ProtocolStatus::InvalidParam, ByteSpan(), true);
        EndAttempt(true);
        return;
    }
    // The report goes out while the attempt's data still describes the peer, and stays armed after
    // EndAttempt. The handler is told last, when IsPairing is already false and HasSession true.
    SendStatusReport(in, GeneralStatus::Success, ProtocolStatus::Success, ByteSpan(), true);
    EndAttempt(false);
    ChipLogProgress(SecureChannel, "PASE: session %u established", mSession.LocalSessionId());
    Notify(Event::SessionEstablished);
}

// Turns the shared secret of the finished SPAKE2+ exchange into the session's key block. It may be
// called only after KeyConfirm has succeeded.
CHIP_ERROR PaseResponder::DeriveSession() {
    // Half of a SHA-256 hash, 16 of its 32 bytes, is the shared secret.
    Crypto::SensitiveDataBuffer<Crypto::kSHA256_Hash_Length / 2> ke;
    ReturnErrorOnFailure(mAttempt.spake2p.GetKeys(ke));
    uint8_t keys[SecureSession::kKeysLength];
    Crypto::HKDF_sha hkdf;
    ReturnErrorOnFailure(hkdf.HKDF_SHA256(ke.ConstBytes(), ke.Length(), nullptr, 0, kSessionKeysInfo,
                                          sizeof(kSessionKeysInfo), keys, sizeof(keys)));
    uint32_t counter;
    // The counter is drawn before the old session is ended, so a failure of the random source
    // leaves that session running.
    CHIP_ERROR err = RandomCounter(counter);
    if (err == CHIP_NO_ERROR) {
        // One PASE session: a new one replaces the last.
        if (mSession.Active()) {
            mSession.End();
            Notify(Event::SessionClosed);
        }
        mSession.Establish(mAttempt.peer, mAttempt.localSessionId, mAttempt.initiatorSessionId,
                           mAttempt.activeIntervalMs, keys, counter);
    }
    Crypto::ClearSecretData(keys, sizeof(keys));
    return err;
}

// Does nothing when idle, so the paths that end an attempt may overlap without a second event. It
// leaves the retransmission alone: callers that want silence call Disarm themselves, while those
// that have just sent a final report let it run. Peer, exchange and counter are kept for spotting
// duplicates.
void PaseResponder::EndAttempt(bool failed) {
    if (mAttempt.step == Step::Idle) return;
    mAttempt.step = Step::Idle;
    mTransport.layer->CancelTimer(OnAttemptTimeout, this);
    mAttempt.spake2p.Clear();
    if (failed) {
        ChipLogProgress(SecureChannel, "PASE: attempt failed; the device stays commissionable");
        Notify(Event::AttemptFailed);
    }
}

// The initiator has stalled, so it is sent no report; a frame still being repeated is stopped too.
void PaseResponder::OnAttemptTimeout(System::Layer*, void* context) {
    auto* self = static_cast<PaseResponder*>(context);
    ChipLogProgress(SecureChannel, "PASE: attempt timed out");
    self->mAttemptRetransmission.Disarm();
    self->EndAttempt(true);
}

void PaseResponder::OnAttemptGiveUp(void* context) {
    auto* self = static_cast<PaseResponder*>(context);
    // An idle step means the unacknowledged frame was a final report. Its loss changes nothing: a
    // session already established stays, and a failed attempt has already been notified.
    if (self->mAttempt.step == Step::Idle) return;
    ChipLogProgress(SecureChannel, "PASE: no acknowledgement from the commissioner");
    self->EndAttempt(true);
}

void PaseResponder::OnSessionClosed(void* context) {
    static_cast<PaseResponder*>(context)->Notify(Event::SessionClosed);
}

CHIP_ERROR PaseResponder::SendUnsecured(const Inbound& in, Opcode opcode, ByteSpan payload, bool reliable) {
    PacketHeader packet;
    packet.sessionId = kUnsecuredSessionId;
    // Each new frame takes its own counter, while a retransmission repeats the stored bytes with
    // the old one, which lets the peer recognise it as a duplicate.
    packet.messageCounter = mUnsecuredCounter++;
    packet.hasDestNodeId = in.packet.hasSourceNodeId;
    packet.destNodeId = in.packet.sourceNodeId;
    PayloadHeader header;
    // The initiator flag is left out because this side only answers. The acknowledged counter is
    // always filled in, but the kAck flag is set only if the peer asked for an acknowledgement.
    header.exchangeFlags = static_cast<uint8_t>((in.header.NeedsAck() ? PayloadHeader::kAck : 0) |
                                                (reliable ? PayloadHeader::kReliable : 0));
    header.ackedCounter = in.packet.messageCounter;
    header.opcode = static_cast<uint8_t>(opcode);
    header.exchangeId = in.header.exchangeId;
    header.protocolId = kProtocolSecureChannel;

    uint8_t* frame = mBuffers.frame;
    const size_t capacity = sizeof(mBuffers.frame);
    size_t n1 = 0, n2 = 0;
    ReturnErrorOnFailure(packet.Encode(frame, capacity, n1));
    ReturnErrorOnFailure(header.Encode(frame + n1, capacity - n1, n2));
    VerifyOrReturnError(payload.size() <= capacity - n1 - n2, CHIP_ERROR_MESSAGE_TOO_LONG);
    if (!payload.empty()) memcpy(frame + n1 + n2, payload.data(), payload.size());
    size_t length = n1 + n2 + payload.size();
    CHIP_ERROR err = mTransport.Send(*in.peer, frame, length);
    // A frame the transport did not take is sent again by the retransmission.
    if (reliable)
        mAttemptRetransmission.Arm(packet.messageCounter, *in.peer, mAttempt.activeIntervalMs, frame, length);
    return err;
}

void PaseResponder::AckIfNeeded(const Inbound& in) {
    // Sent unreliably: an acknowledgement that itself asked for one would have the two sides
    // answering each other without end.
    if (in.header.NeedsAck()) SendUnsecured(in, Opcode::StandaloneAck, ByteSpan(), false);
}

void PaseResponder::SendStatusReport(const Inbound& in, GeneralStatus general, ProtocolStatus status,
                                     ByteSpan data, bool reliable) {
    StatusReport report;
    report.generalStatus = static_cast<uint16_t>(general);
    report.protocolId = kProtocolSecureChannel;
    report.protocolStatus = static_cast<uint16_t>(status);
    report.protocolData = data;
    // The two extra bytes hold the protocol data, which in this class is at most the two-byte wait
    // of the Busy report.
    uint8_t payload[StatusReport::kLength + 2];
    size_t length = 0;
    if (report.Encode(payload, sizeof(payload), length) != CHIP_NO_ERROR) return;
    SendUnsecured(in, Opcode::StatusReport, ByteSpan(payload, length), reliable);
}

}  // namespace SecureChannel
}  // namespace chip
