// The device's diagnostic data provider.
#include <platform/KVX/DiagnosticDataProviderImpl.h>

#include <platform/ConfigurationManager.h>

#include "DiagnosticDataProviderImpl_i.h"

namespace chip {
namespace DeviceLayer {

namespace {
// Built by the unit's static initialiser, so that no guarded first-use initialisation is needed.
DiagnosticDataProviderImpl sInstance;
}  // namespace

DiagnosticDataProviderImpl& DiagnosticDataProviderImpl::GetDefaultInstance() {
    return sInstance;
}

DiagnosticDataProvider& GetDiagnosticDataProviderImpl() {
    return DiagnosticDataProviderImpl::GetDefaultInstance();
}

// The stored count has 32 bits and the reported one 16. A count of 65535 is passed on, while 65536
// gives an error and leaves rebootCount untouched, where a bare cast would have reported 0.
CHIP_ERROR DiagnosticDataProviderImpl::GetRebootCount(uint16_t& rebootCount) {
    uint32_t count = 0;
    CHIP_ERROR err = ConfigurationMgr().GetRebootCount(count);
    if (err != CHIP_NO_ERROR) return err;
    if (count > UINT16_MAX) return CHIP_ERROR_INVALID_INTEGER_VALUE;
    rebootCount = static_cast<uint16_t>(count);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetUpTime(uint64_t& upTime) {
    return CHIP_ERROR_INVALID_TIME;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetTotalOperationalHours(uint32_t& totalOperationalHours) {
    return ConfigurationMgr().GetTotalOperationalHours(totalOperationalHours);
}

// The reason is checked against the 8-bit range before the cast: 255 would pass and 256 would be
// refused. The configuration manager above reports 0, which passes. On an error bootReason keeps
// its old value.
CHIP_ERROR DiagnosticDataProviderImpl::GetBootReason(BootReasonType& bootReason) {
    uint32_t reason = 0;
    CHIP_ERROR err = ConfigurationMgr().GetBootReason(reason);
    if (err != CHIP_NO_ERROR) return err;
    if (reason > UINT8_MAX) return CHIP_ERROR_INVALID_INTEGER_VALUE;
    bootReason = static_cast<BootReasonType>(reason);
    return CHIP_NO_ERROR;
}

// Succeeds without touching the caller's list, so a list passed in empty stays empty and reads as
// no active faults. The radio and network variants below do the same.
CHIP_ERROR DiagnosticDataProviderImpl::GetActiveHardwareFaults(
    GeneralFaults<kMaxHardwareFaults>& hardwareFaults) {
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>& radioFaults) {
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetActiveNetworkFaults(
    GeneralFaults<kMaxNetworkFaults>& networkFaults) {
    return CHIP_NO_ERROR;
}

// The records are allocated one by one and linked through Next, and the caller must hand the list
// back to ReleaseNetworkInterfaces. If an allocation fails, the list built so far is returned with
// success, so it can be short or null.
CHIP_ERROR DiagnosticDataProviderImpl::GetNetworkInterfaces(NetworkInterface** netifpp) {
    return Internal::BuildNetworkInterfaces<Inet::InterfaceIterator, Inet::InterfaceAddressIterator>(netifpp);
}

void DiagnosticDataProviderImpl::ReleaseNetworkInterfaces(NetworkInterface* netifp) {
    while (netifp != nullptr) {
        // Next lives inside the record, so it has to be read before the record is destroyed and
        // freed.
        NetworkInterface* next = netifp->Next;
        // The record was built by placement new in a block from the Platform allocator, so its
        // destructor is called by hand and the block then goes back to that allocator; delete
        // would not match.
        netifp->~NetworkInterface();
        Platform::MemoryFree(netifp);
        netifp = next;
    }
}

bool DiagnosticDataProviderImpl::SupportsWatermarks() {
    return true;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapFree(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapUsed(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProviderImpl::GetCurrentHeapHighWatermark(uint64_t&) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}
CHIP_ERROR DiagnosticDataProviderImpl::ResetWatermarks() {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetThreadMetrics(ThreadMetrics** threadMetricsOut) {
    *threadMetricsOut = nullptr;
    // Success with a null list means there are no thread records to report, and
    // ReleaseThreadMetrics accepts that null and does nothing.
    return CHIP_NO_ERROR;
}

void DiagnosticDataProviderImpl::ReleaseThreadMetrics(ThreadMetrics* threadMetrics) {
    while (threadMetrics != nullptr) {
        ThreadMetrics* next = threadMetrics->Next;
        Platform::MemoryFree(threadMetrics);
        threadMetrics = next;
    }
}

}  // namespace DeviceLayer
}  // namespace chip
