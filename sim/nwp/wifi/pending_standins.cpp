// STAND-INS, weak, for the intercom link's calls until the link is merged: they fail loudly (a test
// supplies its own link). The real definitions win at link time; the file goes with the merge.
#include <intercom/intercom.h>

#include "sim_core.h"

extern "C" __attribute__((weak)) size_t intercom_tx(Intercom* instance, IntercomChannel channel,
                                                    const void* data, size_t data_size, uint32_t timeout) {
    sim_fatal("intercom_tx: the link is not built into this program");
}

extern "C" __attribute__((weak)) void intercom_set_rx_callback(Intercom* instance, IntercomChannel channel,
                                                               IntercomRxCallback callback, void* context) {
    sim_fatal("intercom_set_rx_callback: the link is not built into this program");
}
