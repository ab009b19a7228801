// One reliable message of ours awaiting its acknowledgement (the message reliability protocol's
// retransmissions): the frame is kept and sent again after the peer's active interval with MRP's
// margin and back-off until it is acknowledged, at most kMaxTransmissions times in all; then the
// owner is told that it gave up.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "MessageHeader.h"
#include "Transport.h"

namespace chip {
namespace SecureChannel {

class Retransmission {
  public:
    static constexpr uint8_t kMaxTransmissions = 5;
    using GiveUpFunct = void (*)(void* context);

    Retransmission(const Transport& transport, GiveUpFunct onGiveUp, void* context)
        : mTransport(transport), mOnGiveUp(onGiveUp), mContext(context) {}
    Retransmission(const Retransmission&) = delete;
    Retransmission& operator=(const Retransmission&) = delete;

    // `frame` (our message `counter` to `peer`, sent once already) is kept and its timer armed; what
    // was kept before is void.
    void Arm(uint32_t counter, const PeerAddress& peer, uint32_t baseIntervalMs, const uint8_t* frame,
             size_t length);
    void Disarm();
    // A message of the peer: it stops the retransmission when it acknowledges the kept message.
    void OnAck(const PayloadHeader& header);
    // The peer of the last message kept (also once it is no longer retransmitted).
    const PeerAddress& Peer() const { return mPeer; }

  private:
    static void OnTimer(System::Layer* layer, void* self);
    // The peer is active (it has just spoken): its active interval, with MRP's margin and back-off.
    uint32_t Delay() const;

    const Transport& mTransport;
    GiveUpFunct mOnGiveUp;
    void* mContext;
    bool mActive = false;
    uint32_t mCounter = 0;
    uint8_t mTransmissions = 0;
    uint32_t mBaseIntervalMs = kDefaultActiveIntervalMs;
    PeerAddress mPeer{};
    size_t mLength = 0;
    uint8_t mFrame[kMaxMessageLength];
};

}  // namespace SecureChannel
}  // namespace chip
