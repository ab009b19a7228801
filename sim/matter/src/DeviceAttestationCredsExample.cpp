// The installed attestation provider and the example one, which holds no credentials.
#include <credentials/examples/DeviceAttestationCredsExample.h>

#include "StandInTrace.h"

namespace chip {
namespace Credentials {

namespace {

// Keeps one process-wide pointer to the attestation provider and supplies an example provider that
// has no credentials to give. The pointer starts null, and the example is not installed by itself:
// start-up code has to pass GetExampleDACProvider() to the setter before the getter returns
// anything usable.
DeviceAttestationCredentialsProvider* sProvider;

class ExampleDACProvider : public DeviceAttestationCredentialsProvider {
  public:
    CHIP_ERROR GetCertificationDeclaration(MutableByteSpan&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) override {
        // Having no firmware information is reported as success with an empty span, unlike the
        // missing certificates and key, which are errors.
        out_firmware_info_buffer.reduce_size(0);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan&) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan&) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan&, MutableByteSpan&) override {
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
};

ExampleDACProvider sExampleDACProvider;

}  // namespace

DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider() {
    return sProvider;
}

void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider) {
    (void)StandIn::Enter("SetDeviceAttestationCredentialsProvider");
    // Null is ignored, so a provider can be replaced but not removed. Only the pointer is kept, so
    // the object must outlive its use.
    if (provider == nullptr) return;
    sProvider = provider;
}

namespace Examples {

DeviceAttestationCredentialsProvider* GetExampleDACProvider() {
    return &sExampleDACProvider;
}

}  // namespace Examples
}  // namespace Credentials
}  // namespace chip
