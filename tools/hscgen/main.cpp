// hscgen SCORE OUT.hsc: writes the module a score describes (see compose.cpp for the language).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "compose.h"

// Reads the whole score into memory, composes it and writes the module, returning 2 for wrong
// usage and 1 for a failure. The output is opened after composing succeeds, so a faulty score
// leaves an existing file untouched.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hscgen SCORE OUT.hsc\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "hscgen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string score((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> module;
    std::string error;
    if (!hscgen::compose(score, module, error)) {
        std::fprintf(stderr, "hscgen: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
    // Closing flushes buffered bytes, so the check below catches late write errors as well as a
    // failed open.
    out.close();
    if (!out) {
        std::fprintf(stderr, "hscgen: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %zu bytes\n", argv[2], module.size());
    return 0;
}
