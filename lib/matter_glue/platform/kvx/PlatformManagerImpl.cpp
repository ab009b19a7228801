// The device's platform manager.
#include <platform/KVX/PlatformManagerImpl.h>

#include <crypto/CHIPCryptoPAL.h>
#include <lib/support/CodeUtils.h>
#include <lib/support/logging/CHIPLogging.h>
#include <platform/CHIPDeviceLayer.h>
#include <platform/KVX/KeyValueStoreManagerImpl.h>
#include <system/SystemClock.h>
#include <tovi/core/check.h>

#include "GenericPlatformManagerImpl_Tovi.ipp"

namespace chip {
namespace DeviceLayer {

namespace Internal {
// The method bodies come from the .ipp file included above; these explicit instantiations emit
// them in this unit for the rest of the program to link against.
template class GenericPlatformManagerImpl<PlatformManagerImpl>;
template class GenericPlatformManagerImpl_Tovi<PlatformManagerImpl>;
}  // namespace Internal

PlatformManagerImpl PlatformManagerImpl::sInstance;
// Null until _InitChipStack creates it; uECC_RNG_Function needs it to exist.
ToviMutex* PlatformManagerImpl::rngMutexHandle;

// The first failure ends the start and is returned.
CHIP_ERROR PlatformManagerImpl::_InitChipStack() {
    ReturnErrorOnFailure(PersistedStorage::KeyValueStoreMgrImpl().Init());
    ReturnErrorOnFailure(System::Clock::InitClock_RealTime());
    // A repeated initialisation keeps the mutex it already has instead of leaking it.
    if (rngMutexHandle == nullptr) {
        rngMutexHandle = tovi_mutex_alloc(ToviMutexTypeNormal);
        if (rngMutexHandle == nullptr) return CHIP_ERROR_NO_MEMORY;
    }
    ReturnErrorOnFailure(Internal::GenericPlatformManagerImpl_Tovi<PlatformManagerImpl>::_InitChipStack());

    // Timers belong to the stack, so its lock is held. The result is kept in err so that the lock
    // is released on failure too.
    LockChipStack();
    const CHIP_ERROR err = SystemLayer().StartTimer(System::Clock::Seconds32(kOperationalHoursSeconds),
                                                    UpdateOperationalHours, nullptr);
    UnlockChipStack();
    return err;
}

// Returns the number of bytes on success and 0 on failure, not a CHIP_ERROR. The mutex lets one
// caller at a time draw from the generator.
int PlatformManagerImpl::uECC_RNG_Function(uint8_t* dest, unsigned size) {
    tovi_check(tovi_mutex_acquire(rngMutexHandle, ToviWaitForever) == ToviStatusOk);
    const CHIP_ERROR err = Crypto::DRBG_get_bytes(dest, size);
    tovi_check(tovi_mutex_release(rngMutexHandle) == ToviStatusOk);
    return err == CHIP_NO_ERROR ? static_cast<int>(size) : 0;
}

void PlatformManagerImpl::UpdateOperationalHours(System::Layer* systemLayer, void* appState) {
    uint32_t totalOperationalHours = 0;
    if (ConfigurationMgr().GetTotalOperationalHours(totalOperationalHours) == CHIP_NO_ERROR) {
        ConfigurationMgr().StoreTotalOperationalHours(totalOperationalHours + 1);
    } else {
        ChipLogError(DeviceLayer, "Failed to get total operational hours of the Node");
    }
    // A timer fires once, so each run starts the next. This stands outside the if: a failed read
    // costs one count, not all later ones.
    SystemLayer().StartTimer(System::Clock::Seconds32(kOperationalHoursSeconds), UpdateOperationalHours,
                             nullptr);
}

}  // namespace DeviceLayer
}  // namespace chip
