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
// auxiliary vector or the loaded objects.  Not const: the pages it leads to
// are handed to mprotect.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's name
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): its pages go to mprotect
extern "C" ElfW(Ehdr) __ehdr_start;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace
{
// The exit status of a process that cannot be given the protection it was
// built with, as of a command that cannot be run.
constexpr int cannot_protect = 127;

// A process that cannot get the protection it was built with stops, as
// glibc's loader stops it, before main has run.
//
// The segment is protected from the page its start lies in up to the page
// its end lies in, that last page excluded: the linker pads the segment to
// end on a page boundary, and a page it only partly fills may hold data
// that is written later.  Every address is reckoned from the ELF header,
// which starts a page: the segment that maps the file's first byte holds
// it.
__attribute__((constructor)) void protect_relro()
{
    auto *const image = static_cast<unsigned char *>(static_cast<void *>(&__ehdr_start));
    // The program headers are an array the ELF header points to.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    const void *headers = image + __ehdr_start.e_phoff;
    const auto *segments = static_cast<const ElfW(Phdr) *>(headers);
    const auto page = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
    ElfW(Addr) linked_at = 0;
    for (ElfW(Half) i = 0; i < __ehdr_start.e_phnum; ++i) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        const ElfW(Phdr) &segment = segments[i];
        if (segment.p_type == PT_LOAD && segment.p_offset == 0) {
            linked_at = segment.p_vaddr;
        }
    }
    for (ElfW(Half) i = 0; i < __ehdr_start.e_phnum; ++i) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        const ElfW(Phdr) &segment = segments[i];
        if (segment.p_type != PT_GNU_RELRO) {
            continue;
        }
        const ElfW(Addr) start = (segment.p_vaddr - linked_at) & ~(page - 1);
        const ElfW(Addr) end = (segment.p_vaddr + segment.p_memsz - linked_at) & ~(page - 1);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        if (end > start && mprotect(image + start, end - start, PROT_READ) != 0) {
            static_cast<void>(fprintf(stderr,
                                      "bitdemo: cannot make the relocated data read-only: %s\n",
                                      strerror(errno)));
            _exit(cannot_protect);
        }
    }
}
} // namespace
