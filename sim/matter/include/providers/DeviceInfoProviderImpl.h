// The stack's example device-information provider: four fixed labels, eight locales, user labels in
// the persistent storage under "g/userlbl/%x" (the count) and "g/userlbl/%x/%lx" (one label).
#pragma once

#include <platform/DeviceInfoProvider.h>

namespace chip {
namespace DeviceLayer {

class DeviceInfoProviderImpl : public DeviceInfoProvider {
  public:
    FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) override;
    UserLabelIterator* IterateUserLabel(EndpointId endpoint) override;
    SupportedLocalesIterator* IterateSupportedLocales() override;

    static DeviceInfoProviderImpl& GetDefaultInstance();

  protected:
    CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) override;
    CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) override;
    CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) override;
    CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) override;

  private:
    friend class UserLabelIteratorImpl;
};

}  // namespace DeviceLayer
}  // namespace chip
