// The device's platform manager.
#include <platform/KVX/PlatformManagerImpl.h>

#include "GenericPlatformManagerImpl_Tovi.ipp"

namespace chip {
namespace DeviceLayer {

namespace Internal {
template class GenericPlatformManagerImpl_Tovi<PlatformManagerImpl>;
}  // namespace Internal

PlatformManagerImpl PlatformManagerImpl::sInstance;
ToviMutex* PlatformManagerImpl::rngMutexHandle;

}  // namespace DeviceLayer
}  // namespace chip
