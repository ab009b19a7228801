// The build's identity: one constant record filled in when the firmware is built, and its getters.
// Every getter takes a record; NULL means the running build.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VERSION_MAGIC 0xBE40
#define VERSION_MAJOR 1
#define VERSION_MINOR 1

typedef struct {
    uint16_t magic;               // VERSION_MAGIC
    uint8_t major;                // record format
    uint8_t minor;                // record format
    const char* git_hash;         // short commit hash of the source
    const char* git_branch;       // branch or tag of the source
    const char* build_date;       // year-month-day
    const char* version;          // release version
    uint8_t target;               // hardware target number
    bool build_is_dirty;          // the tree had uncommitted changes
    const char* firmware_origin;  // who built the firmware
    const char* git_origin;       // the source repository's location
} Version;

const Version* version_get(void);

const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);
const char* version_get_firmware_origin(const Version* v);
const char* version_get_git_origin(const Version* v);

#ifdef __cplusplus
}
#endif
