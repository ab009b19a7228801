// The device's diagnostic data: reboot count, boot reason and operational hours from the configuration
// manager, and the IP stack's network interfaces.
#pragma once

#include <platform/DiagnosticDataProvider.h>

namespace chip {
namespace DeviceLayer {

// Implements the stack's DiagnosticDataProvider interface, whose callers treat an error from a
// getter as that value being unavailable.
class DiagnosticDataProviderImpl : public DiagnosticDataProvider {
  public:
    static DiagnosticDataProviderImpl& GetDefaultInstance();

    // The count is 16 bits wide here but 32 bits in ConfigurationManagerImpl::GetRebootCount, so a
    // value above 65535 does not fit.
    CHIP_ERROR GetRebootCount(uint16_t& rebootCount) override;
    CHIP_ERROR GetUpTime(uint64_t& upTime) override;
    CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override;
    CHIP_ERROR GetBootReason(BootReasonType& bootReason) override;
    CHIP_ERROR GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>& hardwareFaults) override;
    CHIP_ERROR GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>& radioFaults) override;
    CHIP_ERROR GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>& networkFaults) override;
    // The caller holds the returned list until it passes the same head pointer to
    // ReleaseNetworkInterfaces; the two must stay matched in how entries are allocated and freed.
    CHIP_ERROR GetNetworkInterfaces(NetworkInterface** netifpp) override;
    void ReleaseNetworkInterfaces(NetworkInterface* netifp) override;
    // Tells the stack whether the high watermark and its reset are offered, so it has to agree
    // with GetCurrentHeapHighWatermark and ResetWatermarks.
    bool SupportsWatermarks() override;
    CHIP_ERROR GetCurrentHeapFree(uint64_t& currentHeapFree) override;
    CHIP_ERROR GetCurrentHeapUsed(uint64_t& currentHeapUsed) override;
    CHIP_ERROR GetCurrentHeapHighWatermark(uint64_t& currentHeapHighWatermark) override;
    CHIP_ERROR ResetWatermarks() override;
    // Paired with ReleaseThreadMetrics in the same way as the interface list.
    CHIP_ERROR GetThreadMetrics(ThreadMetrics** threadMetricsOut) override;
    void ReleaseThreadMetrics(ThreadMetrics* threadMetrics) override;
};

}  // namespace DeviceLayer
}  // namespace chip
