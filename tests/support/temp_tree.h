// Temporary host directory trees for the tests: a fresh folder per TempTree, removed with
// everything in it (the whole-file reads and writes of support/files.h come with it).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "files.h"

namespace ansilink::testsupport {

// Makes a new, empty folder "<base>/<prefix>-XXXXXX" (mode 0700) and gives its path, or an empty
// string when it cannot be made.
inline std::string makeTempDirectory(const std::filesystem::path& base, const std::string& prefix = "ansilink-test") {
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Removes a folder and everything below it. Tests take permissions away (unreadable files,
// folders that cannot be entered), so every folder is first made the owner's again; symbolic
// links are not followed, so nothing outside the tree is touched.
inline void removeTree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    chmod(root.c_str(), 0755);
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
    fs::remove_all(root, ec);
}

// A fresh folder under `base` (the system's temporary directory: $TMPDIR or /tmp), removed with
// everything in it when the object goes. Paths are plain strings, "<root>/<relative>".
class TempTree {
  public:
    explicit TempTree(const std::filesystem::path& base = std::filesystem::temp_directory_path())
        : root_(makeTempDirectory(base)) {
        if (root_.empty()) throw std::runtime_error("cannot make a temporary folder in " + base.string());
    }
    ~TempTree() { removeTree(root_); }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    // Makes the folder (and its parents) and gives its path.
    std::string dir(const std::string& relative) const {
        std::string p = path(relative);
        std::filesystem::create_directories(p);
        return p;
    }
    // Writes the file (making its folders) and gives its path; the content defaults to one byte
    // for tests where only the name matters.
    std::string file(const std::string& relative, std::string_view content = "x") const {
        std::filesystem::path p(path(relative));
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

  private:
    std::string root_;
};

}  // namespace ansilink::testsupport
