// What an export writes. A regular file (or a name that does not exist yet) is written as a new
// file beside it and renamed over it only once everything was written, so a failed export leaves
// the old file as it was and never a partial one. A target that is not a regular file (a device,
// a FIFO) is written straight, never created, truncated or removed. On failure only the new file
// that the export itself made is removed.
//
// The folder that receives the new file is held open by its descriptor from the moment the target
// is found, and the new file is made, renamed and removed only through it (openat, renameat,
// unlinkat): a path is resolved once, so a link swapped into it meanwhile cannot send the output
// elsewhere.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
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

    // Opens the output for path, as the user named it: links on the way are followed once (a link
    // at the name itself stays a link, and the file it names is replaced). False with a one-line
    // reason (errno's text, or what the path is).
    bool open(const std::string& path, std::string& error);
    // Opens the output `name` (one name, no slash) in the folder held by `folder` without
    // following anything: a link, a folder or anything but a regular file at the name fails.
    bool openIn(int folder, const std::string& name, std::string& error);
    std::FILE* stream() const { return file_; }
    // Whether the file the output would replace is the file (device, inode).
    bool replaces(dev_t device, ino_t inode) const { return hadTarget_ && device == targetDevice_ && inode == targetInode_; }
    // Flushes and closes; a new file then replaces the target. False with the reason, and the
    // new file removed, when any write failed.
    bool commit(std::string& error);
    // Closes without keeping anything new.
    void abandon();

private:
    bool begin(int folder, const std::string& name, mode_t mode, std::string& error);

    std::FILE* file_ = nullptr;
    int folder_ = -1;        // the folder of the target, held (-1 when writing straight)
    std::string name_;       // the target's name in it
    std::string temporary_;  // the new file beside it
    bool hadTarget_ = false;
    dev_t targetDevice_ = 0;
    ino_t targetInode_ = 0;
};

// Opens, writes data and commits; false with the reason.
bool writeOutputFile(const std::string& path, std::string_view data, std::string& error);

// The name of the new file a process makes beside its target: ".al" and its process id (short, so
// that a target name of 255 bytes still has room), at a later attempt (while a name is taken)
// with "-" and a suffix of 1 to kTemporarySuffixes. A parent that knows what a worker was writing
// when it was killed, and the suffix it had noted (0 for none), removes it by this name.
inline constexpr std::uint32_t kTemporarySuffixes = 1'000'000;
std::string outputTemporaryName(pid_t process, std::uint32_t suffix = 0);

// Where the process notes the suffix of each new file's name before it tries the name (shared
// memory a parent reads when the process is killed); null: nowhere.
void recordTemporaryAttempts(std::atomic<std::uint32_t>* record);

// For tests: a function called in the process before each attempt at a new file (made false)
// and once it is made (made true), with the folder it is made in; null: none.
void watchNewFiles(void (*watch)(int folder, const std::string& name, bool made));

}  // namespace ansilink
