// The catalogue of a directory of 100,000 files, beside a plain readdir listing of the same
// directory, and the number of files the browser opens per drawing pass there. BM_BuildCatalog
// repeats the build on a directory the services have listed before (Enter on ".." and back);
// BM_BuildCatalogFirst is the first build of a run.
//
//   build-*/bench/bench_catalog_bench [--benchmark_min_time=2]
//
// The directory is made once under $TMPDIR (or /tmp) as ansilink-bench-100k and kept for later
// runs. Each file carries a SAUCE record, so every probe does its whole work.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "browser/catalog.h"
#include "platform/dos.h"
#include "platform/machine.h"

using namespace ansilink;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 100000;

fs::path benchDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "ansilink-bench-100k";
    fs::path done = dir / ".complete";
    if (fs::exists(done)) return dir;
    fs::create_directories(dir);
    std::string record = "SAUCE00";
    record += "Benchmark picture                  ";
    record += "ansilink bench      ";
    record.resize(128, '\0');
    std::string content = std::string(64, 'x') + '\x1a' + record;
    char name[32];
    for (int i = 0; i < kFiles; ++i) {
        std::snprintf(name, sizeof name, "F%07d.ANS", i);
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    std::ofstream(done) << "ok\n";
    return dir;
}

void useDirectory(const fs::path& dir) {
    machine::reset(ClockKind::Virtual);
    resetFileServices({{'C', dir.string()}}, {});
    startDirectory = "C:\\";
    fileMask = "*.*";
    lastDriveLetter = 'C';
    (void)ioResult();
}

void BM_PlainReaddir(benchmark::State& state) {
    fs::path dir = benchDirectory();
    std::size_t entries = 0;
    for (auto _ : state) {
        entries = 0;
        DIR* d = opendir(dir.c_str());
        while (dirent* e = readdir(d)) {
            benchmark::DoNotOptimize(e->d_name[0]);
            ++entries;
        }
        closedir(d);
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_PlainReaddir)->Unit(benchmark::kMillisecond);

void BM_BuildCatalog(benchmark::State& state) {
    fs::path dir = benchDirectory();
    useDirectory(dir);
    for (auto _ : state) {
        buildCatalog();
        benchmark::DoNotOptimize(catalog.entryCount);
    }
    state.counters["entries"] = catalog.entryCount;
}
BENCHMARK(BM_BuildCatalog)->Unit(benchmark::kMillisecond);

// The first build after the file services start: the directory is read from the host afresh
// (resetFileServices drops what the services keep of earlier listings).
void BM_BuildCatalogFirst(benchmark::State& state) {
    fs::path dir = benchDirectory();
    for (auto _ : state) {
        state.PauseTiming();
        useDirectory(dir);
        state.ResumeTiming();
        buildCatalog();
        benchmark::DoNotOptimize(catalog.entryCount);
    }
    state.counters["entries"] = catalog.entryCount;
}
BENCHMARK(BM_BuildCatalogFirst)->Unit(benchmark::kMillisecond);

// ---- Files opened per drawing pass ------------------------------------------------------------

struct PassCounter {
    int inotifyFd = -1;
    std::vector<int> opensPerPass;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> keys;
    std::size_t nextKey = 0;

    int takeOpens() {
        int opened = 0;
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            ssize_t n = read(inotifyFd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if ((e->mask & IN_OPEN) && !(e->mask & IN_ISDIR)) ++opened;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return opened;
    }
};

// Called when the browser waits for a key, that is right after each drawing pass.
void onWait(void* context, bool blocking) {
    auto* counter = static_cast<PassCounter*>(context);
    if (!blocking) return;
    counter->opensPerPass.push_back(counter->takeOpens());
    if (counter->nextKey < counter->keys.size()) {
        auto [ch, scan] = counter->keys[counter->nextKey++];
        machine::pushKey(ch, scan);
    }
}

void reportOpensPerPass() {
    fs::path dir = benchDirectory();
    useDirectory(dir);
    buildCatalog();
    browserState = BrowserState{};

    PassCounter counter;
    counter.inotifyFd = inotify_init1(IN_NONBLOCK);
    if (counter.inotifyFd < 0 || inotify_add_watch(counter.inotifyFd, dir.c_str(), IN_OPEN) < 0) {
        std::printf("files opened per pass: inotify unavailable\n");
        return;
    }
    const std::pair<std::uint8_t, std::uint8_t> down{0, 80}, pageDown{0, 81}, pageUp{0, 73}, end{0, 79},
        home{0, 71}, esc{27, 1};
    for (int i = 0; i < 40; ++i) counter.keys.push_back(pageDown);
    for (int i = 0; i < 10; ++i) counter.keys.push_back(down);
    counter.keys.push_back(end);
    counter.keys.push_back(home);
    for (int i = 0; i < 5; ++i) counter.keys.push_back(pageDown);
    for (int i = 0; i < 5; ++i) counter.keys.push_back(pageUp);
    counter.keys.push_back(esc);
    machine::setInputHook(onWait, &counter);
    int code = runProgram([] {
        runBrowser();
        return 0;
    });
    machine::setInputHook(nullptr, nullptr);
    close(counter.inotifyFd);

    int total = 0, most = 0;
    for (int n : counter.opensPerPass) {
        total += n;
        most = std::max(most, n);
    }
    std::printf("files opened per drawing pass: %zu passes, %d files in all, at most %d in one pass "
                "(catalogue of %d entries; browser exit %d)\n",
                counter.opensPerPass.size(), total, most, catalog.entryCount, code);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reportOpensPerPass();
    return 0;
}
