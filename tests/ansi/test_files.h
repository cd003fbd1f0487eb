// Small helpers for tests that need files on disk: the temporary trees and whole-file reads of
// tests/support, and the corpus folder when it is present.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace testfiles {

using ansilink::testsupport::readFile;
using ansilink::testsupport::TempTree;

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The regular files of the corpus, sorted; empty when the folder is absent.
inline std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    const std::string dir = ANSILINK_CORPUS_DIR;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return files;
    while (dirent* e = ::readdir(d)) {
        std::string p = dir + "/" + e->d_name;
        struct stat st {};
        if (e->d_name[0] != '.' && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(p);
    }
    ::closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace testfiles
