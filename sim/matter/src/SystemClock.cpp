// The stack's clock pointer, at the platform's clock from the start.
#include <system/SystemClock.h>

namespace chip {
namespace System {
namespace Clock {
namespace Internal {

ClockBase* gClockBase = &gClockImpl;

}  // namespace Internal
}  // namespace Clock
}  // namespace System
}  // namespace chip
