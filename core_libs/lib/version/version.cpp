// The version record. Its values come from version_build.h, which the build writes from the source
// tree each time it builds (see gen_version.cmake).
#include <version/version.h>

#include "version_build.h"

namespace {

// Filled by position, so the values must stay in the order of the fields in Version; two swapped
// strings would still compile.
const Version kVersion = {
    VERSION_MAGIC,         VERSION_MAJOR,
    VERSION_MINOR,         TOVI_BUILD_GIT_HASH,
    TOVI_BUILD_GIT_BRANCH, TOVI_BUILD_DATE,
    TOVI_BUILD_VERSION,    TOVI_BUILD_TARGET,
    TOVI_BUILD_DIRTY,      TOVI_BUILD_FIRMWARE_ORIGIN,
    TOVI_BUILD_GIT_ORIGIN,
};

}  // namespace

extern "C" {

// The record is a constant with static storage: the pointer stays valid for the whole run and must
// not be freed.
const Version* version_get(void) {
    return &kVersion;
}

// For NULL this getter, like the ones below, returns the same build macro that fills kVersion. A
// field given another source must change in both places, or NULL and version_get() would give
// different answers.
const char* version_get_githash(const Version* v) {
    return v != nullptr ? v->git_hash : TOVI_BUILD_GIT_HASH;
}

const char* version_get_gitbranch(const Version* v) {
    return v != nullptr ? v->git_branch : TOVI_BUILD_GIT_BRANCH;
}

const char* version_get_builddate(const Version* v) {
    return v != nullptr ? v->build_date : TOVI_BUILD_DATE;
}

const char* version_get_version(const Version* v) {
    return v != nullptr ? v->version : TOVI_BUILD_VERSION;
}

uint8_t version_get_target(const Version* v) {
    return v != nullptr ? v->target : TOVI_BUILD_TARGET;
}

bool version_get_dirty_flag(const Version* v) {
    return v != nullptr ? v->build_is_dirty : TOVI_BUILD_DIRTY;
}

const char* version_get_firmware_origin(const Version* v) {
    return v != nullptr ? v->firmware_origin : TOVI_BUILD_FIRMWARE_ORIGIN;
}

const char* version_get_git_origin(const Version* v) {
    return v != nullptr ? v->git_origin : TOVI_BUILD_GIT_ORIGIN;
}

}  // extern "C"
