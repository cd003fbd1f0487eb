// Process start-up, whole commands timed in alternating rounds: each round runs every command
// once, in turn, so that the machine's changing load falls on all of them alike.
//
//   bench_process_start ROUNDS LABEL -- COMMAND... [-- LABEL -- COMMAND...]...
//
// Every command runs with its standard output and error on /dev/null. For each it prints the
// median, the 10th and 90th percentiles and the mean of the wall time from the spawn to the end
// of the wait, the median CPU time (user + system, from wait4), and the median against the first
// command's. A command that fails stops the benchmark.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string label;
    std::vector<std::string> argv;
    std::vector<double> wall, cpu;  // ms
};

double now() {
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

bool runOnce(Command& c) {
    std::vector<char*> args;
    for (std::string& a : c.argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const double start = now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        std::fprintf(stderr, "%s: cannot run %s: %s\n", c.label.c_str(), args[0], std::strerror(spawned));
        return false;
    }
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    const double end = now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: %s failed (status %d)\n", c.label.c_str(), args[0], status);
        return false;
    }
    c.wall.push_back(end - start);
    c.cpu.push_back((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
    return true;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const std::size_t low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(v.size() - 1, low + 1);
    return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s ROUNDS LABEL -- COMMAND... [-- LABEL -- COMMAND...]...\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<Command> commands;
    for (int i = 2; i < argc;) {
        Command c;
        c.label = argv[i++];
        if (i >= argc || std::strcmp(argv[i], "--") != 0) {
            std::fprintf(stderr, "%s: expected -- after the label\n", c.label.c_str());
            return 2;
        }
        ++i;
        while (i < argc && std::strcmp(argv[i], "--") != 0) c.argv.push_back(argv[i++]);
        if (i < argc) ++i;
        if (c.argv.empty()) return 2;
        commands.push_back(std::move(c));
    }
    for (Command& c : commands)  // one run each first, unmeasured: the files in the page cache
        if (!runOnce(c)) return 1;
    for (Command& c : commands) c.wall.clear(), c.cpu.clear();
    for (int r = 0; r < rounds; ++r)
        for (Command& c : commands)
            if (!runOnce(c)) return 1;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("%d alternating rounds, load %.1f %.1f %.1f\n", rounds, load[0], load[1], load[2]);
    std::printf("| command | median | p10 | p90 | mean | CPU (median) | median vs %s |\n", commands[0].label.c_str());
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    const double base = quantile(commands[0].wall, 0.5);
    for (const Command& c : commands) {
        double mean = 0;
        for (double w : c.wall) mean += w;
        mean /= static_cast<double>(c.wall.size());
        const double median = quantile(c.wall, 0.5);
        std::printf("| %s | %.3f ms | %.3f | %.3f | %.3f | %.3f ms | %.2f× |\n", c.label.c_str(), median,
                    quantile(c.wall, 0.1), quantile(c.wall, 0.9), mean, quantile(c.cpu, 0.5), median / base);
    }
    return 0;
}
