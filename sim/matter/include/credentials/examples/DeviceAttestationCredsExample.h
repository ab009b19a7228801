// The stack's example attestation provider. This stand-in holds no credentials: every certificate and
// the signature answer CHIP_ERROR_NOT_IMPLEMENTED, the firmware information is empty.
#pragma once

#include <credentials/DeviceAttestationCredsProvider.h>

namespace chip {
namespace Credentials {
namespace Examples {

DeviceAttestationCredentialsProvider* GetExampleDACProvider();

}  // namespace Examples
}  // namespace Credentials
}  // namespace chip
