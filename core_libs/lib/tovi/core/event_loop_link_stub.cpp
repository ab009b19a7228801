// Link notification while no event loop exists in the build: nothing can fill a link's slots, so a
// notification only checks its arguments. The event loop's own implementation replaces this file.
#include <tovi/core/check.h>
#include <tovi/core/event_loop_link.h>

#include <stddef.h>

void tovi_event_loop_link_notify(ToviEventLoopLink* link, ToviEventLoopEvent event) {
    tovi_assert(link != NULL);
    if (!(event & (ToviEventLoopEventIn | ToviEventLoopEventOut))) tovi_crash(TOVI_CRASH_KIND_FATAL);
}
