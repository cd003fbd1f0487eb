// The loading path over the corpus: file reading, the token loop and the interpreter, as
// loadPicture runs them for the exports and the viewer. Throughput counts the input bytes the
// loading consumed; a memcpy of the same bytes in the same run gives the scale.
//
//   build/bench/bench_loading_bench [--benchmark_repetitions=3] [DIR]
//
// ANSILINK_CORPUS_DIR (or DIR, after the benchmark flags) names the folder. LoadCorpus opens each
// file by its 8.3 name in the current directory, as the viewer opens chosenName after the browser
// has changed into the picture's folder; LoadCorpusByFullPath opens it by its whole DOS path from
// the drive's root (C:\WORK\...), as an export of a file named from elsewhere does, which adds the
// lookup of every directory on the way.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/compat.h"
#include <vector>

#include "ansi/interpreter.h"
#include "tall_cells.h"
#include "ansi/viewer.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/pc.h"

using namespace ansilink;

namespace {

struct Picture {
    std::string hostPath;
    std::string dosName;      // relative to the current directory, the corpus folder
    std::string dosFullPath;  // from the drive's root
    std::string bytes;      // the whole file
    std::size_t consumed;   // bytes the loading reads before it stops
};

std::vector<Picture> pictures;
std::size_t totalConsumed = 0;

TextFile benchFile;

// Loads as loadPicture does, and tells how far into the file the loading read.
std::size_t loadAndMeasure(const Picture& p) {
    std::memset(textPage.bytes, 0, sizeof textPage.bytes);
    AnsiTerminal::resetForRun();
    AnsiTerminal::bindPage();
    benchFile.open(p.dosName);
    if (benchFile.fd < 0) {
        (void)ioResult();
        return 0;
    }
    setTextColor(7);
    setTextBackground(0);
    AnsiTerminal::highestRow = 0;
    AnsiTerminal::moveTo(1, 1);
    loadTokens(benchFile);
    const off_t read = ::lseek(benchFile.fd, 0, SEEK_CUR);
    const std::size_t buffered = benchFile.buffered().size();
    benchFile.close();
    return read < 0 ? 0 : static_cast<std::size_t>(read) - buffered;
}

bool loadCorpus(const std::string& dir) {
    machine::reset(ClockKind::Virtual);
    machine::setSoundEventsKept(false);  // as the exports load: a bell's port accesses, no queue
    // The file services start in the host's working directory: make that the corpus folder.
    if (::chdir(dir.c_str()) != 0) return false;
    resetFileServices(defaultDrives(), {});
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Picture p;
        p.hostPath = dir + "/" + name;
        struct stat st {};
        if (::stat(p.hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        p.dosName = dosPathForHost(p.hostPath);
        if (p.dosName.empty()) continue;
        std::string directory(getCurrentDirectory(0).view());
        if (directory.back() != '\\') directory += '\\';
        p.dosFullPath = directory + p.dosName;
        std::ifstream in(p.hostPath, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        p.bytes = s.str();
        p.consumed = loadAndMeasure(p);
        if (p.consumed == 0) continue;
        totalConsumed += p.consumed;
        pictures.push_back(std::move(p));
    }
    return true;
}

void BM_LoadCorpus(benchmark::State& state) {
    for (auto _ : state) {
        for (const Picture& p : pictures) {
            loadPicture(p.dosName.c_str());
            benchmark::DoNotOptimize(textPage.bytes[0]);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalConsumed));
    state.counters["files"] = static_cast<double>(pictures.size());
}

void BM_LoadCorpusByFullPath(benchmark::State& state) {
    for (auto _ : state) {
        for (const Picture& p : pictures) {
            loadPicture(p.dosFullPath.c_str());
            benchmark::DoNotOptimize(textPage.bytes[0]);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalConsumed));
}

// What the loading costs before any byte is interpreted: the cleared page and the file services
// (open by name, the block reads through the whole file, close), as loadPicture uses them.
void BM_FileServicesOnly(benchmark::State& state) {
    for (auto _ : state) {
        for (const Picture& p : pictures) {
            std::memset(textPage.bytes, 0, sizeof textPage.bytes);
            benchFile.open(p.dosName);
            while (!benchFile.atEof()) benchFile.consume(static_cast<std::uint32_t>(benchFile.buffered().size()));  // the next block
            benchFile.close();
            benchmark::DoNotOptimize(textPage.bytes[0]);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalConsumed));
}

void BM_MemcpyCorpus(benchmark::State& state) {
    static std::vector<char> target(1 << 20);
    for (auto _ : state) {
        for (const Picture& p : pictures) {
            std::size_t n = std::min(p.consumed, target.size());
            std::memcpy(target.data(), p.bytes.data(), n);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalConsumed));
}

// The interpreter alone, on the same bytes already in memory in one piece (no file, no token
// loop; line breaks reach it as CR and LF).
void BM_InterpreterOnly(benchmark::State& state) {
    for (auto _ : state) {
        for (const Picture& p : pictures) {
            AnsiTerminal::resetForRun();
            AnsiTerminal::bindPage();
            AnsiTerminal::moveTo(1, 1);
            AnsiTerminal::feedBytes(reinterpret_cast<const std::uint8_t*>(p.bytes.data()), p.consumed);
            benchmark::DoNotOptimize(textPage.bytes[0]);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalConsumed));
}

// The whole-picture loading of --rows=all (TallPage) over the same files: the same token loop
// and interpreter on a page that grows, without the 255-row limit, so the tall files read further
// (bytes counted are the viewer's, for comparison with LoadCorpus).
using bench::growTall;
using bench::tallCells;

void BM_LoadCorpusAllRows(benchmark::State& state) {
    for (auto _ : state) {
        for (const Picture& p : pictures) {
            tallCells.assign(std::max<std::size_t>(tallCells.size(), 256 * 160), 0);
            TallPage::bind(tallCells.data(), tallCells.size(), growTall);
            loadWholePicture(p.dosName.c_str());
            benchmark::DoNotOptimize(tallCells[0]);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalConsumed));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string dir = ANSILINK_CORPUS_DIR;
    if (argc > 1 && argv[1][0] == '-') {
        std::fprintf(stderr, "bench_loading: unknown option %s\n", argv[1]);
        return 1;
    }
    if (argc > 1) dir = argv[1];
    // ANSILINK_BENCH_STRICT=1: the period settings (--strict); otherwise ansilink's usual ones
    // (Unix line ends, iCE colours and letter spacing from SAUCE).
    const char* strict = std::getenv("ANSILINK_BENCH_STRICT");
    if (!(strict && *strict == '1')) ansilink::compat::configure(ansilink::compat::usualSettings());
    if (!loadCorpus(dir) || pictures.empty()) {
        std::fprintf(stderr, "bench_loading: no readable files in %s\n", dir.c_str());
        return 1;
    }
    std::fprintf(stderr, "bench_loading: %zu files, %zu bytes consumed per pass\n", pictures.size(), totalConsumed);
    benchmark::RegisterBenchmark("LoadCorpus", BM_LoadCorpus);
    benchmark::RegisterBenchmark("LoadCorpusByFullPath", BM_LoadCorpusByFullPath);
    benchmark::RegisterBenchmark("FileServicesOnly", BM_FileServicesOnly);
    benchmark::RegisterBenchmark("MemcpyCorpus", BM_MemcpyCorpus);
    benchmark::RegisterBenchmark("InterpreterOnly", BM_InterpreterOnly);
    benchmark::RegisterBenchmark("LoadCorpusAllRows", BM_LoadCorpusAllRows);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
