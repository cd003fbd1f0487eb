// DOS-like file and directory services over the host file system: drives, 8.3 names, directory
// search, the command line and read-only file access. Failures never stop the program: they leave
// a code in dosError (searches) or in the pending ioResult code (everything else).
// Called from the program's thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bounded_string.h"

namespace ansilink {

// Search attributes and the attribute byte of a found entry.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

// DOS error codes used by these services.
inline constexpr std::uint16_t kErrFileNotFound = 2;
inline constexpr std::uint16_t kErrPathNotFound = 3;
inline constexpr std::uint16_t kErrAccessDenied = 5;
inline constexpr std::uint16_t kErrInvalidDrive = 15;
inline constexpr std::uint16_t kErrNoMoreFiles = 18;
inline constexpr std::uint16_t kErrDiskRead = 100;
inline constexpr std::uint16_t kErrFileNotOpen = 103;
inline constexpr std::uint16_t kErrFileNotOpenForInput = 104;
inline constexpr std::uint16_t kErrDriveNotReady = 152;

struct SearchRecord {
    std::uint8_t attribute = 0;   // 0x10 for a directory
    std::uint32_t size = 0;
    std::uint32_t time = 0;       // packed DOS date and time
    BoundedString<12> name;       // 8.3 form, upper case (or the run's alias)
    std::int32_t searchSlot = -1; // the platform's handle of this search
};

extern std::uint16_t dosError;  // set by findFirst/findNext only

void findFirst(std::string_view mask, std::uint8_t attributes, SearchRecord& record);
void findNext(SearchRecord& record);

void changeDirectory(std::string_view path);
BoundedString<255> getCurrentDirectory(std::uint8_t drive);  // 0 = current, 1 = A
std::int32_t diskSize(std::uint8_t drive);                  // 1 = A; -1 when there is no drive

void splitPath(std::string_view path, BoundedString<67>& directory, BoundedString<8>& name,
               BoundedString<4>& extension);

int paramCount();
BoundedString<255> paramStr(int n);

std::uint16_t ioResult();  // the pending code, which it clears

// A file read at byte positions (record size 1), opened read-only.
struct BinaryFile {
    int fd = -1;
    void open(std::string_view name);
    std::uint32_t fileSize();
    void seek(std::uint32_t position);
    std::uint32_t read(void* buffer, std::uint32_t count);  // sets code 100 when fewer come
    void close();
};

namespace dosfs {
extern std::uint16_t pendingCode;  // the code ioResult gives next (0: none)
}

// A text file read one byte at a time from a block buffer, opened read-only. Its fields are the
// file services' own; a reader uses the operations.
struct TextFile {
    static constexpr std::uint32_t kBufferBytes = 32768;
    int fd = -1;
    std::uint32_t bufferPos = 0;  // nothing is buffered (bufferPos == bufferEnd) while fd < 0
    std::uint32_t bufferEnd = 0;
    bool endOfData = false;
    std::uint64_t bytesLeft = 0;  // what is still to be read of the size seen at the open (bounded)
    std::uint8_t lineEnds = 0;    // host side: 0 undecided, 1 as stored, 2 each LF read as CR LF
    std::uint8_t buffer[kBufferBytes];

    void open(std::string_view name);
    bool isOpen() const { return fd >= 0; }
    std::uint8_t readChar();  // 26 at the end of the data or while a code is pending
    bool atEof() {            // at the end, or before a byte 26
        const std::span<const std::uint8_t> next = buffered();
        return next.empty() ? atEofAfterFill() : next[0] == 26;
    }
    bool atEoln() {  // atEof, or before a byte 13
        const std::span<const std::uint8_t> next = buffered();
        return next.empty() ? atEolnAfterFill() : next[0] == 26 || next[0] == 13;
    }
    void skipLine();  // through the next 13 and one 10 right after it; stops before a 26
    void close();

    // For a reader that takes bytes in bulk (the picture loader): the bytes waiting in the buffer
    // from the reading position on, the first being the one readChar would give next (line ends
    // already as the file is read: CR LF where Unix line ends are translated). Empty when none
    // waits (before a fill, at the end, the file not open) or while a code is pending: readChar,
    // atEof, atEoln and skipLine then fill the buffer or answer for the code. The data ends before
    // a 26 among them.
    std::span<const std::uint8_t> buffered() const {
        if (dosfs::pendingCode != 0) return {};
        return {buffer + bufferPos, bufferEnd - bufferPos};
    }
    // Moves the reading position past `count` of the buffered bytes (at most all, and never past
    // a 26).
    void consume(std::uint32_t count) { bufferPos += count; }

    // atEof and atEoln in full, for when nothing is buffered: they fill the buffer first, or
    // answer for a pending code (with a byte buffered they look at it as the inline tests do).
    bool atEofAfterFill();
    bool atEolnAfterFill();
};

// ---- Host side: how the drives and the command line are set up --------------------------------

struct DriveMapping {
    char letter;          // 'C', 'D', ...
    // The drive's root: a host directory, or (with packs on) a pack or a folder inside packs
    // ("art/pack.zip", "art/pack.zip/SUB", "art/outer.zip/inner.lzh"); relative paths are taken
    // from the working directory. A pack root with packs off is a root that is not there.
    std::string hostRoot;
    // A letter held between mapped drives: a drive without a medium (code 152 to everything, no
    // host folder behind it) that still answers diskSize with 1, so that a probe for the last
    // drive, which stops at the first letter that has none, goes on past it.
    bool noMedium = false;
};

// Resets the file services: no pending codes, no open searches, the given drives (each starting
// at its root unless the host's working directory lies on it), and the program's parameters.
void resetFileServices(const std::vector<DriveMapping>& drives, const std::vector<std::string>& params);

// Replaces the program's parameters without touching drives, directories or the names already
// given: a host that translated its words to DOS paths keeps those paths valid.
void setProgramParameters(const std::vector<std::string>& params);

// The usual mapping of this host: C: is "/", D: is the home folder when it names a directory.
std::vector<DriveMapping> defaultDrives();
// The home folder for defaultDrives, as the host names it (its $HOME); none until it is set.
void setHomeFolder(std::string_view folder);

// Test hook: when set, diskSize asks it instead of the host (return -1 for no drive).
using DiskSizeHook = std::int32_t (*)(std::uint8_t drive);
void setDiskSizeHook(DiskSizeHook hook);

// The host path of a DOS path as the services would resolve it now (for hosts and tests); empty
// when it names nothing that exists. Inside a pack it goes on past the archive file
// ("/art/pack.zip/sub/pic.ans").
std::string resolveHostPath(std::string_view dosPath);

// Packs: a regular file whose first bytes show an archive that libarchive reads (ZIP, LHA/LZH,
// RAR, 7z, tar with gzip/bzip2/xz) is a directory to the program: listed with the directory
// attribute, entered, and its files opened like any other (see dos_packs.h for how and within
// which bounds). On by default; off, every file is seen as stored. Kept across resets.
void setPacksEnabled(bool enabled);
bool packsEnabled();

// Whether the host path is a pack, or a folder inside packs (to the nesting limit), that can be a
// drive's root while packs are on (asked whatever the switch says now).
bool isPackDriveRoot(const std::string& hostPath);

// With direct host paths on, a path that begins with "/" is taken as a host path name by name
// (each looked at with a stat, through packs too) instead of through the directories' 8.3
// tables, so that opening it lists no directory. For the exports, which name one host file.
// Off after every reset.
void setDirectHostPaths(bool direct);

// resetFileServices for a host that reads one file by its host path (an export): no parameters,
// direct host paths on, and the current folder is not named for the titles (which would read the
// table of every folder on its way), so that nothing is listed at all.
void resetFileServicesForOneFile(const std::vector<DriveMapping>& drives);

// Why the last BinaryFile or TextFile open through a pack failed, in words (empty otherwise).
const std::string& lastOpenProblemText();

}  // namespace ansilink

namespace ansilink {
// The DOS form of an existing host file or directory: its 8.3 path from the current directory
// when it lies below it, else from its drive's root ("D:\ART\PIC.ANS"); empty when the host path
// names nothing that exists or lies on no drive.
std::string dosPathForHost(std::string_view hostPath);

// ---- Host side: packs for host tools (the batch export) ----------------------------------------
// These touch no state of the file services and may run on any thread at once. A host path
// through packs is the archive's host path followed by the names inside it, "/" between
// ("art/pack.zip/sub/inner.lzh/pic.ans"); relative paths are taken from the working directory.

struct PackedFile {
    std::string path;        // host path through the pack(s)
    std::uint64_t size = 0;  // as the archive gives it (0 when it does not)
    bool isPack = false;     // a pack inside: its files follow in the list, below its path
    bool encrypted = false;  // listed, but it cannot be read
    // A failure to name: the entry cannot be read (its name leads outside the pack, it is an
    // archive nested deeper than packs go, it is a pack inside that cannot be read) or, with
    // isPack, the pack inside is damaged and only the files listed below it could be read.
    std::string problem;
};

// Whether the host file is a pack (its signature, not its name).
bool isPackFile(const std::string& hostPath);
// Whether a host path through packs names a file inside one (names inside packs in any case).
bool packedFileExists(const std::string& hostPath);

// Every regular file inside the pack at `hostPath` (which may itself lie inside packs), in the
// archive's order, with the files of packs inside it, recursively (to the nesting limit), and the
// entries that cannot be read with their `problem`. False with a reason when the pack cannot be
// read at all; a damaged pack (one cut short, or whose directory disagrees with its members)
// gives what could be read, and `error` then says what is wrong ("damaged: ..."). At most
// `mostFiles` are given: a listing that reaches the bound stops there (`error` says so).
bool listPackedFiles(const std::string& hostPath, std::vector<PackedFile>& files, std::string& error,
                     std::size_t mostFiles = SIZE_MAX);

// The bytes of the file at `hostPath`, a host file or a file through packs (names inside packs
// in any case, as the file services find them), at most `limit` of
// them (more: false, "larger than the limit"). False with a one-line reason on failure. Each call
// reads the pack's directory afresh and decodes up to its file: to read a whole pack, use
// visitPackedFiles.
bool readPackedFile(const std::string& hostPath, std::string& data, std::uint64_t limit, std::string& error);

// Every regular file of the pack at `hostPath` (a host file), with its bytes, in one pass over the
// archive and over each pack inside it (to the nesting limit): a pack inside is visited first as
// itself (isPack set, no bytes), then its files, then, when it proved damaged, once more with
// `problem` saying how. An entry whose name leads outside the pack comes with `problem` and no
// bytes; a hard link with the bytes of the file it links to. A file larger than `limit` comes without bytes,
// with `problem` saying so; so does one that cannot be decoded or is encrypted. `visit` returns
// false to stop. False with a reason when the pack cannot be read at all (a damaged one gives
// what could be read, and `error` says why it ended early).
struct PackedData {
    PackedFile file;
    std::string bytes;
    std::string problem;  // empty when bytes holds the whole file
};
bool visitPackedFiles(const std::string& hostPath, std::uint64_t limit, bool (*visit)(void* context, const PackedData&),
                      void* context, std::string& error);
}  // namespace ansilink
