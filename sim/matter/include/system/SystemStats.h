// Counters of the system layer's resources in use and their high watermarks.
#pragma once

#include <stdint.h>

namespace chip {
namespace System {
namespace Stats {

enum {
    kSystemLayer_NumTimers,
    kNumEntries,
};

using count_t = int32_t;

count_t* GetResourcesInUse();
count_t* GetHighWatermarks();

inline void Increment(int entry) {
    count_t now = ++GetResourcesInUse()[entry];
    if (now > GetHighWatermarks()[entry]) GetHighWatermarks()[entry] = now;
}
inline void Decrement(int entry) {
    --GetResourcesInUse()[entry];
}

}  // namespace Stats
}  // namespace System
}  // namespace chip

#define SYSTEM_STATS_INCREMENT(entry) ::chip::System::Stats::Increment(entry)
#define SYSTEM_STATS_DECREMENT(entry) ::chip::System::Stats::Decrement(entry)
