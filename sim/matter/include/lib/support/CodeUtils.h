// The stack's early-return helpers.
#pragma once

#include <stddef.h>

#include <lib/core/CHIPError.h>

// Leaves a function early when a step fails, either by returning or by jumping to a shared cleanup
// label. Each macro body sits in do/while (false), so a use with its semicolon is one statement
// even in an unbraced if/else. Here the expression runs once, and its result is kept in __err to
// be both tested and returned.
#define ReturnErrorOnFailure(expr)                  \
    do {                                            \
        ::chip::ChipError __err = (expr);           \
        if (!::chip::ChipError::IsSuccess(__err)) { \
            return __err;                           \
        }                                           \
    } while (false)

#define VerifyOrReturnError(expr, code) \
    do {                                \
        if (!(expr)) {                  \
            return (code);              \
        }                               \
    } while (false)

#define VerifyOrReturnValue(expr, value) \
    do {                                 \
        if (!(expr)) {                   \
            return (value);              \
        }                                \
    } while (false)

#define VerifyOrReturn(expr) \
    do {                     \
        if (!(expr)) {       \
            return;          \
        }                    \
    } while (false)

// The function needs an exit label, and the jump must not skip a variable's initialisation. The
// action runs first, typically to set the error that the cleanup code returns.
#define VerifyOrExit(expr, action) \
    do {                           \
        if (!(expr)) {             \
            action;                \
            goto exit;             \
        }                          \
    } while (false)

// Stores nothing, so pass a variable that the code after exit can still read.
#define SuccessOrExit(error)                                 \
    do {                                                     \
        if (!::chip::ChipError::IsSuccess(error)) goto exit; \
    } while (false)

#define ExitNow(...) \
    do {             \
        __VA_ARGS__; \
        goto exit;   \
    } while (false)

namespace chip {
// Binds to a real array only; a pointer fails to compile instead of giving a wrong count.
template <class T, size_t N>
constexpr size_t ArraySize(T (&)[N]) {
    return N;
}
}  // namespace chip
