/* Built with the test programs' own toolchain: ctest runs it first to learn whether this machine can
 * execute them at all (see tests/exec32_check.cmake.in). */
int main(void) {
    return sizeof(void*) == 4 ? 0 : 1;
}
