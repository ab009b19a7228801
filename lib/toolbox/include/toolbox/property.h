// Key/value output of the device-information report: a key joined from parts and a formatted value,
// handed to a callback one pair at a time.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include <tovi/core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

// Both texts are valid only during the call.
typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    ToviString* key;    // the key being built (owned by the caller)
    ToviString* value;  // the formatted value (owned by the caller)
    PropertyValueCallback out;
    char sep;   // placed between key parts
    bool last;  // handed to the callback unchanged
    void* context;
} PropertyValueContext;

// The variable arguments are nparts key texts, then the value arguments of fmt; with fmt NULL the next
// argument is the value text itself. Calls ctx->out once.
void property_value_out(PropertyValueContext* ctx, const char* fmt, size_t nparts, ...);

#ifdef __cplusplus
}
#endif
