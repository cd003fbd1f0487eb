// Small helpers for tests that need files on disk: a private temporary directory, files written
// into it, and the corpus folder when it is present.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testfiles {

struct TempDir {
    std::string path;
    TempDir() {
        char templ[] = "/tmp/ansilink-test-XXXXXX";
        const char* made = ::mkdtemp(templ);
        path = made ? made : "";
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(file(name), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file(name);
    }
};

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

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
