// Key/value output: the key and the value are built in the caller's strings, so one report reuses two
// buffers for all its pairs.
#include <toolbox/property.h>

#include <stdarg.h>

#include <tovi/core/check.h>

extern "C" void property_value_out(PropertyValueContext* ctx, const char* fmt, size_t nparts, ...) {
    tovi_check(ctx != nullptr);
    tovi_check(ctx->key != nullptr && ctx->out != nullptr && (fmt == nullptr || ctx->value != nullptr));
    va_list args;
    va_start(args, nparts);
    tovi_string_left(ctx->key, 0);  // emptied, its buffer kept for the next pair
    for (size_t i = 0; i < nparts; i++) {
        if (i > 0) tovi_string_push_back(ctx->key, ctx->sep);
        tovi_string_cat_str(ctx->key, va_arg(args, const char*));
    }
    const char* value;
    if (fmt != nullptr) {
        tovi_string_vprintf(ctx->value, fmt, args);
        value = tovi_string_get_cstr(ctx->value);
    } else {
        value = va_arg(args, const char*);
    }
    va_end(args);
    ctx->out(tovi_string_get_cstr(ctx->key), value, ctx->last, ctx->context);
}
