// bench-runner [-s NUMBER] ROUNDS PROGRAM...
// Runs each PROGRAM, with no argument, standard input and output on
// /dev/null and an environment of PATH=/usr/bin:/bin alone, once a round
// for ROUNDS rounds, after one uncounted warm-up round.  Each round takes
// the programs in an order of its own, shuffled afresh, so that no program
// always follows the same one and pays for it, and a slow spell of the
// machine falls on every program alike.  The shuffles follow from NUMBER:
// the same NUMBER gives the same orders, and without -s one is drawn.  The
// runner and its children are pinned to one CPU, the last it may use, where
// the system allows, so that no run pays for a move to a cold cache, and
// every run of the benchmark uses the same CPU.
//
// It first prints "# shuffle NUMBER cpu CPU" (CPU is "-" where it could not
// pin), then for every counted run "ROUND PROGRAM WALL_NS CPU_US FAULTS":
// the index of the round and of the program, the time from the spawn to
// the reaping, the CPU time and the page faults the kernel charged the
// child.  Any program that cannot be run or does not exit 0 ends it with
// status 1.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr long long nanoseconds_a_second = 1000000000;
constexpr long long microseconds_a_second = 1000000;
// More rounds than anyone would wait for are a mistyped number.
constexpr unsigned long long most_rounds = 1000000000;

struct Run {
    long long wall_ns;
    long long cpu_us;
    long faults;
};

[[noreturn]] void fail(const std::string &what)
{
    static_cast<void>(std::fprintf(stderr, "bench-runner: %s\n", what.c_str()));
    std::exit(1);
}

long long nanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * nanoseconds_a_second + now.tv_nsec;
}

// A run of PROGRAM, whose argument vector and environment are handed over
// as the writable strings exec takes.
Run run(const std::string &program, const posix_spawn_file_actions_t &actions)
{
    std::vector<char> name(program.begin(), program.end());
    name.push_back('\0');
    std::string path_setting = "PATH=/usr/bin:/bin";
    std::vector<char> path(path_setting.begin(), path_setting.end());
    path.push_back('\0');
    std::array<char *, 2> arguments{name.data(), nullptr};
    std::array<char *, 2> environment{path.data(), nullptr};

    const long long start = nanoseconds();
    pid_t child = 0;
    const int error = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments.data(),
                                  environment.data());
    if (error != 0) {
        fail("cannot run " + program + ": " + std::strerror(error));
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            fail("cannot wait for " + program + ": " + std::strerror(errno));
        }
    }
    const long long wall = nanoseconds() - start;
    // The C library's status macros are its own business.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access,hicpp-signed-bitwise)
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(program + " did not exit 0");
    }
    const long long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * microseconds_a_second +
                          usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    // glibc declares the counters as members of unions, for the ABI's sake.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access)
    return {wall, cpu, usage.ru_minflt + usage.ru_majflt};
}
// The last CPU this process may run on, to which it is then bound with
// all it spawns; -1 where the system does not allow it.  Always the same
// CPU, so that runs on a machine whose CPUs differ still compare; the
// last, since interrupts and housekeeping favour the first.
int pin_to_one_cpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return -1;
    }
    int cpu = -1;
    // The CPU_* macros are the C library's own.
    // NOLINTBEGIN(hicpp-signed-bitwise,cppcoreguidelines-pro-bounds-constant-array-index)
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(static_cast<std::size_t>(i), &set)) {
            cpu = i;
        }
    }
    if (cpu < 0) {
        return -1;
    }
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(cpu), &set);
    // NOLINTEND(hicpp-signed-bitwise,cppcoreguidelines-pro-bounds-constant-array-index)
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

// A number from its decimal digits alone, or false.
bool parse_number(const std::string &text, unsigned long long &number)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    try {
        number = std::stoull(text);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    // The argument vector is the one array the platform hands over.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const char *const usage = "usage: bench-runner [-s NUMBER] ROUNDS PROGRAM...  "
                              "(NUMBER: a whole number; ROUNDS: a positive integer)\n";
    unsigned long long shuffle = std::random_device{}();
    if (!arguments.empty() && arguments[0] == "-s") {
        if (arguments.size() < 2 || !parse_number(arguments[1], shuffle)) {
            static_cast<void>(std::fputs(usage, stderr));
            return 2;
        }
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    unsigned long long rounds = 0;
    if (arguments.size() < 2 || !parse_number(arguments[0], rounds) || rounds == 0 ||
        rounds > most_rounds) {
        static_cast<void>(std::fputs(usage, stderr));
        return 2;
    }
    const std::vector<std::string> programs(arguments.begin() + 1, arguments.end());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    const int cpu = pin_to_one_cpu();
    if ((cpu < 0 ? std::printf("# shuffle %llu cpu -\n", shuffle)
                 : std::printf("# shuffle %llu cpu %d\n", shuffle, cpu)) < 0) {
        fail("cannot write the figures");
    }
    // mt19937_64 gives the same numbers everywhere, and the shuffle is
    // written out (std::shuffle's steps are the library's choice), so a
    // NUMBER repeats its orders with any compiler.
    std::mt19937_64 engine(shuffle);
    std::vector<std::size_t> order(programs.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Round -1 warms the caches up, and is not counted.
    for (long long round = -1; round < static_cast<long long>(rounds); ++round) {
        for (std::size_t i = order.size() - 1; i > 0; --i) {
            std::swap(order[i], order[static_cast<std::size_t>(engine() % (i + 1))]);
        }
        for (const std::size_t index : order) {
            const Run figures = run(programs[index], actions);
            if (round >= 0 && std::printf("%lld %zu %lld %lld %ld\n", round, index, figures.wall_ns,
                                          figures.cpu_us, figures.faults) < 0) {
                fail("cannot write the figures");
            }
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    if (std::fflush(stdout) != 0) {
        fail("cannot write the figures");
    }
    return 0;
}
