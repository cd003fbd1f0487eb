// Shell commands for the tests that run programs: a word quoted for sh, a command's exit status
// with its standard output (and standard error) taken whole, and whether a program is on the PATH.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "files.h"
#include "temp_tree.h"

namespace ansilink::testsupport {

// A word quoted for the shell: inside single quotes, each ' written as '\''.
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct CommandResult {
    int status = -1;  // the exit status; -1 when the command could not run or did not exit
    std::string out;  // its standard output
    std::string err;  // its standard error, where it was taken
};

// Runs a command through sh, its standard error left as it is (add " 2>&1" to take it too).
inline CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return result;
    char buffer[65536];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) result.out.append(buffer, n);
    const int status = pclose(p);
    result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Runs a command through sh with its standard output and standard error each taken whole, through
// the files "stdout" and "stderr" of `scratch` (replaced at each run).
inline CommandResult runCapturing(const std::string& command, const TempTree& scratch) {
    const std::string out = scratch.path("stdout"), err = scratch.path("stderr");
    const int raw = std::system((command + " >" + quote(out) + " 2>" + quote(err)).c_str());
    return {raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(out), readFile(err)};
}

// The standard output of a shell command (empty when it cannot be run).
inline std::string shell(const std::string& command) { return runCommand(command).out; }

// Whether sh finds the program.
inline bool haveCommand(const std::string& name) {
    return std::system(("command -v " + quote(name) + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace ansilink::testsupport
