// The device layer's configuration manager, as far as the platform layer reaches it: initialisation,
// the boot count and reason, and the total operational hours. The platform's implementation registers
// itself with SetConfigurationMgr.
#pragma once

#include <stdint.h>

#include <lib/core/CHIPError.h>

namespace chip {
namespace DeviceLayer {

class ConfigurationManager {
  public:
    virtual ~ConfigurationManager() = default;

    virtual CHIP_ERROR Init() = 0;
    virtual CHIP_ERROR GetRebootCount(uint32_t& rebootCount) = 0;
    virtual CHIP_ERROR StoreRebootCount(uint32_t rebootCount) = 0;
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) = 0;
    virtual CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) = 0;
    virtual CHIP_ERROR GetBootReason(uint32_t& bootReason) = 0;
    virtual CHIP_ERROR StoreBootReason(uint32_t bootReason) = 0;
};

// The registered configuration manager (there must be one before the stack is initialised).
ConfigurationManager& ConfigurationMgr();
void SetConfigurationMgr(ConfigurationManager* configurationManager);

}  // namespace DeviceLayer
}  // namespace chip
