// UDP endpoints on lwIP's raw UDP API.
#include <inet/UDPEndPoint.h>

#include <string.h>

#include <lib/support/CHIPMem.h>
#include <lwip/ip_addr.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>
#include <lwip/udp.h>
#include <platform/LockTracker.h>
#include <platform/PlatformManager.h>

namespace chip {
namespace Inet {

namespace {

// Moves datagrams between lwIP's raw UDP API and the Matter thread. The manager creates endpoints
// from its pool, and Bind must come before Listen and SendTo, which refuse an endpoint that has no
// pcb. A received datagram arrives on lwIP's thread, is packed into a Reception and is scheduled
// through the system layer, whose lambda calls the endpoint's handler. Bind, Listen, SendTo and
// Free take lwIP's core lock around their calls on the pcb.
struct Reception {
    UDPEndPoint* endPoint;
    struct pbuf* msg;
    IPPacketInfo* info;
};

}  // namespace

CHIP_ERROR UDPEndPointManager::Init(System::Layer& systemLayer) {
    // A second Init is refused until Shutdown has cleared the layer.
    if (mSystemLayer != nullptr) return CHIP_ERROR_INCORRECT_STATE;
    mSystemLayer = &systemLayer;
    return CHIP_NO_ERROR;
}

CHIP_ERROR UDPEndPointManager::Shutdown() {
    mSystemLayer = nullptr;
    return CHIP_NO_ERROR;
}

CHIP_ERROR UDPEndPointManager::NewEndPoint(UDPEndPoint** retEndPoint) {
    assertChipStackLockedByCurrentThread();
    *retEndPoint = mPool.CreateObject(*this);
    return *retEndPoint == nullptr ? CHIP_ERROR_NO_MEMORY : CHIP_NO_ERROR;
}

CHIP_ERROR UDPEndPoint::Bind(uint16_t port) {
    if (mUDP != nullptr) return CHIP_ERROR_INCORRECT_STATE;
    LOCK_TCPIP_CORE();
    mUDP = udp_new_ip_type(IPADDR_TYPE_V6);
    err_t err = mUDP == nullptr ? (err_t)ERR_MEM : udp_bind(mUDP, IP6_ADDR_ANY, port);
    // A failed bind gives the pcb back and leaves mUDP null, so Bind can be tried again, perhaps
    // with another port.
    if (err != ERR_OK && mUDP != nullptr) {
        udp_remove(mUDP);
        mUDP = nullptr;
    }
    UNLOCK_TCPIP_CORE();
    if (err == ERR_MEM) return CHIP_ERROR_NO_MEMORY;
    // lwIP's error codes are negative, so they are negated to fit the unsigned code: ERR_USE, -8,
    // becomes 8.
    return err == ERR_OK ? CHIP_NO_ERROR : ChipError(ChipError::Range::kLwIP, static_cast<uint8_t>(-err));
}

CHIP_ERROR UDPEndPoint::Listen(OnMessageReceivedFunct onMessageReceived, void* appState) {
    if (mUDP == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    // Set before udp_recv, because a datagram can arrive on lwIP's thread as soon as the callback
    // is registered.
    mOnMessageReceived = onMessageReceived;
    mAppState = appState;
    LOCK_TCPIP_CORE();
    udp_recv(
        mUDP,
        [](void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port) {
            LwIPReceive(arg, pcb, p, addr, port);
        },
        this);
    UNLOCK_TCPIP_CORE();
    return CHIP_NO_ERROR;
}

// On lwIP's thread: hands the datagram to the Matter thread, or frees and counts it.
void UDPEndPoint::LwIPReceive(void* arg, struct udp_pcb*, struct pbuf* p, const void* addr, uint16_t port) {
    auto* self = static_cast<UDPEndPoint*>(arg);
    auto* info = static_cast<IPPacketInfo*>(Platform::MemoryCalloc(1, sizeof(IPPacketInfo)));
    CHIP_ERROR err = CHIP_ERROR_NO_MEMORY;
    if (info != nullptr) {
        // The address and the input interface belong to the packet lwIP is handling now, so both
        // are copied here and not looked up later on the Matter thread.
        memcpy(info->SrcAddress.Addr, ip_2_ip6(static_cast<const ip_addr_t*>(addr))->addr,
               sizeof(info->SrcAddress.Addr));
        info->SrcPort = port;
        info->Interface = InterfaceId(ip_current_input_netif());
        // Captured by value, since the lambda runs after this function has returned. Once
        // scheduled, the lambda is responsible for both msg and info.
        Reception r{self, p, info};
        err = self->mManager->SystemLayer().ScheduleLambda([r] {
            if (r.endPoint->mOnMessageReceived != nullptr) {
                // The handler takes over the pbuf, but info is freed as soon as it returns, so it
                // must copy what it wants to keep.
                r.endPoint->mOnMessageReceived(r.endPoint, r.msg, r.info);
            } else {
                pbuf_free(r.msg);
            }
            Platform::MemoryFree(r.info);
        });
    }
    // Reached when info could not be allocated or the lambda was not scheduled. Nothing else will
    // release the pbuf then.
    if (err != CHIP_NO_ERROR) {
        Platform::MemoryFree(info);
        pbuf_free(p);
        self->mManager->mDropped = self->mManager->mDropped + 1;
    }
}

CHIP_ERROR UDPEndPoint::SendTo(const IPAddress& addr, uint16_t port, const uint8_t* data, size_t length,
                               InterfaceId intf) {
    if (mUDP == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    ip_addr_t to;
    memset(&to, 0, sizeof(to));
    IP_SET_TYPE_VAL(to, IPADDR_TYPE_V6);
    memcpy(ip_2_ip6(&to)->addr, addr.Addr, sizeof(addr.Addr));
    LOCK_TCPIP_CORE();
    err_t err = ERR_MEM;
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(length), PBUF_RAM);
    if (p != nullptr) {
        memcpy(p->payload, data, length);
        // A link-local address does not say which link it is on, so a given interface sets the
        // zone and is also the one sent through. Without an interface, lwIP's routing chooses.
        if (intf.GetPlatformInterface() != nullptr) {
            ip6_addr_assign_zone(ip_2_ip6(&to), IP6_UNICAST, intf.GetPlatformInterface());
            err = udp_sendto_if(mUDP, p, &to, port, intf.GetPlatformInterface());
        } else {
            err = udp_sendto(mUDP, p, &to, port);
        }
        // Sending does not take over the pbuf, so it is freed whether or not the send succeeded.
        pbuf_free(p);
    }
    UNLOCK_TCPIP_CORE();
    if (err == ERR_MEM) return CHIP_ERROR_NO_MEMORY;
    return err == ERR_OK ? CHIP_NO_ERROR : ChipError(ChipError::Range::kLwIP, static_cast<uint8_t>(-err));
}

void UDPEndPoint::Free() {
    if (mUDP != nullptr) {
        LOCK_TCPIP_CORE();
        // Comes before the release to the pool, because the pcb's receive argument is this object.
        udp_remove(mUDP);
        UNLOCK_TCPIP_CORE();
        mUDP = nullptr;
    }
    mManager->ReleaseEndPoint(this);
}

}  // namespace Inet
}  // namespace chip
