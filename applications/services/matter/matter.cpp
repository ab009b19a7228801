// The Matter service: the wait for Wi-Fi, the start of the stack and server, then the event loop.
#include <credentials/DeviceAttestationCredsProvider.h>
#include <credentials/examples/DeviceAttestationCredsExample.h>
#include <lib/support/CHIPMem.h>
#include <lib/support/CodeUtils.h>
#include <network/network.h>
#include <platform/CHIPDeviceLayer.h>
#include <platform/KVX/KvxProviders.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/pubsub.h>
#include <tovi/core/record.h>
#include <tovi/core/semaphore.h>
#include <tovi/core/thread.h>
#include <wifi/wifi.h>

#include "matter_i.h"

#define TAG "MatterSrv"

namespace {

// Blocks until Wi-Fi is up, then lets the network settle. The semaphore, the subscription and the
// records stay for the rest of the run; later transitions release the semaphore again, which nobody
// takes any more and which never counts past 1.
void matter_wait_for_network() {
    TOVI_LOG_I(TAG, "Waiting for network...");
    network_init_current_thread(static_cast<Network*>(tovi_record_open("network")));

    auto* wifi = static_cast<ToviPubSub*>(tovi_record_open("wifi"));
    ToviSemaphore* up = tovi_semaphore_alloc(1, 0);
    tovi_pubsub_subscribe(
        wifi,
        [](const void* message, void* context) {
            if (*static_cast<const uint8_t*>(message) == WifiStateUp) {
                (void)tovi_semaphore_release(static_cast<ToviSemaphore*>(context));
            }
        },
        up);
    // Wi-Fi may have come up before the subscription: its state now counts as well.
    if (wifi_get_state() == WifiStateUp) (void)tovi_semaphore_release(up);

    tovi_semaphore_acquire(up, ToviWaitForever);
    tovi_delay_ms(MATTER_NETWORK_SETTLE_MS);
}

}  // namespace

CHIP_ERROR MatterSrv::init() {
    using namespace chip;
    using namespace chip::DeviceLayer;

    matter_wait_for_network();
    ReturnErrorOnFailure(Platform::MemoryInit(nullptr, 0));
    ReturnErrorOnFailure(PlatformMgr().InitChipStack());

    PlatformMgr().LockChipStack();
    SetDeviceInfoProvider(KVX::GetDeviceInfoProvider());
    SetDeviceInstanceInfoProvider(KVX::GetDeviceInstanceInfoProvider());
    SetCommissionableDataProvider(KVX::GetCommissionableDataProvider());
    Credentials::SetDeviceAttestationCredentialsProvider(Credentials::Examples::GetExampleDACProvider());

    CHIP_ERROR err = m_server_init_params.InitializeStaticResourcesBeforeServerInit();
    if (err == CHIP_NO_ERROR) err = Server::GetInstance().Init(m_server_init_params);
    if (err == CHIP_NO_ERROR) {
        GetDeviceInfoProvider()->SetStorageDelegate(&Server::GetInstance().GetPersistentStorage());
        // On the Matter thread once its loop runs. A device that belongs to a fabric already is
        // commissioned further through its administrators, not through a window opened at every start.
        err = PlatformMgr().ScheduleWork([](intptr_t) {
            Server& server = Server::GetInstance();
            if (server.GetFabricTable().FabricCount() != 0) return;
            const CHIP_ERROR opened = server.GetCommissioningWindowManager().OpenBasicCommissioningWindow(
                System::Clock::Seconds32(MATTER_COMMISSIONING_WINDOW_SECONDS),
                CommissioningWindowAdvertisement::kAllSupported);
            if (opened != CHIP_NO_ERROR) {
                TOVI_LOG_E(TAG, "Failed to open the commissioning window: 0x%lx",
                           (unsigned long)opened.AsInteger());
            }
        });
    }
    PlatformMgr().UnlockChipStack();
    return err;
}

int32_t matter_srv(void* arg) {
    MatterSrv* instance = new MatterSrv();
    const CHIP_ERROR err = instance->init();
    if (err == CHIP_NO_ERROR) {
        chip::DeviceLayer::PlatformMgr().RunEventLoop();
    } else {
        TOVI_LOG_E(TAG, "Failed to start: 0x%lx", (unsigned long)err.AsInteger());
        tovi_thread_suspend(tovi_thread_get_current_id());
    }
    return 0;
}
