// The device layer's diagnostic data provider: what the General, Software, Ethernet and Wi-Fi
// Diagnostics clusters read. Every value the platform does not serve answers
// CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <inet/InetInterface.h>
#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

namespace chip {
namespace app {
namespace Clusters {
namespace GeneralDiagnostics {
// Supplies the types and default answers through which diagnostic readings are fetched. A reading
// comes back through a reference or pointer parameter, and the base methods leave that parameter
// untouched, so a platform overrides just those it can measure and callers must test the returned
// error first. Network interfaces and thread metrics are handed out as linked lists joined by
// Next, and go back through the matching Release call. Fault codes are collected in fixed-capacity
// GeneralFaults lists that the caller passes in.
enum class InterfaceTypeEnum : uint8_t {
    kUnspecified = 0,
    kWiFi = 1,
    kEthernet = 2,
    kCellular = 3,
    kThread = 4,
};
enum class BootReasonEnum : uint8_t {
    kUnspecified = 0,
    kPowerOnReboot = 1,
    kBrownOutReset = 2,
    kSoftwareWatchdogReset = 3,
    kHardwareWatchdogReset = 4,
    kSoftwareUpdateCompleted = 5,
    kSoftwareReset = 6,
};
}  // namespace GeneralDiagnostics
}  // namespace Clusters
}  // namespace app

namespace DeviceLayer {

// Capacity, not length: a 6-byte MAC address leaves two bytes of MacAddress unused, so readers
// take the length from the hardwareAddress span.
inline constexpr size_t kMaxHardwareAddrSize = 8;
inline constexpr size_t kMaxIPv6AddrSize = 16;
inline constexpr size_t kMaxIPv6AddrCount = 8;
// The three fault limits are template arguments in the getters' signatures, so overrides must use
// the same constants. While all are 4, the three lists are one type, and the compiler cannot tell
// a radio list from a hardware list.
inline constexpr size_t kMaxHardwareFaults = 4;
inline constexpr size_t kMaxRadioFaults = 4;
inline constexpr size_t kMaxNetworkFaults = 4;

// Starts out null. There is no setter for a value: a writer assigns value and also clears isNull,
// or readers still see null. SetNull changes just the flag and leaves the old value in place.
template <typename T>
struct Nullable {
    bool isNull = true;
    T value{};
    void SetNull() { isNull = true; }
};

// One interface of the node, allocated by GetNetworkInterfaces and freed by ReleaseNetworkInterfaces.
struct NetworkInterface {
    // The spans in this struct are views and own nothing; the arrays at the end offer storage that
    // lives as long as the node. Where a span points into those arrays, a copied struct still
    // refers to the original's memory.
    CharSpan name;
    // Has no initializer, and neither do type and Next, so a plain new NetworkInterface leaves
    // them indeterminate. Set them before the node is handed out.
    bool isOperational;
    Nullable<bool> offPremiseServicesReachableIPv4;
    Nullable<bool> offPremiseServicesReachableIPv6;
    ByteSpan hardwareAddress;
    // Two levels of view: this span covers an array of ByteSpan, such as Ipv6AddressSpans, whose
    // entries in turn can point at 16-byte rows of Ipv6AddressesBuffer. Both levels must outlive
    // the reader.
    Span<const ByteSpan> IPv6Addresses;
    app::Clusters::GeneralDiagnostics::InterfaceTypeEnum type;

    char Name[Inet::InterfaceId::kMaxIfNameLength];
    uint8_t MacAddress[kMaxHardwareAddrSize];
    uint8_t Ipv6AddressesBuffer[kMaxIPv6AddrCount][kMaxIPv6AddrSize];
    ByteSpan Ipv6AddressSpans[kMaxIPv6AddrCount];
    // Link to the next node; the last one needs null here for a walk of the list to end.
    NetworkInterface* Next;
};

// The name is a bare pointer, so its text has to stay valid until the list is released.
struct ThreadMetrics {
    uint64_t id;
    const char* name;
    ThreadMetrics* Next;
};

// A list of fault codes held inside the object, with no heap use.
template <size_t N>
class GeneralFaults {
  public:
    size_t size() const { return mSize; }
    // Appends in call order and does not filter duplicates. With N = 4 the fifth call returns
    // CHIP_ERROR_NO_MEMORY and the first four codes stay as they were.
    CHIP_ERROR add(uint8_t fault) {
        if (mSize == N) return CHIP_ERROR_NO_MEMORY;
        mData[mSize++] = fault;
        return CHIP_NO_ERROR;
    }

  private:
    uint8_t mData[N] = {};
    size_t mSize = 0;
};

using BootReasonType = app::Clusters::GeneralDiagnostics::BootReasonEnum;

// Slots in declaration order; the destructors come last.
class DiagnosticDataProvider {
  public:
    virtual CHIP_ERROR GetRebootCount(uint16_t& rebootCount) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetUpTime(uint64_t& upTime) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetBootReason(BootReasonType& bootReason) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>& hardwareFaults) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>& radioFaults) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>& networkFaults) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetAverageWearCount(uint32_t& averageWearCount) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    // An override passes the head of the list out through netifpp. This version leaves the pointer
    // alone, so a caller should set it to null beforehand if it may look at it after an error.
    virtual CHIP_ERROR GetNetworkInterfaces(NetworkInterface** netifpp) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    // Empty because the base class hands out no list. A platform that allocates in
    // GetNetworkInterfaces must override this too, or the nodes leak.
    virtual void ReleaseNetworkInterfaces(NetworkInterface* netifp) {}
    // False agrees with the unsupported answers of the high watermark getter and ResetWatermarks;
    // override the three together.
    virtual bool SupportsWatermarks() { return false; }
    virtual CHIP_ERROR GetCurrentHeapFree(uint64_t& currentHeapFree) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetCurrentHeapUsed(uint64_t& currentHeapUsed) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetCurrentHeapHighWatermark(uint64_t& currentHeapHighWatermark) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR ResetWatermarks() { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetThreadMetrics(ThreadMetrics** threadMetricsOut) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    // Counterpart of GetThreadMetrics, under the same pairing rule as the interface list.
    virtual void ReleaseThreadMetrics(ThreadMetrics* threadMetrics) {}

    virtual CHIP_ERROR GetEthPHYRate(uint8_t& pHYRate) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetEthFullDuplex(bool& fullDuplex) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetEthCarrierDetect(bool& carrierDetect) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetEthTimeSinceReset(uint64_t& timeSinceReset) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetEthPacketRxCount(uint64_t& packetRxCount) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetEthPacketTxCount(uint64_t& packetTxCount) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetEthTxErrCount(uint64_t& txErrCount) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetEthCollisionCount(uint64_t& collisionCount) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetEthOverrunCount(uint64_t& overrunCount) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR ResetEthNetworkDiagnosticsCounts() { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }

    // The span is passed by reference, so an override can change its size as well as fill its
    // bytes.
    virtual CHIP_ERROR GetWiFiBssId(MutableByteSpan& value) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetWiFiSecurityType(uint8_t& securityType) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetWiFiVersion(uint8_t& wiFiVersion) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetWiFiChannelNumber(uint16_t& channelNumber) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetWiFiRssi(int8_t& rssi) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetWiFiBeaconLostCount(uint32_t& count) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetWiFiBeaconRxCount(uint32_t& count) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetWiFiPacketMulticastRxCount(uint32_t& count) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetWiFiPacketMulticastTxCount(uint32_t& count) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetWiFiPacketUnicastRxCount(uint32_t& count) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetWiFiPacketUnicastTxCount(uint32_t& count) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetWiFiCurrentMaxRate(uint64_t& currentMaxRate) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetWiFiOverrunCount(uint64_t& overrunCount) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR ResetWiFiNetworkDiagnosticsCounts() { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }

    // Keep new virtual methods in a deliberate place: one inserted higher up shifts the slots
    // after it, and code built against the earlier order would call the wrong method.
    virtual ~DiagnosticDataProvider() = default;

  protected:
    // Protected, so a provider exists just as the base of a platform's class.
    DiagnosticDataProvider() = default;
};

// The platform's provider.
DiagnosticDataProvider& GetDiagnosticDataProviderImpl();

}  // namespace DeviceLayer
}  // namespace chip
