// Packs against the same files on disk, and one export from a large folder against one from a
// small folder:
// - BM_FirstScreen/zip and /dir: from fresh file services to the browser's first screen (the
//   catalogue built, the visible entries probed for SAUCE) in a ZIP of 10,000 pictures and in a
//   folder holding the same 10,000 files.
// - BM_Export/1 and /0: one picture loaded as an export loads it (loadPictureFromHost, in this
//   process) from a ZIP of 1,000 pictures and from the same file on disk, again and again (the
//   pack's index stays cached); BM_ExportFirst the same with nothing cached, as in the first
//   export of a process. bench/packs_export.sh times the whole command.
// - BM_ExportFromFolder/100000 and /2: one picture exported from a folder of 100,000 files and
//   from a folder of 2.
// - BM_ViewEveryHundredth/1, /2 and /0: every 100th of 5,000 pictures loaded as the viewer loads
//   them, in order, from a tar.gz, a 7z and a folder of the same files.
// - BM_ListSolid/1, /2 and /0: the listing before them, and the pack layer's memory after it.
//
//   build/bench/bench_packs_bench [--benchmark_min_time=1]
//
// The files are made once under $TMPDIR (or /tmp) in ansilink-bench-packs and kept; each picture
// is about 4 KiB of colour sequences with a SAUCE record.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/program.h"
#include "app/virtual_pc.h"
#include "ansi/viewer.h"
#include "browser/catalog.h"
#include "host/export/export.h"
#include "host/host.h"
#include "platform/dos.h"
#include "platform/dos_packs.h"
#include "platform/machine.h"
#include "support/archives.h"

using namespace ansilink;
namespace fs = std::filesystem;

namespace {

std::string picture(int i) {
    std::string s;
    for (int row = 0; row < 40; ++row)
        s += "\x1b[1;3" + std::to_string((row + i) % 8) + ";4" + std::to_string(row % 8) + "m  picture " +
             std::to_string(i) + " row " + std::to_string(row) + " \xDB\xDB\xB1\xB0 \x1b[0m\r\n";
    std::string record = "SAUCE00Picture " + std::to_string(i);
    record.resize(42, ' ');
    record += "bench";
    record.resize(128, '\0');
    return s + '\x1a' + record;
}

std::string fileName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "F%07d.ANS", i);
    return name;
}

fs::path benchRoot() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / "ansilink-bench-packs";
    if (fs::exists(root / ".complete")) return root;
    fs::create_directories(root / "dir10k");
    fs::create_directories(root / "zip");
    fs::create_directories(root / "disk1k");
    fs::create_directories(root / "small");
    std::vector<testsupport::ArchiveItem> items10k, items1k;
    for (int i = 0; i < 10000; ++i) {
        std::string data = picture(i);
        std::ofstream(root / "dir10k" / fileName(i), std::ios::binary) << data;
        if (i < 1000) {
            std::ofstream(root / "disk1k" / fileName(i), std::ios::binary) << data;
            items1k.push_back({fileName(i), data});
        }
        items10k.push_back({fileName(i), std::move(data)});
    }
    std::ofstream(root / "zip" / "p10k.zip", std::ios::binary) << testsupport::makeArchive(testsupport::ArchiveKind::ZipDeflate, items10k);
    std::ofstream(root / "zip" / "p1k.zip", std::ios::binary) << testsupport::makeArchive(testsupport::ArchiveKind::ZipDeflate, items1k);
    std::ofstream(root / "small" / fileName(500), std::ios::binary) << picture(500);
    std::ofstream(root / "small" / fileName(501), std::ios::binary) << picture(501);
    std::ofstream(root / ".complete") << "ok\n";
    return root;
}

// The folder of 100,000 files that bench_catalog_bench makes (made here the same way if absent).
fs::path folder100k() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "ansilink-bench-100k";
    if (fs::exists(dir / ".complete")) return dir;
    fs::create_directories(dir);
    std::string record = "SAUCE00Benchmark picture                  ansilink bench      ";
    record.resize(128, '\0');
    std::string content = std::string(64, 'x') + '\x1a' + record;
    char name[32];
    for (int i = 0; i < 100000; ++i) {
        std::snprintf(name, sizeof name, "F%07d.ANS", i);
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    std::ofstream(dir / ".complete") << "ok\n";
    return dir;
}

// Ends the run at the browser's first wait for a key: its first screen is drawn.
void stopAtFirstWait(void*, bool blocking) {
    if (blocking) machine::requestStop(0);
}

void BM_FirstScreen(benchmark::State& state) {
    const fs::path root = benchRoot();
    const bool zip = state.range(0) == 1;
    for (auto _ : state) {
        // The pack's index is read again, as in the first listing of a run.
        resetVirtualPc({.compat = compat::usualSettings(), .drives = {{'C', root.string()}}, .freshPackIndexes = true});
        startDirectory = zip ? "C:\\ZIP\\P10K.ZIP" : "C:\\DIR10K";
        fileMask = "*.*";
        lastDriveLetter = 'C';
        changeDirectory(startDirectory.view());
        (void)ioResult();
        machine::setInputHook(stopAtFirstWait, nullptr);
        runProgram([] {
            buildCatalog();
            runBrowser();
            return 0;
        });
        machine::setInputHook(nullptr, nullptr);
        if (catalog.entryCount < 200) state.SkipWithError("the catalogue is short");
    }
    state.SetLabel(zip ? "ZIP of 10,000 pictures" : "folder of the same 10,000 files");
}
BENCHMARK(BM_FirstScreen)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Export(benchmark::State& state) {
    const fs::path root = benchRoot();
    const bool pack = state.range(0) == 1;
    const std::string path = pack ? (root / "zip" / "p1k.zip" / fileName(500)).string() : (root / "disk1k" / fileName(500)).string();
    std::string error;
    compat::configure(compat::usualSettings());  // as the executable configures the process
    for (auto _ : state)
        if (!loadPictureFromHost(path, error)) state.SkipWithError(error.c_str());
    state.SetLabel(pack ? "from a ZIP of 1,000 pictures" : "from disk");
}
BENCHMARK(BM_Export)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The same as the first export of a process: nothing of the pack is cached yet.
void BM_ExportFirst(benchmark::State& state) {
    const fs::path root = benchRoot();
    const bool pack = state.range(0) == 1;
    const std::string path = pack ? (root / "zip" / "p1k.zip" / fileName(500)).string() : (root / "disk1k" / fileName(500)).string();
    std::string error;
    compat::configure(compat::usualSettings());  // as the executable configures the process
    for (auto _ : state) {
        state.PauseTiming();
        packs::reset();
        state.ResumeTiming();
        if (!loadPictureFromHost(path, error)) state.SkipWithError(error.c_str());
    }
    state.SetLabel(pack ? "from a ZIP of 1,000 pictures, first in the process" : "from disk, first in the process");
}
BENCHMARK(BM_ExportFirst)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_ExportFromFolder(benchmark::State& state) {
    const bool large = state.range(0) == 100000;
    const std::string path = large ? (folder100k() / fileName(54321)).string() : (benchRoot() / "small" / fileName(500)).string();
    std::string error;
    compat::configure(compat::usualSettings());  // as the executable configures the process
    for (auto _ : state)
        if (!loadPictureFromHost(path, error)) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_ExportFromFolder)->Arg(100000)->Arg(2)->Unit(benchmark::kMicrosecond);

// A tar.gz and a 7z of 5,000 pictures and a folder of the same files (made once, kept).
fs::path solidRoot() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / "ansilink-bench-solid";
    if (fs::exists(root / ".complete")) return root;
    fs::create_directories(root / "dir5k");
    std::vector<testsupport::ArchiveItem> items;
    for (int i = 0; i < 5000; ++i) {
        std::string data = picture(i);
        std::ofstream(root / "dir5k" / fileName(i), std::ios::binary) << data;
        items.push_back({fileName(i), std::move(data)});
    }
    std::ofstream(root / "p5k.tgz", std::ios::binary) << testsupport::makeArchive(testsupport::ArchiveKind::TarGz, items);
    std::ofstream(root / "p5k.7z", std::ios::binary) << testsupport::makeArchive(testsupport::ArchiveKind::SevenZip, items);
    std::ofstream(root / ".complete") << "ok\n";
    return root;
}

// The folder of BM_ViewEveryHundredth's and BM_ListSolid's argument: the tar.gz (1), the 7z (2) or
// the plain folder (0), on fresh file services with C: at `root`.
const char* freshSolidFolder(const benchmark::State& state, const fs::path& root) {
    resetVirtualPc({.compat = compat::usualSettings(), .drives = {{'C', root.string()}}, .freshPackIndexes = true});
    return state.range(0) == 1 ? "C:\\P5K.TGZ\\" : state.range(0) == 2 ? "C:\\P5K.7Z\\" : "C:\\DIR5K\\";
}

// Every 100th picture of 5,000 loaded as the viewer loads it (the file services' TextFile, its
// SAUCE read, the token loop), in order, after the browser listed the folder (fresh file
// services, the folder listed once outside the timing): from a tar.gz (/1), a 7z (/2) and the
// same files in a folder (/0). A solid pack's entries opened in archive order are decoded in one
// pass.
void BM_ViewEveryHundredth(benchmark::State& state) {
    const fs::path root = solidRoot();
    for (auto _ : state) {
        state.PauseTiming();
        const char* folder = freshSolidFolder(state, root);
        SearchRecord record;
        findFirst(std::string(folder) + "*.*", 0, record);
        state.ResumeTiming();
        for (int i = 0; i < 5000; i += 100)
            if (!loadPicture(std::string(folder) + fileName(i))) state.SkipWithError("a picture did not load");
    }
    state.SetLabel(state.range(0) == 1 ? "tar.gz of 5,000 pictures" : state.range(0) == 2 ? "7z of 5,000 pictures" : "folder of the same 5,000 files");
}
BENCHMARK(BM_ViewEveryHundredth)->Arg(1)->Arg(2)->Arg(0)->Iterations(40)->Unit(benchmark::kMillisecond);  // the untimed listing dominates

// The listing those views follow (fresh file services, the folder's first entry found): the
// solid packs decode their stream in it, keeping the small files' bytes.
void BM_ListSolid(benchmark::State& state) {
    const fs::path root = solidRoot();
    for (auto _ : state) {
        state.PauseTiming();
        const char* folder = freshSolidFolder(state, root);
        state.ResumeTiming();
        SearchRecord record;
        findFirst(std::string(folder) + "*.*", 0, record);
    }
    state.counters["pack_memory_MiB"] = static_cast<double>(packs::memoryInUse()) / (1 << 20);
}
BENCHMARK(BM_ListSolid)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);  // as build/ansilink does
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
