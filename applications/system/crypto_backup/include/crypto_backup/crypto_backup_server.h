// The key-backup server on the intercom channel 6: the main controller backs up, restores and erases
// the whole key area of the network processor's common flash (0x0000-0x4FFF, both key-store
// partitions), raw, 512 bytes at a time, without reading the key records.
//
// Requests are served one at a time, in the order they arrive, by one long-lived thread
// "CryptoBackup"; the link's receiver only queues them, so it never sends and never blocks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CryptoBackupCmdRead = 0,          // request: the whole key area; also every data reply
    CryptoBackupCmdWrite = 1,         // request: data_size bytes of data at address
    CryptoBackupCmdNwpInit = 2,       // request: take the server's hold on the processor
    CryptoBackupCmdNwpDeinit = 3,     // request: release it
    CryptoBackupCmdUserDataWipe = 4,  // request: erase the key area
    CryptoBackupCmdAsk = 5,           // reply: acknowledged
    CryptoBackupCmdNack = 6,          // reply: refused or failed
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = (int)0xFFFFFFFF,  // reply: unknown request
} CryptoBackupCmd;

#define CRYPTO_BACKUP_DATA_SIZE 512u
#define CRYPTO_BACKUP_HEADER_SIZE 12u

// Requests and replies alike, little-endian.
typedef struct {
    uint32_t cmd;        // CryptoBackupCmd
    uint32_t address;    // flash address of a Write; 0 in every reply
    uint32_t data_size;  // valid bytes of data
    uint8_t data[CRYPTO_BACKUP_DATA_SIZE];
} CryptoBackupEvent;

// Start-up hook: attaches the server to the link. Always 0.
int32_t crypto_backup_server_init(void* arg);

// The link's receiver of channel 6.
void crypto_backup_server_rx_callback(const void* data, size_t size, void* context);

#ifdef __cplusplus
}
#endif
