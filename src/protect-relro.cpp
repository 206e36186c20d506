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

namespace
{
// Called for each loaded object; a static program has only itself, and
// returning non-zero stops the walk there.  The segment is protected from
// the page its start lies in up to the page its end lies in, that last page
// excluded: the linker pads the segment to end on a page boundary, and a
// page it only partly fills may hold data that is written later.
int protect(dl_phdr_info *info, size_t /*size*/, void *result)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type != PT_GNU_RELRO) {
            continue;
        }
        const uintptr_t start = (info->dlpi_addr + header.p_vaddr) & ~(page - 1);
        const uintptr_t end = (info->dlpi_addr + header.p_vaddr + header.p_memsz) & ~(page - 1);
        // The address comes from the program's own headers, as mprotect wants it.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        if (end > start && mprotect(reinterpret_cast<void *>(start), end - start, PROT_READ) != 0) {
            *static_cast<int *>(result) = errno;
        }
        break;
    }
    return 1;
}

// A process that cannot get the protection it was built with stops, as
// glibc's loader stops it, before main has run.
__attribute__((constructor)) void protect_relro()
{
    int failure = 0;
    dl_iterate_phdr(protect, &failure);
    if (failure != 0) {
        static_cast<void>(fprintf(stderr, "bitdemo: cannot make the relocated data read-only: %s\n",
                                  strerror(failure)));
        _exit(127);
    }
}
} // namespace
