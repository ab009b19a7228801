// What the stack asks to open a commissioning window: the discriminator and the SPAKE2+ parameters of
// the setup code. The platform installs its provider at start.
#pragma once

#include <stdint.h>

#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

namespace chip {
namespace DeviceLayer {

class CommissionableDataProvider {
  public:
    CommissionableDataProvider() = default;
    virtual ~CommissionableDataProvider() = default;
    virtual CHIP_ERROR GetSetupDiscriminator(uint16_t& setupDiscriminator) = 0;
    virtual CHIP_ERROR SetSetupDiscriminator(uint16_t setupDiscriminator) = 0;
    virtual CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterationCount) = 0;
    virtual CHIP_ERROR GetSpake2pSalt(MutableByteSpan& saltBuf) = 0;
    virtual CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) = 0;
    virtual CHIP_ERROR GetSetupPasscode(uint32_t& setupPasscode) = 0;
    virtual CHIP_ERROR SetSetupPasscode(uint32_t setupPasscode) = 0;
};

CommissionableDataProvider* GetCommissionableDataProvider();
void SetCommissionableDataProvider(CommissionableDataProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
