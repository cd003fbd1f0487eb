// What an export writes. A regular file (or a name that does not exist yet) is written as a new
// file beside it and renamed over it only once everything was written, so a failed export leaves
// the old file as it was and never a partial one. A target that is not a regular file (a device,
// a FIFO) is written straight, never created, truncated or removed. On failure only the new file
// that the export itself made is removed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ansilink {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // abandons an output that was not committed

    // Opens the output for path; false with a one-line reason (errno's text, or what the path is).
    bool open(const std::string& path, std::string& error);
    std::FILE* stream() const { return file_; }
    // Flushes and closes; a new file then replaces the target. False with the reason, and the
    // new file removed, when any write failed.
    bool commit(std::string& error);
    // Closes without keeping anything new.
    void abandon();

private:
    std::FILE* file_ = nullptr;
    std::string target_;     // the file that is replaced ("" when writing straight)
    std::string temporary_;  // the new file beside it
};

// Opens, writes data and commits; false with the reason.
bool writeOutputFile(const std::string& path, std::string_view data, std::string& error);

}  // namespace ansilink
