// The server's PASE responder and its wiring to the operational port and the commissioning window.
#include "ServerPase.h"

#include <platform/CHIPDeviceLayer.h>
#include <platform/CommissionableDataProvider.h>

namespace chip {
namespace SecureChannel {

namespace {

// At file scope: the firmware has no guard for function-local statics.
PaseResponder gResponder;

CHIP_ERROR SendThroughServer(void* context, const PeerAddress& peer, const uint8_t* data, size_t length) {
    Inet::IPPacketInfo to{};
    to.SrcAddress = peer.address;
    to.SrcPort = peer.port;
    to.Interface = peer.interface;
    return static_cast<Server*>(context)->SendDatagram(to, ByteSpan(data, length));
}

}  // namespace

PaseResponder& ServerPaseResponder() {
    return gResponder;
}

bool HandleServerDatagram(Server& server, const Inet::IPPacketInfo& source, ByteSpan payload) {
    // Started at the first datagram, and again at the first after a Shutdown.
    if (!gResponder.IsStarted()) {
        DeviceLayer::CommissionableDataProvider* provider = DeviceLayer::GetCommissionableDataProvider();
        if (provider == nullptr) return false;
        if (gResponder.Init(DeviceLayer::SystemLayer(), *provider, SendThroughServer, &server) !=
            CHIP_NO_ERROR) {
            return false;
        }
    }
    // The window's state as it is now: a window closed since the last datagram ends an attempt here.
    gResponder.SetCommissioningWindowOpen(server.GetCommissioningWindowManager().IsCommissioningWindowOpen());
    PeerAddress peer{source.SrcAddress, source.SrcPort, source.Interface};
    return gResponder.OnMessageReceived(peer, payload);
}

}  // namespace SecureChannel
}  // namespace chip
