// Helpers for host tests of firmware code.
//
// The firmware's C library entry points are renamed fw_<name> in the firmware object; host code reaches
// them under those names, while its own malloc and printf stay glibc's.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>

#include "cmsis_core.h"  // TOVI_SIM_HALT_EXIT_STATUS, the exit status of the host platform's halt

extern "C" {
void* fw_malloc(size_t size);
void fw_free(void* pointer);
void* fw_calloc(size_t count, size_t size);
void* fw_realloc(void* pointer, size_t size);
char* fw_strdup(const char* text);
int fw_snprintf(char* buffer, size_t size, const char* format, ...);
int fw_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
}

// Expects the statement to end in the firmware's crash path with the message (a plain substring of what
// it prints, not a regular expression). The message may reach the standard output, so the child's output is
// joined to its standard error, which the death test reads.
#define EXPECT_FW_CRASH(statement, message) \
    EXPECT_EXIT(                            \
        {                                   \
            dup2(2, 1);                     \
            statement;                      \
        },                                  \
        ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), ::testing::HasSubstr(message))
