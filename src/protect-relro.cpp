// Makes the program's RELRO segment read-only before main runs.
//
// The linker gathers the data that is written only while the program is
// relocated (the GOT, .init_array, .data.rel.ro) into PT_GNU_RELRO, and a
// dynamic loader, or glibc's static start-up, makes it read-only once the
// relocations are done.  musl's static-pie start-up (up to 1.2.3 at least)
// relocates the program itself and leaves the segment writable, so that
// the marker would promise a protection the process lacks.  This file is
// linked only into builds whose C library leaves it so; it is no part of
// what bitdemo prints.
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

// The linker's name for the program's own ELF header, which the first
// loaded segment maps: the way to the program headers with no walk of the
// auxiliary vector or the loaded objects.
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace
{
// A process that cannot get the protection it was built with stops, as
// glibc's loader stops it, before main has run.
//
// The segment is protected from the page its start lies in up to the page
// its end lies in, that last page excluded: the linker pads the segment to
// end on a page boundary, and a page it only partly fills may hold data
// that is written later.
__attribute__((constructor)) void protect_relro()
{
    const auto header = reinterpret_cast<uintptr_t>(&__ehdr_start);
    // The program headers are an array the ELF header points to.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto *segments = reinterpret_cast<const ElfW(Phdr) *>(header + __ehdr_start.e_phoff);
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Where the program was loaded, less where it was linked: the segment
    // that starts at the file's first byte holds the ELF header.
    uintptr_t bias = header;
    for (ElfW(Half) i = 0; i < __ehdr_start.e_phnum; ++i) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        const ElfW(Phdr) &segment = segments[i];
        if (segment.p_type == PT_LOAD && segment.p_offset == 0) {
            bias = header - segment.p_vaddr;
        }
    }
    for (ElfW(Half) i = 0; i < __ehdr_start.e_phnum; ++i) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        const ElfW(Phdr) &segment = segments[i];
        if (segment.p_type != PT_GNU_RELRO) {
            continue;
        }
        const uintptr_t start = (bias + segment.p_vaddr) & ~(page - 1);
        const uintptr_t end = (bias + segment.p_vaddr + segment.p_memsz) & ~(page - 1);
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        if (end > start && mprotect(reinterpret_cast<void *>(start), end - start, PROT_READ) != 0) {
            static_cast<void>(fprintf(stderr,
                                      "bitdemo: cannot make the relocated data read-only: %s\n",
                                      strerror(errno)));
            _exit(127);
        }
    }
}
} // namespace
