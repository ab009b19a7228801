// Compiled as the sources of one module are, with one include (PROBE_HEADER): it compiles only when
// the module declares the layer that holds the header.
#include PROBE_HEADER
