// What the stack asks of the device to attest itself during commissioning: the certification
// declaration, the firmware information, the attestation certificates and a signature with the
// attestation key. The device installs its provider at start.
#pragma once

#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

namespace chip {
namespace Credentials {

class DeviceAttestationCredentialsProvider {
  public:
    DeviceAttestationCredentialsProvider() = default;
    virtual ~DeviceAttestationCredentialsProvider() = default;
    DeviceAttestationCredentialsProvider(const DeviceAttestationCredentialsProvider&) = delete;
    DeviceAttestationCredentialsProvider& operator=(const DeviceAttestationCredentialsProvider&) = delete;

    virtual CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) = 0;
    virtual CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) = 0;
    virtual CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) = 0;
    virtual CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) = 0;
    virtual CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                                    MutableByteSpan& out_signature_buffer) = 0;
};

// The installed provider (none until one is set); setting none keeps the one installed.
DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider();
void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider);

}  // namespace Credentials
}  // namespace chip
