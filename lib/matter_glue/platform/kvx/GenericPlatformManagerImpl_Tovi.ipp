// The platform manager on the core runtime; included by PlatformManagerImpl.cpp, which instantiates it.
#pragma once

#include <platform/KVX/GenericPlatformManagerImpl_Tovi.h>

#include <lib/support/CodeUtils.h>
#include <lib/support/logging/CHIPLogging.h>
#include <platform/CHIPDeviceLayer.h>
#include <platform/KVX/SystemLayerImplTovi.h>
#include <platform/internal/GenericPlatformManagerImpl.ipp>
#include <tovi/core/check.h>
#include <tovi/core/kernel.h>

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Tovi<ImplClass>::InitChipStackLock() {
    if (mChipStackLock == nullptr) {
        mChipStackLock = tovi_mutex_alloc(ToviMutexTypeNormal);
        if (mChipStackLock == nullptr) return CHIP_ERROR_NO_MEMORY;
    }
    return CHIP_NO_ERROR;
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Tovi<ImplClass>::_InitChipStack() {
    vTaskSetTimeOutState(&mNextTimerBaseTime);
    mNextTimerDurationTicks = 0;
    mChipTimerActive = false;

    mEventLoopTask = tovi_thread_get_current();

    ReturnErrorOnFailure(InitChipStackLock());
    if (mChipEventQueue != nullptr) {
        tovi_message_queue_reset(mChipEventQueue);
    } else {
        mChipEventQueue = tovi_message_queue_alloc(kChipEventQueueLength, sizeof(ChipDeviceEvent));
        if (mChipEventQueue == nullptr) return CHIP_ERROR_NO_MEMORY;
    }
    mShouldRunEventLoop.store(false);

    return GenericPlatformManagerImpl<ImplClass>::_InitChipStack();
}

template <class ImplClass>
void GenericPlatformManagerImpl_Tovi<ImplClass>::_LockChipStack() {
    tovi_check(tovi_mutex_acquire(mChipStackLock, ToviWaitForever) == ToviStatusOk);
}

template <class ImplClass>
void GenericPlatformManagerImpl_Tovi<ImplClass>::_UnlockChipStack() {
    tovi_check(tovi_mutex_release(mChipStackLock) == ToviStatusOk);
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Tovi<ImplClass>::_PostEvent(const ChipDeviceEvent* event) {
    if (mChipEventQueue == nullptr) return CHIP_ERROR_INTERNAL;
    const ToviStatus status = tovi_message_queue_put(mChipEventQueue, event, 1);
    if (status == ToviStatusOk) return CHIP_NO_ERROR;
    ChipLogError(DeviceLayer, "Failed to post event to CHIP Platform event queue");
    return ChipError(ChipError::Range::kOS, static_cast<uint32_t>(status) & ChipError::kValueMask);
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Tovi<ImplClass>::_PostBackgroundEvent(const ChipDeviceEvent* event) {
    return _PostEvent(event);
}

template <class ImplClass>
void GenericPlatformManagerImpl_Tovi<ImplClass>::_RunEventLoop() {
    _LockChipStack();

    bool expected = false;
    if (!mShouldRunEventLoop.compare_exchange_strong(expected, true)) {
        ChipLogError(DeviceLayer, "Error trying to run the event loop while it is already running");
        _UnlockChipStack();
        return;
    }

    while (mShouldRunEventLoop.load()) {
        ToviWait wait = ToviWaitForever;
        if (mChipTimerActive) {
            TickType_t remaining = mNextTimerDurationTicks;
            const bool expired = xTaskCheckForTimeOut(&mNextTimerBaseTime, &remaining) == pdTRUE;
            mNextTimerDurationTicks = remaining;
            if (expired) {
                mChipTimerActive = false;
                CHIP_ERROR err = static_cast<System::LayerImpl&>(SystemLayer()).HandlePlatformTimer();
                if (err != CHIP_NO_ERROR) {
                    ChipLogError(DeviceLayer, "Error handling CHIP timers: %lx", (unsigned long)err.AsInteger());
                }
                wait = 0;
            } else {
                wait = remaining;
            }
        }

        ChipDeviceEvent event;
        _UnlockChipStack();
        ToviStatus status = tovi_message_queue_get(mChipEventQueue, &event, wait);
        _LockChipStack();
        while (status == ToviStatusOk) {
            Impl()->DispatchEvent(&event);
            status = tovi_message_queue_get(mChipEventQueue, &event, 0);
        }
    }

    _UnlockChipStack();
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Tovi<ImplClass>::_StartChipTimer(System::Clock::Timeout duration) {
    mChipTimerActive = true;
    vTaskSetTimeOutState(&mNextTimerBaseTime);
    mNextTimerDurationTicks = tovi_ms_to_ticks(duration.count());

    // The loop waits with the old timeout: another thread wakes it to compute the new one.
    if (tovi_thread_get_current() != mEventLoopTask) {
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kNoOp;
        return Impl()->PostEvent(&event);
    }
    return CHIP_NO_ERROR;
}

template <class ImplClass>
bool GenericPlatformManagerImpl_Tovi<ImplClass>::_IsChipStackLockedByCurrentThread() const {
    // Before the stack is initialised there is no lock to hold: every caller passes.
    if (mEventLoopTask == nullptr || mChipStackLock == nullptr) return true;
    return tovi_mutex_get_owner(mChipStackLock) == tovi_thread_get_current_id();
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
