// The firmware object's operator new and sized delete under the names the firmware link gives them
// (fw_ and the mangled name). The mangled names follow size_t: "j" on i386, "m" on x86-64.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if UINTPTR_MAX == 0xFFFFFFFFu
#define FW_SIZE_T_MANGLING "j"
#else
#define FW_SIZE_T_MANGLING "m"
#endif

extern "C" void* fw_operator_new(size_t size) __asm__("fw__Znw" FW_SIZE_T_MANGLING);
extern "C" void fw_operator_delete_sized(void* pointer, size_t size) __asm__("fw__ZdlPv" FW_SIZE_T_MANGLING);
