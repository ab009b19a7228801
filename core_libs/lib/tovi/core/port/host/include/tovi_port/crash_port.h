// Crash entry of the host platform: a plain call. There are no Cortex-M registers to keep, so the
// report shows placeholders in their place.
#pragma once

#define TOVI_CRASH_PORT_ENTER(kind) __tovi_crash_implementation(kind)
