// measure-child PROGRAM [ARG...]: runs the program with its output thrown away and prints
// one line "<wall-clock microseconds> <peak resident KB> <wait status>".
//
// The peak is the program's own. A process's peak resident size (ru_maxrss) starts as the
// peak of the process it was started from, up to the moment of exec: measured from inside
// a benchmark of a few MB, every program would read at least the benchmark's size. This
// wrapper is small and statically linked, so what it passes on is far below the programs
// it measures.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: measure-child PROGRAM [ARG...]\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[1], &actions, nullptr, argv + 1, environ) != 0) {
        std::fprintf(stderr, "measure-child: cannot start %s\n", argv[1]);
        return 127;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const long long us =
        (end.tv_sec - start.tv_sec) * 1000000LL + (end.tv_nsec - start.tv_nsec) / 1000;
    std::printf("%lld %ld %d\n", us, usage.ru_maxrss, status);
    return 0;
}
