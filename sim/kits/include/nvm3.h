// The NVM3 object store: small objects under 20-bit keys in a flash area, each a data object (up to
// the instance's maximum object size) or a 32-bit counter. Every operation runs between the
// firmware's lock hooks nvm3_lockBegin and nvm3_lockEnd. Target-neutral.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t Ecode_t;
typedef uint32_t nvm3_ObjectKey_t;
typedef const void* nvm3_HalPtr_t;

#define ECODE_NVM3_OK ((Ecode_t)0x00)
#define ECODE_NVM3_ERR_ALIGNMENT_INVALID ((Ecode_t)0x01)
#define ECODE_NVM3_ERR_SIZE_TOO_SMALL ((Ecode_t)0x02)
#define ECODE_NVM3_ERR_NO_VALID_PAGES ((Ecode_t)0x03)
#define ECODE_NVM3_ERR_PAGE_SIZE_NOT_SUPPORTED ((Ecode_t)0x04)
#define ECODE_NVM3_ERR_OBJECT_SIZE_NOT_SUPPORTED ((Ecode_t)0x05)
#define ECODE_NVM3_ERR_STORAGE_FULL ((Ecode_t)0x06)
#define ECODE_NVM3_ERR_NOT_OPENED ((Ecode_t)0x07)
#define ECODE_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS ((Ecode_t)0x08)
#define ECODE_NVM3_ERR_PARAMETER ((Ecode_t)0x09)
#define ECODE_NVM3_ERR_KEY_INVALID ((Ecode_t)0x0A)
#define ECODE_NVM3_ERR_WRITE_DATA_SIZE ((Ecode_t)0x0E)
#define ECODE_NVM3_ERR_WRITE_FAILED ((Ecode_t)0x0F)
#define ECODE_NVM3_ERR_READ_DATA_SIZE ((Ecode_t)0x10)
#define ECODE_NVM3_ERR_READ_FAILED ((Ecode_t)0x11)
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA ((Ecode_t)0x13)
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER ((Ecode_t)0x14)
#define ECODE_NVM3_ERR_ERASE_FAILED ((Ecode_t)0x15)
#define ECODE_NVM3_ERR_KEY_NOT_FOUND ((Ecode_t)0x2D)

#define NVM3_OBJECTTYPE_DATA 0u
#define NVM3_OBJECTTYPE_COUNTER 1u

#define NVM3_KEY_MIN ((nvm3_ObjectKey_t)0x00000)
#define NVM3_KEY_MAX ((nvm3_ObjectKey_t)0xFFFFF)

#define NVM3_MAX_OBJECT_SIZE 4092u

// Where the default instance lives and how it is configured.
#define NVM3_DEFAULT_BASE_ADDRESS 0x083F5000u
#define NVM3_DEFAULT_NVM_SIZE 0xA000u
#define NVM3_DEFAULT_CACHE_SIZE 200u
#define NVM3_DEFAULT_MAX_OBJECT_SIZE NVM3_MAX_OBJECT_SIZE
#define NVM3_DEFAULT_REPACK_HEADROOM 0u

typedef struct {
    nvm3_ObjectKey_t key;
    uint32_t location;
} nvm3_CacheEntry_t;

typedef struct {
    nvm3_HalPtr_t nvmAdr;
    size_t nvmSize;
    nvm3_CacheEntry_t* cachePtr;
    size_t cacheEntryCount;
    size_t maxObjectSize;
    size_t repackHeadroom;
    const void* halHandle;
} nvm3_Init_t;

// An open instance. Opaque to callers: its state lives in the store's implementation.
typedef struct {
    nvm3_HalPtr_t nvmAdr;
    size_t nvmSize;
    size_t maxObjectSize;
    void* impl;
} nvm3_Handle_t;

extern nvm3_Handle_t* nvm3_defaultHandle;
extern const nvm3_Init_t* nvm3_defaultInitData;

// Opening an open instance again with the same record succeeds and changes nothing.
Ecode_t nvm3_open(nvm3_Handle_t* h, const nvm3_Init_t* i);
Ecode_t nvm3_close(nvm3_Handle_t* h);
Ecode_t nvm3_initDefault(void);
Ecode_t nvm3_deinitDefault(void);

// Type and length of an object; ECODE_NVM3_ERR_KEY_NOT_FOUND when absent.
Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len);
// Reads a whole data object; `len` must equal the object's length.
Ecode_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t len);
// Reads `len` bytes from `ofs` of a data object; past its end is an error.
Ecode_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs, size_t len);
// Creates or replaces a data object.
Ecode_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t len);
Ecode_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key);

Ecode_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value);
Ecode_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value);
// `newValue` may be NULL.
Ecode_t nvm3_incrementCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* newValue);

// Keys of stored (or deleted) objects from keyMin to keyMax, at most keyListSize of them; returns
// their number. A NULL list or size 0 counts them all.
size_t nvm3_enumObjects(nvm3_Handle_t* h, nvm3_ObjectKey_t* keyListPtr, size_t keyListSize,
                        nvm3_ObjectKey_t keyMin, nvm3_ObjectKey_t keyMax);
size_t nvm3_enumDeletedObjects(nvm3_Handle_t* h, nvm3_ObjectKey_t* keyListPtr, size_t keyListSize,
                               nvm3_ObjectKey_t keyMin, nvm3_ObjectKey_t keyMax);
size_t nvm3_countObjects(nvm3_Handle_t* h);

Ecode_t nvm3_eraseAll(nvm3_Handle_t* h);

// The firmware's lock hooks, around every operation of every instance.
void nvm3_lockBegin(void);
void nvm3_lockEnd(void);

#ifdef __cplusplus
}
#endif
