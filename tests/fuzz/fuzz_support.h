// Shared by the fuzz targets: a scratch folder in memory, files written into it, the count of
// open descriptors (every target checks that nothing it drove leaks one), and a stop on failure
// that libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

// The fuzz targets have only src/ on their include path.
#include "../support/temp_tree.h"

namespace fuzzsupport {

[[noreturn]] inline void failCheck(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzzsupport::failCheck(#cond, __FILE__, __LINE__))

// Whether a listed name is a valid upper-case DOS name: 1 to 8 characters, then optionally a dot
// and 1 to 3 more, all letters, digits or the punctuation DOS allows.
inline bool validShortName(std::string_view n) {
    auto ok = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
    };
    std::size_t dot = n.find('.');
    std::string_view name = n.substr(0, dot), ext = dot == std::string_view::npos ? std::string_view() : n.substr(dot + 1);
    if (name.empty() || name.size() > 8 || ext.size() > 3 || (dot != std::string_view::npos && ext.empty())) return false;
    for (char c : name) if (!ok(c)) return false;
    for (char c : ext) if (!ok(c)) return false;
    return true;
}

// A folder of its own under /dev/shm (or the temporary directory when there is none), removed at
// exit. Made once per process: the targets reuse it on every input.
inline const std::string& scratchRoot() {
    static std::string root = [] {
        std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        std::string made = ansilink::testsupport::makeTempDirectory(base, "ansilink-fuzz");
        if (made.empty()) failCheck("cannot make a scratch folder", __FILE__, __LINE__);
        static std::string forExit = made;
        std::atexit([] { ansilink::testsupport::removeTree(forExit); });
        return made;
    }();
    return root;
}

inline void writeFile(const std::string& path, const void* data, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) failCheck("cannot write a scratch file", __FILE__, __LINE__);
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n <= 0) failCheck("short write to a scratch file", __FILE__, __LINE__);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}
inline void writeFile(const std::string& path, std::string_view text) { writeFile(path, text.data(), text.size()); }

inline int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// Reads input bytes front to back; past the end every read gives 0.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    std::string_view rest() {
        std::string_view r(reinterpret_cast<const char*>(data) + pos, size - pos);
        pos = size;
        return r;
    }
    // Up to the next byte `separator` (not included), or the rest.
    std::string_view until(char separator) {
        std::string_view r(reinterpret_cast<const char*>(data) + pos, size - pos);
        std::size_t cut = r.find(separator);
        if (cut == std::string_view::npos) { pos = size; return r; }
        pos += cut + 1;
        return r.substr(0, cut);
    }
    bool done() const { return pos >= size; }
};

}  // namespace fuzzsupport
