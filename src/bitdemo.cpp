// bitdemo: print the bitwise AND, OR, XOR and complement of two fixed
// 16-bit operands, one line each, in lower-case hexadecimal.

// The C headers, not <cstdio> and its kin: the released Linux program is
// built against musl, and libstdc++'s wrappers are made for glibc's headers.
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The operands are promoted to int, and "%x" reads an unsigned int: both
// must be 32 bits wide for the lines to read as they do.
static_assert(INT_MAX == INT32_MAX, "int must be 32 bits wide");
static_assert(UINT_MAX == UINT32_MAX, "unsigned int must be 32 bits wide");

int main()
{
    const int16_t first = 0x1F05;
    const int16_t second = 0x31A1;

    // Each operand is promoted to a 32-bit int before the operator applies,
    // so the complement flips all 32 bits of that int: ffffe0fa, not the
    // e0fa of a 16-bit complement.  The casts hand "%x" the unsigned int it
    // reads.  A failed call's errno is taken as it returns, before any
    // later call, failing or not, may change it.
    int reason = 0;
    if (printf("%x & %x = %x \n", static_cast<unsigned int>(first),
               static_cast<unsigned int>(second), static_cast<unsigned int>(first & second)) < 0) {
        reason = errno;
    }
    if (printf("%x | %x = %x \n", static_cast<unsigned int>(first),
               static_cast<unsigned int>(second), static_cast<unsigned int>(first | second)) < 0) {
        reason = errno;
    }
    if (printf("%x ^ %x = %x \n", static_cast<unsigned int>(first),
               static_cast<unsigned int>(second), static_cast<unsigned int>(first ^ second)) < 0) {
        reason = errno;
    }
    if (printf("~%x  = %x \n", static_cast<unsigned int>(first),
               static_cast<unsigned int>(~first)) < 0) {
        reason = errno;
    }

    // A full disk, a closed descriptor or a file system that reports a
    // failed write only when the file is closed must not pass for success.
    // Closing pushes out what is still buffered and reports what only
    // close sees.
    const bool write_failed = ferror(stdout) != 0;
    // stdout belongs to the C library: there is no owner here to mark.
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory)
    const bool close_failed = fclose(stdout) != 0;
    if (close_failed && reason == 0) {
        reason = errno;
    }
    if (write_failed || close_failed) {
        // Should standard error fail too, the exit status still tells.
        static_cast<void>(fprintf(stderr, "bitdemo: write error%s%s\n", reason != 0 ? ": " : "",
                                  reason != 0 ? strerror(reason) : ""));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
