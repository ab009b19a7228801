// The object store before its simulation: every operation fails with the kits' "not simulated" status.
#include <nvm3.h>
#include <sl_status.h>

extern "C" {

// Stands in for the object store with functions that keep no state and touch none of their
// arguments: operations with a status return one fixed error, and those that return a number
// return 0. It defines the same external names as nvm3_store.cpp, so a program can link only one
// of the two.
static nvm3_Handle_t default_handle;
// Filled by position, so the values must follow the field order of nvm3_Init_t.
static const nvm3_Init_t default_init = {(nvm3_HalPtr_t)NVM3_DEFAULT_BASE_ADDRESS,
                                         NVM3_DEFAULT_NVM_SIZE,
                                         nullptr,
                                         NVM3_DEFAULT_CACHE_SIZE,
                                         NVM3_DEFAULT_MAX_OBJECT_SIZE,
                                         NVM3_DEFAULT_REPACK_HEADROOM,
                                         nullptr};
// Both pointers are valid even here, so code that passes them on does not meet a null.
nvm3_Handle_t* nvm3_defaultHandle = &default_handle;
const nvm3_Init_t* nvm3_defaultInitData = &default_init;

static constexpr Ecode_t kNotSimulated = SL_STATUS_NOT_SIMULATED;

Ecode_t nvm3_open(nvm3_Handle_t*, const nvm3_Init_t*) {
    return kNotSimulated;
}
Ecode_t nvm3_close(nvm3_Handle_t*) {
    return kNotSimulated;
}
Ecode_t nvm3_initDefault(void) {
    return kNotSimulated;
}
Ecode_t nvm3_deinitDefault(void) {
    return kNotSimulated;
}
// The outputs are not written; callers must look at the status before using them.
Ecode_t nvm3_getObjectInfo(nvm3_Handle_t*, nvm3_ObjectKey_t, uint32_t*, size_t*) {
    return kNotSimulated;
}
Ecode_t nvm3_readData(nvm3_Handle_t*, nvm3_ObjectKey_t, void*, size_t) {
    return kNotSimulated;
}
Ecode_t nvm3_readPartialData(nvm3_Handle_t*, nvm3_ObjectKey_t, void*, size_t, size_t) {
    return kNotSimulated;
}
Ecode_t nvm3_writeData(nvm3_Handle_t*, nvm3_ObjectKey_t, const void*, size_t) {
    return kNotSimulated;
}
Ecode_t nvm3_deleteObject(nvm3_Handle_t*, nvm3_ObjectKey_t) {
    return kNotSimulated;
}
Ecode_t nvm3_readCounter(nvm3_Handle_t*, nvm3_ObjectKey_t, uint32_t*) {
    return kNotSimulated;
}
Ecode_t nvm3_writeCounter(nvm3_Handle_t*, nvm3_ObjectKey_t, uint32_t) {
    return kNotSimulated;
}
Ecode_t nvm3_incrementCounter(nvm3_Handle_t*, nvm3_ObjectKey_t, uint32_t*) {
    return kNotSimulated;
}
// There is no status to return, so the result looks like an empty store and the key list stays
// unwritten.
size_t nvm3_enumObjects(nvm3_Handle_t*, nvm3_ObjectKey_t*, size_t, nvm3_ObjectKey_t, nvm3_ObjectKey_t) {
    return 0;
}
size_t nvm3_enumDeletedObjects(nvm3_Handle_t*, nvm3_ObjectKey_t*, size_t, nvm3_ObjectKey_t,
                               nvm3_ObjectKey_t) {
    return 0;
}
size_t nvm3_countObjects(nvm3_Handle_t*) {
    return 0;
}
Ecode_t nvm3_eraseAll(nvm3_Handle_t*) {
    return kNotSimulated;
}

}  // extern "C"
