// Link notification while no event loop exists in the build: nothing can fill a link's slots, so a
// notification finds them empty and does nothing. A filled slot can only be memory that is not a
// live primitive any more, so it is a crash rather than a silent read of garbage. The event loop's
// own implementation replaces this file.
#include <tovi/core/check.h>
#include <tovi/core/event_loop_link.h>

#include <stddef.h>

void tovi_event_loop_link_notify(ToviEventLoopLink* link, ToviEventLoopEvent event) {
    tovi_assert(link != NULL);
    if (event & ToviEventLoopEventIn) {
        tovi_assert(link->item_in == NULL);
    } else if (event & ToviEventLoopEventOut) {
        tovi_assert(link->item_out == NULL);
    } else {
        tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
}
