// The Matter server: the device's side of the stack once the platform is up. Init loads the fabrics
// from the persistent storage, opens the operational UDP port on IPv6 and tells the platform that
// the server has started; the commissioning window manager lives here.
//
// In this stand-in every datagram of the operational port comes to one dispatch point,
// HandleDatagram, on the Matter thread with the stack lock held, which hands it to the secure channel
// (PASE and its session); what is not a Matter message is dropped and counted, never answered, so the
// port reflects nothing to whoever sends. CASE, the interaction model, DNS-SD and the clusters are the
// stack's and not built here (see sim/matter/README.md).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <app/server/CommissioningWindowManager.h>
#include <credentials/FabricTable.h>
#include <inet/UDPEndPoint.h>
#include <lib/core/CHIPError.h>
#include <lib/core/CHIPPersistentStorageDelegate.h>
#include <lib/support/Span.h>

namespace chip {

inline constexpr uint16_t CHIP_PORT = 5540;
inline constexpr uint16_t CHIP_UDC_PORT = 5550;

// What the server is started with; the defaults are the stack's.
struct ServerInitParams {
    uint16_t operationalServicePort = CHIP_PORT;
    uint16_t userDirectedCommissioningPort = CHIP_UDC_PORT;
    // The stack's key-value storage (the fabric table and every other user read and write there).
    PersistentStorageDelegate* persistentStorageDelegate = nullptr;
};

// The parameters of a device with the stack's common resources. Of those, the stand-in wires only the
// persistent storage, over the device's key-value store.
struct CommonCaseDeviceServerInitParams : public ServerInitParams {
    CHIP_ERROR InitializeStaticResourcesBeforeServerInit();
};

class Server {
  public:
    // The largest datagram taken: what the IPv6 minimum MTU (1280) leaves after the IPv6 and UDP
    // headers, which bounds a Matter message over UDP.
    static constexpr size_t kMaxDatagramLength = 1280 - 40 - 8;

    // Datagrams of the operational port dropped unanswered.
    struct DroppedDatagrams {
        uint32_t oversize = 0;   // longer than kMaxDatagramLength
        uint32_t notMatter = 0;  // no Matter message (its header does not parse)
    };

    static Server& GetInstance() { return sServer; }

    // On the Matter thread with the stack lock held, once: CHIP_ERROR_INCORRECT_STATE when already
    // started, CHIP_ERROR_INVALID_ARGUMENT without a persistent storage, else the first error of the
    // fabric table's load or the port's opening.
    CHIP_ERROR Init(const ServerInitParams& initParams);

    FabricTable& GetFabricTable() { return mFabrics; }
    CommissioningWindowManager& GetCommissioningWindowManager() { return mCommissioningWindowManager; }
    PersistentStorageDelegate& GetPersistentStorage() { return *mDeviceStorage; }
    uint16_t GetSecuredPort() const { return mOperationalServicePort; }
    uint16_t GetUserDirectedCommissioningPort() const { return mUserDirectedCommissioningPort; }

    // The dispatch point of the operational port: each datagram received, with its sender, on the
    // Matter thread with the stack lock held; `payload` is valid during the call only. Matter messages
    // go to the secure channel; anything else is dropped, counted and logged at the detail level.
    void HandleDatagram(const Inet::IPPacketInfo& source, ByteSpan payload);
    const DroppedDatagrams& GetDroppedDatagrams() const { return mDropped; }
    // Sends a datagram from the operational port to the sender that `peer` describes (its address, port
    // and interface), on the Matter thread with the stack lock held.
    CHIP_ERROR SendDatagram(const Inet::IPPacketInfo& peer, ByteSpan payload);

  private:
    static void OnUDPReceive(Inet::UDPEndPoint* endPoint, struct pbuf* msg,
                             const Inet::IPPacketInfo* pktInfo);

    static Server sServer;

    bool mInitialized = false;
    PersistentStorageDelegate* mDeviceStorage = nullptr;
    uint16_t mOperationalServicePort = 0;
    uint16_t mUserDirectedCommissioningPort = 0;
    FabricTable mFabrics;
    CommissioningWindowManager mCommissioningWindowManager;
    Inet::UDPEndPoint* mOperationalEndPoint = nullptr;
    DroppedDatagrams mDropped;
    uint8_t mReceiveBuffer[kMaxDatagramLength];
};

}  // namespace chip
