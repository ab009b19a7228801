// The list of network interfaces, over any pair of interface and address iterators (the IP stack's,
// or a test's).
#pragma once

#include <string.h>

#include <new>

#include <inet/InetInterface.h>
#include <lib/support/CHIPMem.h>
#include <lib/support/logging/CHIPLogging.h>
#include <platform/DiagnosticDataProvider.h>

namespace chip {
namespace DeviceLayer {
namespace Internal {

inline app::Clusters::GeneralDiagnostics::InterfaceTypeEnum MapInterfaceType(Inet::InterfaceType type) {
    using app::Clusters::GeneralDiagnostics::InterfaceTypeEnum;
    const uint8_t value = static_cast<uint8_t>(type);
    // Any other value is taken for the device's one real interface, its Wi-Fi.
    return value <= 4 ? static_cast<InterfaceTypeEnum>(value) : InterfaceTypeEnum::kWiFi;
}

// Records in front of one another: the list starts with the interface visited last.
template <class InterfaceIterator, class AddressIterator>
CHIP_ERROR BuildNetworkInterfaces(NetworkInterface** netifpp) {
    NetworkInterface* head = nullptr;
    for (InterfaceIterator it; it.HasCurrent(); it.Next()) {
        void* block = Platform::MemoryCalloc(1, sizeof(NetworkInterface));
        if (block == nullptr) break;
        NetworkInterface* ifp = new (block) NetworkInterface();

        (void)it.GetInterfaceName(ifp->Name, Inet::InterfaceId::kMaxIfNameLength);
        ifp->Name[Inet::InterfaceId::kMaxIfNameLength - 1] = '\0';
        ifp->name = CharSpan(ifp->Name, strlen(ifp->Name));
        ifp->isOperational = true;

        Inet::InterfaceType type;
        CHIP_ERROR err = it.GetInterfaceType(type);
        if (err == CHIP_NO_ERROR) {
            ifp->type = MapInterfaceType(type);
        } else if (err == CHIP_ERROR_NOT_IMPLEMENTED) {
            // The IP stack knows no types; the device's one real interface is its Wi-Fi.
            ifp->type = app::Clusters::GeneralDiagnostics::InterfaceTypeEnum::kWiFi;
        } else {
            ChipLogError(DeviceLayer, "Failed to get interface type");
        }

        ifp->offPremiseServicesReachableIPv4.SetNull();
        ifp->offPremiseServicesReachableIPv6.SetNull();

        uint8_t size = 0;
        if (it.GetHardwareAddress(ifp->MacAddress, size, kMaxHardwareAddrSize) == CHIP_NO_ERROR) {
            ifp->hardwareAddress = ByteSpan(ifp->MacAddress, size);
        } else {
            ChipLogError(DeviceLayer, "Failed to get network hardware address");
        }

        size_t count = 0;
        for (AddressIterator addrs; addrs.HasCurrent() && count < kMaxIPv6AddrCount; addrs.Next()) {
            if (addrs.GetInterfaceId() != it.GetInterfaceId()) continue;
            Inet::IPAddress address;
            if (addrs.GetAddress(address) != CHIP_NO_ERROR) continue;
            memcpy(ifp->Ipv6AddressesBuffer[count], address.Addr, kMaxIPv6AddrSize);
            ifp->Ipv6AddressSpans[count] = ByteSpan(ifp->Ipv6AddressesBuffer[count], kMaxIPv6AddrSize);
            count++;
        }
        ifp->IPv6Addresses = Span<const ByteSpan>(ifp->Ipv6AddressSpans, count);

        ifp->Next = head;
        head = ifp;
    }
    *netifpp = head;
    return CHIP_NO_ERROR;
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
