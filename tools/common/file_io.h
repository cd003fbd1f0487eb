// Whole-file input and output for the asset tools. A tool cannot go on without its files, so a
// failure prints "<tool>: <message>" and ends the tool with status 2.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace toolio {

[[noreturn]] inline void fail(const char* tool, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
    std::exit(2);
}

inline std::string readFile(const char* tool, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(tool, "cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content; closing is checked too, so a full disk is no silent success.
inline void writeFile(const char* tool, const std::string& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) fail(tool, "cannot write " + path);
    out << data;
    out.close();
    if (!out) fail(tool, "cannot write " + path);
}

}  // namespace toolio
