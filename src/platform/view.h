// Inside the virtual PC: the calls that begin and end a view (see compat.h). Not for the program
// or the hosts.
#pragma once

#include <cstdint>
#include <string>

namespace ansilink::vpc {

// A TextFile was opened: fd is the open host file or entry of a pack (read with packs::preadAny
// only), size its size. Returns where its text ends under today's reading rules: the start of its
// SAUCE record and of the comment block before it; UINT64_MAX when nothing ends it early.
std::uint64_t beginView(const std::string& hostPath, int fd, std::uint64_t size);
// The viewed file was closed; moreUnread: data was left before its end.
void noteViewClosed(bool moreUnread);
// A gotoXY, a mode set or the next open: registers back to the mode's own, nothing viewed.
void endView();
// A fresh machine (after resetVideo): nothing viewed, no registers touched.
void resetView();
// The program's current directory changed.
void noteFolder(const std::string& dos, const std::string& host);
// Whether TextFile opens read LF-only files as CR LF.
bool unixLineEndsOn();

}  // namespace ansilink::vpc
