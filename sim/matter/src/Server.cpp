// The server's start and the dispatch point of its operational port.
#include <app/server/Server.h>

#include <lib/support/CodeUtils.h>
#include <lib/support/logging/CHIPLogging.h>
#include <lwip/pbuf.h>
#include <platform/CHIPDeviceLayer.h>
#include <platform/KeyValueStoreManager.h>
#include <platform/KvsPersistentStorageDelegate.h>
#include <platform/LockTracker.h>

#include "StandInTrace.h"
#include "secure_channel/ServerPase.h"

namespace chip {

// Starts the server and carries datagrams between its UDP port and the secure channel. Init takes
// the storage and ports from the parameters, loads the fabrics, opens the endpoint and then
// announces the start. Each received datagram is copied into the one receive buffer and offered to
// the secure channel, and answers leave through SendDatagram on the same endpoint.
Server Server::sServer;

namespace {
KvsPersistentStorageDelegate sKvsPersistentStorageDelegate;
}  // namespace

CHIP_ERROR CommonCaseDeviceServerInitParams::InitializeStaticResourcesBeforeServerInit() {
    ReturnErrorOnFailure(StandIn::Enter("InitializeStaticResourcesBeforeServerInit"));
    // The delegate is bound to the key-value store before its address goes into the parameters,
    // because Server::Init refuses a null delegate and reads the fabrics through it at once.
    ReturnErrorOnFailure(
        sKvsPersistentStorageDelegate.Init(&DeviceLayer::PersistedStorage::KeyValueStoreMgr()));
    persistentStorageDelegate = &sKvsPersistentStorageDelegate;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Server::Init(const ServerInitParams& initParams) {
    assertChipStackLockedByCurrentThread();
    ReturnErrorOnFailure(StandIn::Enter("Server::Init"));
    VerifyOrReturnError(!mInitialized, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(initParams.persistentStorageDelegate != nullptr, CHIP_ERROR_INVALID_ARGUMENT);

    mDeviceStorage = initParams.persistentStorageDelegate;
    mOperationalServicePort = initParams.operationalServicePort;
    mUserDirectedCommissioningPort = initParams.userDirectedCommissioningPort;
    // Loaded before the endpoint exists, so a damaged list stops the start with nothing to
    // release.
    ReturnErrorOnFailure(mFabrics.Init(mDeviceStorage));

    Inet::UDPEndPoint* endPoint = nullptr;
    ReturnErrorOnFailure(DeviceLayer::UDPEndPointManager()->NewEndPoint(&endPoint));
    // The endpoint stays in a local until both binding and listening succeed; on failure it is
    // freed here and mOperationalEndPoint is not set.
    CHIP_ERROR err = endPoint->Bind(mOperationalServicePort);
    if (err == CHIP_NO_ERROR) err = endPoint->Listen(OnUDPReceive, this);
    if (err != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Failed to open UDP port %u: %lx", mOperationalServicePort,
                     (unsigned long)err.AsInteger());
        endPoint->Free();
        return err;
    }
    mOperationalEndPoint = endPoint;
    // Set only once the port is open, so Init can be called again after a failure but not after a
    // success.
    mInitialized = true;

    ChipLogProgress(AppServer, "Server listening on UDP port %u, %u fabric(s)", mOperationalServicePort,
                    mFabrics.FabricCount());
    DeviceLayer::PlatformMgr().HandleServerStarted();
    return CHIP_NO_ERROR;
}

// On the Matter thread: the datagram out of its frame buffer, to the dispatch point.
void Server::OnUDPReceive(Inet::UDPEndPoint* endPoint, struct pbuf* msg, const Inet::IPPacketInfo* pktInfo) {
    // The server pointer that Init passed to Listen.
    Server* server = static_cast<Server*>(endPoint->mAppState);
    // The length of the whole pbuf chain, not just of its first buffer.
    const size_t length = msg->tot_len;
    // Anyone on the network can send these: counted and logged at the detail level only, so that a
    // flood of them costs no log output.
    if (length > kMaxDatagramLength) {
        server->mDropped.oversize++;
        ChipLogDetail(AppServer, "Datagram of %u bytes dropped: longer than %u",
                      static_cast<unsigned>(length), static_cast<unsigned>(kMaxDatagramLength));
        // This callback owns msg and has to free it exactly once on each path.
        pbuf_free(msg);
        return;
    }
    static_assert(kMaxDatagramLength <= UINT16_MAX, "a pbuf copy takes 16-bit lengths");
    // Joins a chained frame into contiguous bytes. The buffer is reused for the next datagram, so
    // whoever handles the payload must copy what it wants to keep.
    const size_t copied = pbuf_copy_partial(msg, server->mReceiveBuffer, static_cast<u16_t>(length), 0);
    // Freed before dispatch, since the bytes are already copied and the frame need not be held
    // during handling.
    pbuf_free(msg);
    if (copied != length) return;
    server->HandleDatagram(*pktInfo, ByteSpan(server->mReceiveBuffer, length));
}

void Server::HandleDatagram(const Inet::IPPacketInfo& source, ByteSpan payload) {
    assertChipStackLockedByCurrentThread();
    // True means the secure channel took the datagram; otherwise it is counted as not being Matter
    // and dropped.
    if (SecureChannel::HandleServerDatagram(*this, source, payload)) return;
    mDropped.notMatter++;
    ChipLogDetail(AppServer, "Datagram of %u bytes that is no Matter message dropped",
                  static_cast<unsigned>(payload.size()));
}

CHIP_ERROR Server::SendDatagram(const Inet::IPPacketInfo& peer, ByteSpan payload) {
    assertChipStackLockedByCurrentThread();
    // There is no endpoint until Init has succeeded.
    VerifyOrReturnError(mOperationalEndPoint != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // The peer is described by the packet information of what it sent, so its source address and
    // port become the destination, and the answer leaves by the interface recorded there.
    return mOperationalEndPoint->SendTo(peer.SrcAddress, peer.SrcPort, payload.data(), payload.size(),
                                        peer.Interface);
}

}  // namespace chip
