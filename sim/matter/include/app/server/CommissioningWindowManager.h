// The device's commissioning window: while it is open, a commissioner that knows the setup code may
// establish a PASE session. Opening reads the commissionable data provider's discriminator and
// SPAKE2+ parameters, checks them and arms a system-layer timer that closes the window again.
//
// The stand-in keeps the parameters of the open window for a PASE responder; listening for PASE and
// advertising the window over DNS-SD are the stack's and not built here. Every operation runs on the
// Matter thread with the stack lock held.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <crypto/CHIPCryptoPAL.h>
#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>
#include <system/SystemClock.h>
#include <system/SystemLayer.h>

namespace chip {

enum class CommissioningWindowAdvertisement : uint8_t {
    kAllSupported = 0,
    kDnssdOnly = 1,
};

class CommissioningWindowManager {
  public:
    static constexpr System::Clock::Seconds32 kMinCommissioningTimeout{180};
    static constexpr System::Clock::Seconds32 kMaxCommissioningTimeout{900};

    // Opens the window for `commissioningTimeout` (180 to 900 s): CHIP_ERROR_INCORRECT_STATE while
    // one is open or without a commissionable data provider; the provider's error when it cannot
    // answer; CHIP_ERROR_INVALID_ARGUMENT for a timeout out of range, a discriminator above 0xFFF, an
    // iteration count or salt length out of the SPAKE2+ bounds, or a verifier that is not 97 bytes
    // or whose L is not a point of P-256. Logs the opening with the discriminator (never the
    // passcode).
    CHIP_ERROR OpenBasicCommissioningWindow(
        System::Clock::Seconds32 commissioningTimeout = kMaxCommissioningTimeout,
        CommissioningWindowAdvertisement advertisementMode = CommissioningWindowAdvertisement::kAllSupported);
    // Closes an open window (its timer too) and logs it; nothing when none is open.
    void CloseCommissioningWindow();
    bool IsCommissioningWindowOpen() const { return mWindowOpen; }
    CommissioningWindowAdvertisement GetAdvertisementMode() const { return mAdvertisementMode; }

    // The open window's parameters, for the PASE responder (meaningless while closed).
    uint16_t GetDiscriminator() const { return mDiscriminator; }
    uint32_t GetPASEIterationCount() const { return mIterationCount; }
    ByteSpan GetPASESalt() const { return ByteSpan(mSalt, mSaltLength); }
    const Crypto::Spake2pVerifier& GetPASEVerifier() const { return mVerifier; }

  private:
    static void OnCommissioningWindowTimeout(System::Layer* layer, void* appState);

    bool mWindowOpen = false;
    CommissioningWindowAdvertisement mAdvertisementMode = CommissioningWindowAdvertisement::kAllSupported;
    uint16_t mDiscriminator = 0;
    uint32_t mIterationCount = 0;
    uint8_t mSalt[Crypto::kSpake2p_Max_PBKDF_Salt_Length] = {};
    size_t mSaltLength = 0;
    Crypto::Spake2pVerifier mVerifier;
};

}  // namespace chip
