// Makes the inputs of bench/batch_packs.sh: N small pictures (the corpus's files of at most 8 KiB,
// taken in turn) as a folder, a tar.gz and a 7z of the same files.
//   build/bench/bench_batch_packs_make N DIR   (DIR/pics/, DIR/pics.tar.gz, DIR/pics.7z)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/archives.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace ansilink::testsupport;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s N DIR\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const fs::path dir = argv[2];
    std::vector<std::string> small;
    for (const auto& e : fs::directory_iterator(ANSILINK_CORPUS_DIR))
        if (e.is_regular_file() && e.file_size() <= 8192) small.push_back(readFile(e.path()));
    if (small.empty()) return 1;
    fs::create_directories(dir / "pics");
    std::vector<ArchiveItem> items;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "F%05d.ANS", i);
        const std::string& bytes = small[static_cast<std::size_t>(i) % small.size()];
        writeFile(dir / "pics" / name, bytes);
        items.push_back({std::string("pics/") + name, bytes});
    }
    std::ofstream(dir / "pics.tar.gz", std::ios::binary) << makeArchive(ArchiveKind::TarGz, items);
    std::ofstream(dir / "pics.7z", std::ios::binary) << makeArchive(ArchiveKind::SevenZip, items);
    std::printf("%d pictures (%zu distinct) in %s\n", count, small.size(), dir.c_str());
    return 0;
}
