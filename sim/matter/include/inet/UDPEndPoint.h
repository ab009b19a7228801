// UDP endpoints of the stack on lwIP's raw UDP API, and their manager (a fixed pool of 64 endpoints).
// A datagram arrives on lwIP's thread and is handed to the Matter thread as an event, where the
// endpoint's receive function runs with the stack lock held; a datagram that cannot be handed over is
// freed and counted. Sends take lwIP's core lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <inet/InetInterface.h>
#include <lib/core/CHIPError.h>
#include <lib/support/Pool.h>
#include <system/SystemLayer.h>

struct pbuf;
struct udp_pcb;

namespace chip {
namespace Inet {

struct IPPacketInfo {
    IPAddress SrcAddress;
    uint16_t SrcPort;
    InterfaceId Interface;
};

class UDPEndPointManager;

class UDPEndPoint {
  public:
    // Owns `msg` (an lwIP frame buffer): the function frees it.
    using OnMessageReceivedFunct = void (*)(UDPEndPoint* endPoint, struct pbuf* msg,
                                            const IPPacketInfo* pktInfo);

    explicit UDPEndPoint(UDPEndPointManager& manager) : mManager(&manager) {}

    // Any IPv6 address, this port.
    CHIP_ERROR Bind(uint16_t port);
    CHIP_ERROR Listen(OnMessageReceivedFunct onMessageReceived, void* appState);
    CHIP_ERROR SendTo(const IPAddress& addr, uint16_t port, const uint8_t* data, size_t length,
                      InterfaceId intf = InterfaceId());
    // Closes the socket and returns the endpoint to its manager's pool.
    void Free();

    void* mAppState = nullptr;

  private:
    static void LwIPReceive(void* arg, struct udp_pcb* pcb, struct pbuf* p, const void* addr, uint16_t port);

    UDPEndPointManager* mManager;
    struct udp_pcb* mUDP = nullptr;
    OnMessageReceivedFunct mOnMessageReceived = nullptr;

    friend class UDPEndPointManager;
};

class UDPEndPointManager {
  public:
    static constexpr size_t kEndPointPoolSize = 64;

    CHIP_ERROR Init(System::Layer& systemLayer);
    CHIP_ERROR Shutdown();
    System::Layer& SystemLayer() const { return *mSystemLayer; }

    CHIP_ERROR NewEndPoint(UDPEndPoint** retEndPoint);
    void ReleaseEndPoint(UDPEndPoint* endPoint) { mPool.ReleaseObject(endPoint); }
    // Datagrams freed on lwIP's thread because the Matter thread's queue refused them.
    uint32_t DroppedDatagrams() const { return mDropped; }

  private:
    friend class UDPEndPoint;
    System::Layer* mSystemLayer = nullptr;
    BitMapObjectPool<UDPEndPoint, kEndPointPoolSize> mPool;
    volatile uint32_t mDropped = 0;
};

}  // namespace Inet
}  // namespace chip
