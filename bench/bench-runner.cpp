// bench-runner ROUNDS PROGRAM...
// Runs each PROGRAM, with no argument, standard input and output on
// /dev/null and an environment of PATH=/usr/bin:/bin alone, once a round
// for ROUNDS rounds, after as many uncounted warm-up rounds as there are
// programs.  Each round takes the programs in turn, starting one further
// along than the round before, so that a slow spell of the machine, and the
// place in the round, fall on every program alike.  For every counted run
// it prints "ROUND PROGRAM WALL_NS CPU_US FAULTS": the index of the round
// and of the program, the time from the spawn to the reaping, the CPU time
// and the page faults the kernel charged the child.  Any program that
// cannot be run or does not exit 0 ends it with status 1.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace
{
constexpr long long nanoseconds_a_second = 1000000000;
constexpr long long microseconds_a_second = 1000000;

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
} // namespace

int main(int argc, char **argv)
{
    // The argument vector is the one array the platform hands over.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    const std::vector<std::string> arguments(argv, argv + argc);
    const char *const usage =
        "usage: bench-runner ROUNDS PROGRAM...  (ROUNDS: a positive integer)\n";
    if (arguments.size() < 3) {
        static_cast<void>(std::fputs(usage, stderr));
        return 2;
    }
    std::size_t end = 0;
    long rounds = 0;
    try {
        rounds = std::stol(arguments[1], &end);
    } catch (const std::exception &) {
        end = 0;
    }
    if (end != arguments[1].size() || rounds <= 0) {
        static_cast<void>(std::fputs(usage, stderr));
        return 2;
    }
    const std::vector<std::string> programs(arguments.begin() + 2, arguments.end());
    const auto count = static_cast<long>(programs.size());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    for (long round = -count; round < rounds; ++round) {
        for (long k = 0; k < count; ++k) {
            const long index = ((round % count + count) % count + k) % count;
            const Run figures = run(programs[static_cast<std::size_t>(index)], actions);
            if (round >= 0 && std::printf("%ld %ld %lld %lld %ld\n", round, index, figures.wall_ns,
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
