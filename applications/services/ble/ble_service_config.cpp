// The four GATT services the main controller can register, indexed by BleServiceIndex.
#include <tovi/core/check.h>
#include <tovi/core/log.h>

#include "ble_service_i.h"

// The three shorthands stay defined down to the end of this file, so no later identifier here may
// be a bare R, W or N.
#define R BLE_CHAR_PROP_READ
#define W BLE_CHAR_PROP_WRITE
#define N BLE_CHAR_PROP_NOTIFY

// Both macros expand to a braced initialiser for the UUID union, so the size given beside them has
// to match the member they fill: 2 with UUID16, 16 with UUID128.
#define UUID16(x) \
    { .Char_UUID_16 = (x) }
#define UUID128(...)                     \
    {                                    \
        .Char_UUID_128 = { __VA_ARGS__ } \
    }

static const BleCharacteristicDescriptor device_info_chars[] = {
    {0, UUID16(0x2A25), 2, R, 0, 0, "Serial Number"},
    {1, UUID16(0x2A27), 2, R, 0, 0, "Hardware Revision"},
    {2, UUID16(0x2A26), 2, R, 0, 0, "Software Revision"},
};

// After the UUID come its size, the properties, the initial data size and the permissions. R | N
// gives 0x02 | 0x10 = 0x12.
static const BleCharacteristicDescriptor battery_chars[] = {
    {0, UUID16(0x2A19), 2, R | N, 1, 0, "Battery Level"},
    {1, UUID16(0x2BED), 2, R | N, 3, 0, "Battery Status"},
};

static const BleCharacteristicDescriptor uart_chars[] = {
    {0,
     UUID128(0x6E, 0x40, 0x00, 0x02, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E),
     16, R | W, 5, 0, "Uart Rx"},
    {1,
     UUID128(0x6E, 0x40, 0x00, 0x03, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E),
     16, R | N, 5, 0, "Uart Tx"},
};

// Both characteristics carry the same UUID; the main controller addresses them by index.
static const BleCharacteristicDescriptor hm10_chars[] = {
    {0,
     UUID128(0x00, 0x00, 0xFF, 0xE1, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB),
     16, R | W, 5, 0, "HM10 Rx"},
    {1,
     UUID128(0x00, 0x00, 0xFF, 0xE1, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB),
     16, R | N, 5, 0, "HM10 Tx"},
};

// The rows must stand in the order of BleServiceIndex: ble_alloc builds services[i] from row i and
// incoming frames select by that position, while a central's write is reported with the row's own
// index field. The number before the init method is the length of the characteristic array and has
// to change with it.
const BleServiceDescriptor service_config[BleServiceIndexCount] = {
    {UUID16(0x180A), 2, BleServiceIndexDeviceInfo, 3, BleServiceInitMethodRemote, device_info_chars,
     "Device Information", ble_service_device_info_init_917, NULL, NULL, NULL},
    {UUID16(0x180F), 2, BleServiceIndexBattery, 2, BleServiceInitMethodLocal, battery_chars,
     "Battery Service", ble_service_battery_init, NULL, NULL, NULL},
    {UUID128(0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E),
     16, BleServiceIndexUart, 2, BleServiceInitMethodRemote, uart_chars, "Nordic UART", ble_service_uart_init,
     NULL, NULL, NULL},
    {UUID128(0x00, 0x00, 0xFF, 0xE0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB),
     16, BleServiceIndexSilabsUart, 2, BleServiceInitMethodRemote, hm10_chars, "HM10 UART",
     ble_service_uart_init, NULL, NULL, NULL},
};

bool ble_service_device_info_init_917(BleServiceObject* service) {
    (void)service;
    TOVI_LOG_W("BleDevInfo", "device_info_init_917");
    return true;
}

bool ble_service_battery_init(BleServiceObject* service) {
    (void)service;
    return true;
}

// Both UART rows point here, so anything added has to suit either service.
bool ble_service_uart_init(BleServiceObject* service) {
    tovi_assert(service);
    return true;
}
