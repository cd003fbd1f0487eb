// Host paths for the file services: absolute and normalised, split below a root, split where a
// regular file lies on the way (where a path goes on into a pack).
#include "platform/dos_host_paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ansilink::dosfs {

// An absolute host path with "." and ".." taken out lexically; relative paths are taken from the
// process's working directory. Empty when the path is relative and that directory cannot be
// named (getcwd fails: it is removed, or deeper than PATH_MAX): the path then names nothing,
// never the file of the same relative name below "/".
std::string normalizeHost(std::string_view path) {
    std::string full;
    if (path.empty() || path[0] != '/') {
        char buffer[PATH_MAX];
        if (getcwd(buffer, sizeof buffer) == nullptr) return {};
        full = buffer;
        full += '/';
    }
    full += path;
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < full.size()) {
        std::size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        std::string_view part(full.data() + i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (std::string_view p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

// True when `path` is `root` or lies below it; `rest` is then the part below.
bool belowRoot(const std::string& root, const std::string& path, std::string_view& rest) {
    if (root == "/") {
        rest = std::string_view(path).substr(1);
        return true;
    }
    if (path.compare(0, root.size(), root) != 0) return false;
    if (path.size() == root.size()) {
        rest = {};
        return true;
    }
    if (path[root.size()] != '/') return false;
    rest = std::string_view(path).substr(root.size() + 1);
    return true;
}

std::vector<std::string> splitHost(std::string_view rest) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t j = rest.find('/', i);
        if (j == std::string_view::npos) j = rest.size();
        if (j > i) parts.emplace_back(rest.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

bool isHostDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool splitAtFile(const std::string& path, std::string& onDisk, std::string& inside) {
    onDisk = path;
    inside.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;  // all of it is on disk
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string prefix = path.substr(0, at);
        if (::stat(prefix.c_str(), &st) != 0) return false;
        if (S_ISREG(st.st_mode)) {
            onDisk = prefix;
            inside = path.substr(at + 1);
            return true;
        }
    }
    return false;
}

}  // namespace ansilink::dosfs
