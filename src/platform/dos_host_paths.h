// Host paths as the file services take them (platform-private): made absolute and normalised,
// split below a drive's root, and split where a regular file (a pack, perhaps) lies on the way.
// Plain functions of their arguments and the working directory: safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ansilink::dosfs {

// An absolute host path with "." and ".." taken out lexically; relative paths are taken from the
// process's working directory. Empty when the path is relative and that directory cannot be
// named (getcwd fails: it is removed, or deeper than PATH_MAX): the path then names nothing,
// never the file of the same relative name below "/".
std::string normalizeHost(std::string_view path);

// True when `path` is `root` or lies below it; `rest` is then the part below.
bool belowRoot(const std::string& root, const std::string& path, std::string_view& rest);

// The names of a relative host path, empty ones dropped.
std::vector<std::string> splitHost(std::string_view rest);

bool isHostDirectory(const std::string& path);

// Splits an absolute host path at its first component that is a regular file with names after
// it: the part on disk and the names inside (a pack's, if the file is one). A path that exists as
// a whole is all on disk (`inside` empty). One stat per component. False when the path does not
// exist and no leading part of it is a regular file (onDisk is then the whole path, inside empty).
bool splitAtFile(const std::string& path, std::string& onDisk, std::string& inside);

}  // namespace ansilink::dosfs
