// The C library's standard streams as the firmware object sees them (fw_stdin, fw_stdout, fw_stderr
// after the redirection in tools/build/fwlink.sh). On the chip the toolchain's C library owns these
// objects; the firmware only compares stream pointers against them. They are objects of their own,
// not glibc's streams, so no firmware path can hand one to glibc.
//
// Nothing else of the C library is supplied here: the firmware defines its allocator, stdio, abort
// and assert hook itself, and a redirected name it does not define stays undefined, which the
// symbol check and the final link both refuse. A fallback to glibc here would let a firmware call
// take a block from glibc's heap and free it into the firmware's.
#include <cstdio>

namespace {
FILE streams[3];
}

extern "C" {
FILE* fw_stdin = &streams[0];
FILE* fw_stdout = &streams[1];
FILE* fw_stderr = &streams[2];
}
