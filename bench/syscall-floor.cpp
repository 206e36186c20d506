// The least a process can do for bitdemo's job: one write(2) of its
// output and one exit(2), with no C library and no start-up code.  The
// start-up benchmark sets every program against it, so that the table shows
// what a C library's start-up costs.  x86-64 Linux only.  Built with
// BITDEMO_CPUID, it also executes one CPUID instruction, which a virtual
// machine's hypervisor traps: the difference is what one such trap costs.

namespace
{
// The build hands over the expected output, as the tests read it.
constexpr const char *text = BITDEMO_EXPECTED_OUTPUT;
constexpr long length = static_cast<long>(__builtin_strlen(text));
constexpr long sys_write = 1;
constexpr long sys_exit = 60;
} // namespace

extern "C" [[noreturn]] void _start()
{
#ifdef BITDEMO_CPUID
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    asm volatile("cpuid" : "+a"(eax), "=b"(ebx), "+c"(ecx), "=d"(edx));
#endif
    long written = sys_write;
    asm volatile("syscall"
                 : "+a"(written)
                 : "D"(1L), "S"(text), "d"(length)
                 : "rcx", "r11", "memory");
    const long status = written == length ? 0 : 1;
    asm volatile("syscall" : : "a"(sys_exit), "D"(status) : "rcx", "r11", "memory");
    __builtin_unreachable();
}
