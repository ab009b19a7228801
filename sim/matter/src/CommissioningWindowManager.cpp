// The commissioning window: its parameters checked at opening, its timer, its log lines.
#include <app/server/CommissioningWindowManager.h>

#include <string.h>

#include <lib/support/CodeUtils.h>
#include <lib/support/logging/CHIPLogging.h>
#include <platform/CHIPDeviceLayer.h>
#include <platform/CommissionableDataProvider.h>
#include <platform/LockTracker.h>

#include "StandInTrace.h"

namespace chip {

namespace {

// Opens and closes the commissioning window under the stack lock. Opening reads the discriminator,
// iteration count, salt and verifier from the installed provider into locals, checks them, starts
// the timer and only then fills the members, so a refused opening leaves the manager as it was.
// Closing is the same path whether a caller or the timer asks for it, and mWindowOpen decides
// which of the two operations may act.
constexpr uint16_t kMaxDiscriminator = 0xFFF;

// A verifier is w0 then L; L must be a point of the curve, or no prover can ever match it.
CHIP_ERROR CheckVerifierPoint(const Crypto::Spake2pVerifier& verifier) {
    // Any failure to load or validate the point becomes CHIP_ERROR_INVALID_ARGUMENT, so the caller
    // sees a bad parameter and not a crypto error.
    Crypto::Spake2p_P256_SHA256_HKDF_HMAC spake2p;
    alignas(4) uint8_t point[2 * Crypto::kP256_FE_Length];
    CHIP_ERROR err = spake2p.PointLoad(verifier.mL, sizeof(verifier.mL), point);
    if (err == CHIP_NO_ERROR) err = spake2p.PointIsValid(point);
    return err == CHIP_NO_ERROR ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT;
}

}  // namespace

CHIP_ERROR CommissioningWindowManager::OpenBasicCommissioningWindow(
    System::Clock::Seconds32 commissioningTimeout, CommissioningWindowAdvertisement advertisementMode) {
    assertChipStackLockedByCurrentThread();
    ReturnErrorOnFailure(StandIn::Enter("OpenBasicCommissioningWindow"));
    // An open window is neither extended nor given new parameters; it has to be closed first.
    VerifyOrReturnError(!mWindowOpen, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(
        commissioningTimeout >= kMinCommissioningTimeout && commissioningTimeout <= kMaxCommissioningTimeout,
        CHIP_ERROR_INVALID_ARGUMENT);
    // The provider is null until SetCommissionableDataProvider has been given one, so that call
    // must come before the first opening.
    DeviceLayer::CommissionableDataProvider* provider = DeviceLayer::GetCommissionableDataProvider();
    VerifyOrReturnError(provider != nullptr, CHIP_ERROR_INCORRECT_STATE);

    uint16_t discriminator = 0;
    uint32_t iterations = 0;
    uint8_t salt[Crypto::kSpake2p_Max_PBKDF_Salt_Length];
    MutableByteSpan saltSpan(salt);
    uint8_t serialized[Crypto::kSpake2p_VerifierSerialized_Length];
    MutableByteSpan serializedSpan(serialized);
    size_t serializedLength = 0;
    ReturnErrorOnFailure(provider->GetSetupDiscriminator(discriminator));
    ReturnErrorOnFailure(provider->GetSpake2pIterationCount(iterations));
    ReturnErrorOnFailure(provider->GetSpake2pSalt(saltSpan));
    ReturnErrorOnFailure(provider->GetSpake2pVerifier(serializedSpan, serializedLength));
    // The limit is the largest 12-bit value: 4095 passes and 4096 is refused.
    VerifyOrReturnError(discriminator <= kMaxDiscriminator, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(iterations >= Crypto::kSpake2p_Min_PBKDF_Iterations &&
                            iterations <= Crypto::kSpake2p_Max_PBKDF_Iterations,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // saltSpan went in with the whole buffer as its size, so the size read here is whatever the
    // provider left in it. The upper bound also keeps the copy into mSalt within the longest salt.
    VerifyOrReturnError(saltSpan.size() >= Crypto::kSpake2p_Min_PBKDF_Salt_Length &&
                            saltSpan.size() <= Crypto::kSpake2p_Max_PBKDF_Salt_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(serializedLength == Crypto::kSpake2p_VerifierSerialized_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    Crypto::Spake2pVerifier verifier;
    ReturnErrorOnFailure(verifier.Deserialize(ByteSpan(serialized, serializedLength)));
    if (CheckVerifierPoint(verifier) != CHIP_NO_ERROR) {
        ChipLogError(AppServer, "Commissioning window not opened: the verifier's L is not a point");
        return CHIP_ERROR_INVALID_ARGUMENT;
    }

    // Starting the timer is the last step that can fail. It comes before the members change, so an
    // error here returns with the window still closed. The timer keeps this pointer, so the
    // manager must outlive it or be closed first.
    ReturnErrorOnFailure(
        DeviceLayer::SystemLayer().StartTimer(commissioningTimeout, OnCommissioningWindowTimeout, this));
    mWindowOpen = true;
    mAdvertisementMode = advertisementMode;
    mDiscriminator = discriminator;
    mIterationCount = iterations;
    memcpy(mSalt, saltSpan.data(), saltSpan.size());
    mSaltLength = saltSpan.size();
    mVerifier = verifier;
    ChipLogProgress(AppServer, "Commissioning window open for %lu s, discriminator %u",
                    (unsigned long)commissioningTimeout.count(), discriminator);
    return CHIP_NO_ERROR;
}

void CommissioningWindowManager::CloseCommissioningWindow() {
    assertChipStackLockedByCurrentThread();
    if (!mWindowOpen) return;
    (void)StandIn::Enter("CloseCommissioningWindow");
    // Without the cancel, a timeout left over from this window could close one opened later.
    DeviceLayer::SystemLayer().CancelTimer(OnCommissioningWindowTimeout, this);
    mWindowOpen = false;
    // Only the verifier is wiped; the salt, discriminator and iteration count stay in their
    // members until the next opening overwrites them.
    Crypto::ClearSecretData(reinterpret_cast<uint8_t*>(&mVerifier), sizeof(mVerifier));
    ChipLogProgress(AppServer, "Commissioning window closed");
}

// appState is the pointer handed to StartTimer. Closing asserts the stack lock, so the timer has
// to fire with that lock held.
void CommissioningWindowManager::OnCommissioningWindowTimeout(System::Layer*, void* appState) {
    static_cast<CommissioningWindowManager*>(appState)->CloseCommissioningWindow();
}

}  // namespace chip
