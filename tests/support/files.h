// Whole-file reads and writes for the tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace ansilink::testsupport {

// The whole content of a file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces a file's content; false when not every byte reached it.
inline bool writeFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return static_cast<bool>(out);
}

// A picture whose load lasts seconds and makes no machine call: `mebibytes` MiB of colour
// sequences of 127 values each (about the slowest bytes to read, some 100 MB/s), each line
// beginning at the top (ESC[H) as an animation redraws its screen, so that the row limit never
// ends the load. False when the file could not be written whole.
inline bool writeLongPicture(const std::filesystem::path& path, int mebibytes) {
    std::string line = "\x1b[H";
    while (line.size() < 4094) {
        line += "\x1b[";
        for (int i = 0; i < 127; ++i) line += "1;";
        line += "m";
    }
    line += "\r\n";
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < mebibytes && out; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace ansilink::testsupport
