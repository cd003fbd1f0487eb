/*
 * Answers the DOS file services without touching a disk: searches find nothing, files read as
 * empty, and opening one still leaves ioResult at 0.
 */
#include "platform/dos.h"
namespace ansilink {
std::uint16_t dosError = 0;
// 18 is the DOS code for no more files, so a loop that runs while dosError is 0 ends before its
// first pass; the record stays unwritten.
void findFirst(std::string_view, std::uint8_t, SearchRecord&) { dosError = 18; }
void findNext(SearchRecord&) { dosError = 18; }
void changeDirectory(std::string_view) {}
BoundedString<255> getCurrentDirectory(std::uint8_t) { return "C:\\"; }
std::int32_t diskSize(std::uint8_t) { return -1; }
// The three outputs keep whatever the caller had in them.
void splitPath(std::string_view, BoundedString<67>&, BoundedString<8>&, BoundedString<4>&) {}
int paramCount() { return 0; }
BoundedString<255> paramStr(int) { return {}; }
std::uint16_t ioResult() { return 0; }
void BinaryFile::open(std::string_view) {}
std::uint32_t BinaryFile::fileSize() { return 0; }
void BinaryFile::seek(std::uint32_t) {}
std::uint32_t BinaryFile::read(void*, std::uint32_t) { return 0; }
void BinaryFile::close() {}
void TextFile::open(std::string_view) {}
// 26 is Ctrl-Z, the DOS end-of-text character, which agrees with atEof.
std::uint8_t TextFile::readChar() { return 26; }
bool TextFile::atEof() { return true; }
bool TextFile::atEoln() { return true; }
void TextFile::skipLine() {}
void TextFile::close() {}
void resetFileServices(const std::vector<DriveMapping>&, const std::vector<std::string>&) {}
std::vector<DriveMapping> defaultDrives() { return {}; }
void setDiskSizeHook(DiskSizeHook) {}
std::string resolveHostPath(std::string_view) { return {}; }
std::string dosPathForHost(std::string_view) { return {}; }
}
