// The program's one optional parameter: a single file to view at once, a directory to browse, or a
// directory and a wildcard mask for the browser's list.
#include "ansi/viewer.h"
#include "app/program.h"
#include "platform/dos.h"
#include "platform/pc.h"

namespace ansilink {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

bool hasWildcard(std::string_view text) {
    for (char c : text)
        if (c == '*' || c == '?') return true;
    return false;
}

// Whether the parameter names an existing directory. Its last component being "." or ".."
// always names one (on a drive that exists); otherwise a search for the exact name, directories
// included, must find a directory.
bool namesDirectory(std::string_view parameter) {
    if (parameter.empty() || isSeparator(parameter.back()) || hasWildcard(parameter)) return false;
    std::size_t start = parameter.size();
    while (start > 0 && !isSeparator(parameter[start - 1])) --start;
    std::string_view last = parameter.substr(start);
    if (last == "." || last == "..") return true;
    SearchRecord record;
    findFirst(parameter, kAttrDirectory, record);
    return dosError == 0 && (record.attribute & kAttrDirectory) != 0;
}

}  // namespace

void applyCommandLine() {
    if (paramCount() == 0) return;
    BoundedString<255> parameter = paramStr(1);
    // A DOS command line never holds an empty word; the host's translation of its current
    // directory may. It means the current directory: the browser starts there as without one.
    if (parameter.empty()) return;

    // Exactly one ordinary file matches: view it and end the program here.
    SearchRecord record;
    findFirst(parameter.view(), kAttrReadOnly, record);
    if (dosError == 0) {
        const BoundedString<12> found = record.name;
        findNext(record);
        // A mask names no file that can be opened: the file is the one the search found, in the
        // directory the parameter gives (which must leave room for its name).
        const bool masked = hasWildcard(parameter.view());
        std::size_t directoryLength = parameter.size();
        while (directoryLength > 0 && !isSeparator(parameter.view()[directoryLength - 1])) --directoryLength;
        const bool fits = !masked || directoryLength + found.size() <= chosenName.capacity;
        if (dosError == kErrNoMoreFiles && fits) {
            if (masked) {
                chosenName = parameter.view().substr(0, directoryLength);
                chosenName += found.view();
            } else {
                chosenName = parameter;  // as typed, cut to the 79 characters a DOS path may take
            }
            viewFile();
            restoreStartState();
            haltProgram(0);
        }
    }

    // A directory named as such ("ART", ".", "..", "C:\ART\PACKS") is browsed with every file
    // shown, as if it ended with a separator; splitting it as a name would give a mask such as
    // "ART.*" or "*." that hides every file.
    if (namesDirectory(parameter.view())) {
        fileMask = "*.*";
        changeDirectory(parameter.view());  // a failure stays pending for the first catalogue build
        return;
    }

    BoundedString<67> directory;
    BoundedString<8> name;
    BoundedString<4> extension;
    splitPath(parameter.view(), directory, name, extension);
    if (name.empty()) name = "*";
    if (extension.empty()) extension = ".*";
    fileMask = name;
    fileMask += extension;
    changeDirectory(directory.view());
}

}  // namespace ansilink
