// What the BLE shell applications ("ble_test", "ble_per_test", "ble_usart_echo", "ble_ibeacon") share
// beside shell_app: the part of their record that notifies the nested shell, holds the network
// processor and runs a worker thread (BleAppFrame, the member `frame` of each record), their boot
// record, and the start and stop of an application whose worker advertises for as long as it runs. Their
// setting sub-commands are shell_app's setting rows.
//
// The hold is the shell applications' (ToviHalNwpUserShellApp). A processor that another user holds
// already answers 0x12 and takes the hold all the same; giving it back leaves the processor up for its
// other holders. A frame gives back only a hold that it took itself.
#pragma once

#include <atomic>
#include <stdint.h>

#include <cli/shell/cli_shell.h>
#include <shell_app/shell_app.h>
#include <sl_wifi.h>

typedef struct ToviString ToviString;
typedef struct ToviThread ToviThread;
typedef struct BleAppFrame BleAppFrame;
typedef struct BleAppAdvertiser BleAppAdvertiser;

// The worker's body, on the worker thread; the frame marks the worker ended once it returns.
typedef int32_t (*BleAppWorkerBody)(BleAppFrame* frame, void* context);

// Built empty with the record (no text, hold or worker); ble_app_frame_init gives it its shell.
struct BleAppFrame {
    CliShell* shell = nullptr;
    ToviString* msg = nullptr;      // the text of the start's and the worker's notifications
    std::atomic<bool> exit{false};  // leaving (or, for a worker, stopping): notifications give up
    bool nwp_held = false;          // ble_app_frame_hold took the hold: ble_app_frame_deinit gives it back
    ToviThread* thread = nullptr;   // the worker, from its start until its stop
    // The worker takes flags: from its start until its body returns.
    std::atomic<bool> running{false};
    BleAppWorkerBody body = nullptr;
    void* context = nullptr;
    const BleAppAdvertiser* advertiser = nullptr;  // an advertising worker's description
};

// shell_app_notify through the frame's shell, text and exit flag.
#define BLE_APP_NOTIFY(frame, ...) shell_app_notify((frame)->shell, (frame)->msg, &(frame)->exit, __VA_ARGS__)

// The boot record of the BLE applications: client mode, 2.4 GHz, the US region and the same feature
// maps, but for the coexistence mode, the TCP/IP features and the configuration features.
constexpr sl_wifi_device_configuration_t ble_app_frame_boot_configuration(uint32_t coex_mode,
                                                                          uint32_t tcp_ip_features,
                                                                          uint32_t config_features) {
    return {
        0x31,
        nullptr,
        SL_WIFI_BAND_MODE_2_4GHZ,
        SL_WIFI_REGION_US,
        {SL_WIFI_CLIENT_MODE, coex_mode, 0xB0, tcp_ip_features, 0x80000000, 0xA0480000, 0xC0000000,
         0x80000000, 0xC81E1A50, 0x802, config_features},
        {0, 0, 0},
        0,
        0,
    };
}

// An empty frame's shell and text.
void ble_app_frame_init(BleAppFrame* frame, CliShell* shell);
// Frees the text and gives back the hold ble_app_frame_hold took; the release's status, or 0 when
// there was none to give back. The worker must have been stopped.
uint32_t ble_app_frame_deinit(BleAppFrame* frame);

// A record of the application type App, zeroed and built, with its frame initialised; and its end
// (the status of ble_app_frame_deinit).
template <typename App>
App* ble_app_frame_record_alloc(CliShell* shell) {
    App* app = new App();
    ble_app_frame_init(&app->frame, shell);
    return app;
}
template <typename App>
uint32_t ble_app_frame_record_free(App* app) {
    const uint32_t status = ble_app_frame_deinit(&app->frame);
    delete app;
    return status;
}

// Reads the processor's firmware version into `version` and notifies it (as
// ble_app_frame_notify_version), or notifies `failed`, a format of the refusal's status as unsigned
// long; the read's status.
sl_status_t ble_app_frame_read_version(BleAppFrame* frame, sl_wifi_firmware_version_t* version,
                                       const char* failed);
// "Firmware version is: " and the fields of `version`.
void ble_app_frame_notify_version(BleAppFrame* frame, const sl_wifi_firmware_version_t* version);

// Takes the hold with `configuration` (kept by the caller); the kit's status. `nwp_held` is set only
// when this call took the hold, so a refusal, or a hold the user had before, is never given back.
uint32_t ble_app_frame_hold(BleAppFrame* frame, const sl_wifi_device_configuration_t* configuration);

// Starts the worker thread `name` (SHELL_APP_WORKER_STACK_SIZE) running body(frame, context), with exit
// cleared. The frame must have no worker.
void ble_app_frame_start_worker(BleAppFrame* frame, const char* name, BleAppWorkerBody body, void* context);
// Raises `flags` on the worker while it runs; a worker that has ended (or never started) takes none.
// With the scheduler locked, the worker cannot end between the look and the set.
void ble_app_frame_wake(BleAppFrame* frame, uint32_t flags);
// Sets exit, raises `stop_flags` (none when 0), waits for the worker to end and frees it. Nothing
// without a worker.
void ble_app_frame_stop_worker(BleAppFrame* frame, uint32_t stop_flags);

// An advertising worker: it holds the processor with its boot configuration for as long as it runs,
// sets the radio up and serves it until the stop, then stops advertising (another holder may keep the
// processor up: the application must not go on advertising for it) and gives its hold back. A refused
// hold is notified and ends the worker; a processor that was up already (0x12) is left to its other
// holders. So the stop always finds a worker that ends.
struct BleAppAdvertiser {
    const char* tag;  // the application's log tag
    const char* worker_name;
    const sl_wifi_device_configuration_t* configuration;
    const char* hold_failed;  // the refusal's notification: a format of the status as unsigned long
    const char* held;         // the notification once held
    // Boot to the first advertising; false when a step failed that the application cannot do without
    // (it has notified why).
    bool (*set_up)(void* context);
    // Serves the radio's events until the stop.
    void (*serve)(void* context);
    uint32_t stop_flags;  // raised on the worker by the stop
};

// Starts the worker of `advertiser` for `context`, the record whose frame this is.
void ble_app_frame_start_advertiser(BleAppFrame* frame, const BleAppAdvertiser* advertiser, void* context);
// Stops it: sets exit, raises the advertiser's stop flags and waits for the worker to end.
void ble_app_frame_stop_advertiser(BleAppFrame* frame);

// The start and the stop of an advertising application: a record of type App, which `instance` points
// at while it lives (the radio's callbacks find it there), whose worker runs `advertiser`.
template <typename App, App*& instance, const BleAppAdvertiser& advertiser>
void* ble_app_frame_advertiser_start(CliShell* shell) {
    App* app = ble_app_frame_record_alloc<App>(shell);
    instance = app;
    ble_app_frame_start_advertiser(&app->frame, &advertiser, app);
    return app;
}
template <typename App, App*& instance>
void ble_app_frame_advertiser_stop(void* record) {
    App* app = (App*)record;
    ble_app_frame_stop_advertiser(&app->frame);
    instance = nullptr;
    ble_app_frame_record_free(app);
}
// The application's descriptor: the nested shell first, with `prompt` and the banner `motd`, then the
// start above; no sub-commands.
template <typename App, App*& instance, const BleAppAdvertiser& advertiser>
constexpr ShellAppDescriptor ble_app_frame_advertiser_app(const char* prompt, CliShellMotd motd) {
    return {ShellAppOrderShellFirst,
            prompt,
            motd,
            ble_app_frame_advertiser_start<App, instance, advertiser>,
            ble_app_frame_advertiser_stop<App, instance>,
            nullptr,
            nullptr};
}
