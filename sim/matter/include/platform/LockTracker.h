// The check that the calling thread holds the Matter stack lock; a caller without it ends the program
// (the message names the file and line, then abort).
#pragma once

namespace chip {
namespace Platform {
namespace Internal {

void AssertChipStackLockedByCurrentThread(const char* file, int line);

}  // namespace Internal
}  // namespace Platform
}  // namespace chip

#define assertChipStackLockedByCurrentThread() \
    ::chip::Platform::Internal::AssertChipStackLockedByCurrentThread(__FILE__, __LINE__)
