// Read-only by construction: whole runs under strace, which must show no open for writing, no
// create, rename, unlink, chmod, mkdir, rmdir or truncate outside what the run was asked to write
// (the headless host's --log, --screens and --audio, and an export's output).
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "hardening_support.h"
#include "support/archives.h"

using namespace hardening;

namespace {

// A missing strace makes the shell return a nonzero status, so the test below skips instead of
// failing.
bool stracePresent() { return system("strace -V >/dev/null 2>&1") == 0; }

// One writing call: the whole trace line, kept for the failure message, and the path as strace
// printed it, which may be relative; strayWrites resolves it.
struct Write {
    std::string line;
    std::string path;
};

// Every call of the trace that writes, with the path it touches. The trace is taken with -y, so a
// descriptor is shown with its path (`7</tmp/out>`): a name given relative to one (openat,
// renameat, unlinkat, mkdirat) is joined to it, and fchmod and ftruncate name theirs.
std::vector<Write> writesIn(const std::string& trace) {
    static const std::regex call(R"(^(\d+)\s+(\w+)\((.*)$)");
    static const std::regex token(R"rx(AT_FDCWD|\d+<((?:[^>\\]|\\.)*)>|"((?:[^"\\]|\\.)*)")rx");
    static const std::regex resumed(R"(^(\d+)\s+<\.\.\. \w+ resumed>(.*)$)");
    std::map<std::string, std::string> unfinished;  // pid -> the start of a call cut in two
    std::vector<Write> writes;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        // With several processes traced at once, a call can be cut in two lines: "PID name(args
        // <unfinished ...>" and later "PID <... name resumed>rest"; they are joined again.
        const std::string cut = " <unfinished ...>";
        if (line.size() > cut.size() && line.compare(line.size() - cut.size(), cut.size(), cut) == 0) {
            std::smatch p;
            const std::string start = line.substr(0, line.size() - cut.size());
            if (std::regex_search(start, p, std::regex(R"(^(\d+)\s)"))) unfinished[p[1]] = start;
            continue;
        }
        if (std::regex_match(line, m, resumed)) {
            const std::string pid = m[1];
            line = unfinished[pid] + std::string(m[2]);
            unfinished.erase(pid);
        }
        if (!std::regex_match(line, m, call)) continue;
        std::string name = m[2], rest = m[3];
        const std::size_t result = rest.rfind(") = ");
        if (result != std::string::npos) rest.resize(result);
        std::vector<std::string> paths, descriptors;
        std::string folder;  // the descriptor before a name, when there is one
        for (auto it = std::sregex_iterator(rest.begin(), rest.end(), token); it != std::sregex_iterator(); ++it) {
            const std::smatch& t = *it;
            if (t[1].matched) {
                folder = t[1];
                descriptors.push_back(folder);
            } else if (t[2].matched) {
                const std::string named = t[2];
                paths.push_back(!folder.empty() && named[0] != '/' ? folder + "/" + named : named);
                folder.clear();
            } else {
                folder.clear();
            }
        }
        const std::string first = paths.empty() ? "" : paths[0];
        if (name == "openat" || name == "open") {
            bool writing = rest.find("O_WRONLY") != std::string::npos || rest.find("O_RDWR") != std::string::npos ||
                           rest.find("O_CREAT") != std::string::npos || rest.find("O_TRUNC") != std::string::npos;
            if (writing) writes.push_back({line, first});
        } else if (name == "ftruncate" || name == "fchmod") {
            writes.push_back({line, descriptors.empty() ? "" : descriptors[0]});
        } else if (name == "renameat" || name == "renameat2" || name == "rename") {
            for (const std::string& p : paths) writes.push_back({line, p});
        } else {  // creat, unlink(at), chmod, fchmodat, mkdir(at), rmdir, truncate
            writes.push_back({line, first});
        }
    }
    return writes;
}

// A call not listed leaves no line in the trace. One added here also needs a branch in writesIn if
// it does not always write or its path is not the first quoted string.
const char* kTraced = "trace=open,openat,creat,rename,renameat,renameat2,unlink,unlinkat,chmod,fchmod,fchmodat,"
                      "mkdir,mkdirat,rmdir,truncate,ftruncate";

// Runs the binary under strace in `cwd`; returns the writes that are not below `allowed` (nor
// to the terminal devices, which a host may open for its screen).
std::vector<std::string> strayWrites(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& allowed,
                                     ChildResult& result, int& allowedWrites) {
    TempTree traceDir;
    std::string trace = traceDir.path("trace");
    std::vector<std::string> argv = {"strace", "-f", "-qq", "-y", "-e", kTraced, "-o", trace, ANSILINK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    result = runChild({argv, cwd.string(), false, 300});
    std::vector<std::string> stray;
    std::string prefix = allowed.string() + "/";
    for (const Write& w : writesIn(readFile(trace))) {
        std::string p = w.path;
        if (!p.empty() && p[0] != '/') p = cwd.string() + "/" + p;
        if (!allowed.empty() && (p == allowed.string() || p.compare(0, prefix.size(), prefix) == 0)) {
            ++allowedWrites;
            continue;
        }
        if (p == "/dev/null" || p == "/dev/tty") continue;
        stray.push_back(w.line);
    }
    return stray;
}

}  // namespace

TEST(ReadOnly, WholeSessionsWriteOnlyWhatTheyWereAskedTo) {
    if (!stracePresent()) GTEST_SKIP() << "strace is not installed";
    TempTree tree;
    tree.file("ART/TALL.ANS", picture(60) + "\x1a" + sauceRecord("Tall", "Someone"));
    tree.file("ART/SHORT.ANS", picture(4));
    tree.file("ART/OLD/X.ANS", picture(2));
    tree.file("README.TXT", "plain text\r\n");
    {
        using namespace ansilink::testsupport;
        // A pack inside a pack: a run that unpacked either level to disk would show up in the
        // trace.
        std::string inner = makeArchive(ArchiveKind::TarGz, {{"DEEP.ANS", picture(3)}});
        tree.file("PACKS/PACK.ZIP", makeArchive(ArchiveKind::ZipDeflate, {{"IN/PIC.ANS", picture(30) + "\x1a" + sauceRecord("Packed", "Someone")},
                                                                          {"INNER.TGZ", inner}}));
    }
    fs::path out = tree.dir("out");
    const fs::path before = tree.root();
    // Path to contents, with a marker for folders, so an added, removed or altered entry makes two
    // snapshots differ. What lies below out is left out, as the sessions write there.
    auto snapshot = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(tree.root()))
            if (e.path().string().rfind(out.string(), 0) != 0)
                files[e.path().string()] = e.is_regular_file() ? readFile(e.path()) : "<dir>";
        return files;
    };
    auto start = snapshot();

    struct Session {
        const char* what;
        std::vector<std::string> args;
    };
    const std::string screens = "--screens=" + (out / "screens").string();
    const std::vector<Session> sessions = {
        {"browse, view, scroll, back", {"--headless", "--keys=DOWN ENTER DOWN DOWN ENTER +3000 DOWN DOWN PGDN END HOME ESC UP ENTER ESC ESC ESC",
                                        screens, "--log=" + (out / "log.txt").string(), "--audio=" + (out / "run.wav").string()}},
        {"a file named on the command line", {"--headless", "--keys=ESC ESC", "ART/SHORT.ANS"}},
        {"a directory and a mask", {"--headless", "--keys=ENTER ESC ESC ESC", "ART/*.ANS"}},
        {"png export", {"--export=png", "ART/TALL.ANS", "-o", (out / "tall.png").string()}},
        {"text export", {"--export=utf8", "ART/TALL.ANS", "-o", (out / "tall.txt").string()}},
        {"text export to standard output", {"--export=bin", "ART/SHORT.ANS"}},
        {"browse into packs and view", {"--headless", "--keys=DOWN ENTER DOWN ENTER +3000 ESC HOME ENTER DOWN ENTER ESC ESC ESC",
                                        "PACKS/PACK.ZIP"}},
        {"a picture in a pack on the command line", {"--headless", "--keys=ESC ESC", "PACKS/PACK.ZIP/INNER.TGZ/DEEP.ANS"}},
        {"png export from a pack", {"--export=png", "PACKS/PACK.ZIP/IN/PIC.ANS", "-o", (out / "packed.png").string()}},
        {"batch export of a folder", {"--export=png", "--jobs=2", ".", "-o", (out / "batch").string() + "/"}},
    };
    for (const Session& s : sessions) {
        ChildResult r;
        int allowedWrites = 0;
        std::vector<std::string> stray = strayWrites(s.args, tree.root(), out, r, allowedWrites);
        // Only the first session has the screens option as its third argument. Its minimum of
        // three writes proves that the trace is really being read; otherwise an empty trace would
        // pass as a run without stray writes.
        if (s.args.size() > 2 && s.args[2] == screens) {
            EXPECT_GE(allowedWrites, 3) << "the trace shows the log, screens and audio";
        }
        EXPECT_FALSE(r.timedOut) << s.what;
        EXPECT_TRUE(r.exited && r.exitCode == 0) << s.what << ": " << r.err;
        for (const std::string& line : stray) ADD_FAILURE() << s.what << " wrote outside what it was asked to: " << line;
    }
    EXPECT_EQ(snapshot(), start) << "a file of the tree changed";
    // The outputs must exist, so a run that wrote nothing at all cannot pass for a read-only one.
    EXPECT_TRUE(fs::exists(out / "tall.png"));
    EXPECT_TRUE(fs::exists(out / "packed.png"));
    EXPECT_TRUE(fs::exists(out / "batch/ART/TALL.ANS.png"));
    EXPECT_TRUE(fs::exists(out / "log.txt"));
}
