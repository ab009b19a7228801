// One reliable message of ours awaiting its acknowledgement.
#include "Retransmission.h"

#include <string.h>

namespace chip {
namespace SecureChannel {

// Keeps a copy of a frame the caller has just sent, which is why the count starts at 1 and the
// caller may reuse its buffer. Only one frame is held: arming again replaces it.
void Retransmission::Arm(uint32_t counter, const PeerAddress& peer, uint32_t baseIntervalMs,
                         const uint8_t* frame, size_t length) {
    mActive = true;
    mCounter = counter;
    mTransmissions = 1;
    mBaseIntervalMs = baseIntervalMs;
    mPeer = peer;
    // length is that of a frame just built in a work buffer of the same size.
    static_assert(sizeof(mFrame) == sizeof(WorkBuffers::frame), "a kept frame is a whole frame");
    mLength = length;
    memcpy(mFrame, frame, length);
    mTransport.layer->StartTimer(System::Clock::Timeout(Delay()), OnTimer, this);
}

void Retransmission::Disarm() {
    mActive = false;
    mTransport.layer->CancelTimer(OnTimer, this);
}

void Retransmission::OnAck(const PayloadHeader& header) {
    if (mActive && header.HasAck() && header.ackedCounter == mCounter) Disarm();
}

// The base plus a tenth, then 1.6 times longer after each repeat, in whole milliseconds: a base of
// 300 gives 330, 528, 844.
uint32_t Retransmission::Delay() const {
    uint64_t delay = static_cast<uint64_t>(mBaseIntervalMs) * 11 / 10;
    for (uint8_t i = 1; i < mTransmissions; i++) delay = delay * 16 / 10;
    return static_cast<uint32_t>(delay);
}

void Retransmission::OnTimer(System::Layer*, void* context) {
    auto* self = static_cast<Retransmission*>(context);
    if (!self->mActive) return;
    // After the last transmission one more delay passes before giving up, so its acknowledgement
    // still has time to arrive. mActive is cleared first, so the callback finds this object idle
    // and may arm it again.
    if (self->mTransmissions >= kMaxTransmissions) {
        self->mActive = false;
        self->mOnGiveUp(self->mContext);
        return;
    }
    self->mTransmissions++;
    self->mTransport.Send(self->mPeer, self->mFrame, self->mLength);
    self->mTransport.layer->StartTimer(System::Clock::Timeout(self->Delay()), OnTimer, self);
}

}  // namespace SecureChannel
}  // namespace chip
