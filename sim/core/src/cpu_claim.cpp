// The public way to hand the simulated CPU to another host thread before the scheduler starts.
#include "sim_internal.h"

extern "C" void sim_cpu_claim_thread(void) {
    sim::set_cpu_thread(pthread_self());
}
