// The reader of numbers that commands take off their argument text one after another: each number is
// read with the toolbox's parsers (toolbox/strint.h) where the previous one stopped, in the base the
// caller gives. After the first number that does not parse the reader has failed: every further read
// gives 0 and reads nothing, so a command reads all it takes and then looks once at `failed`.
#pragma once

#ifdef __cplusplus

#include <stdint.h>

typedef struct ToviString ToviString;

struct CliNumbers {
    const char* at;  // the text not read yet
    bool failed = false;

    // NULL args: nothing to read.
    explicit CliNumbers(const ToviString* args);

    uint8_t u8(uint8_t base = 10);
    int8_t i8(uint8_t base = 10);
    uint16_t u16(uint8_t base = 10);
    uint32_t u32(uint8_t base = 10);
    int32_t i32(uint8_t base = 10);

    // True while anything but white space (space, TAB, CR, LF) is left.
    bool text_remains() const;
};

#endif
