// The command-line step on arbitrary parameters over a small fixed tree: start-up, the command
// line, then (when it returns) the catalogue and the browser, with Esc typed whenever the program
// waits for a key. Every run must end with exit code 0 before the keys run out (a view ends with
// one Esc, the browser with one more), leave a well-formed catalogue (directories ascending, then
// files ascending, then the drives A: up to the last one, empty slots after), a mask of at most
// 14 characters, and a current directory on a drive, with no descriptor left open.
#include <string>
#include <vector>

#include "ansi/interpreter.h"
#include "app/virtual_pc.h"
#include "app/program.h"
#include "browser/catalog.h"
#include "fuzz_support.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/pc.h"

using namespace ansilink;

namespace {

std::string cRoot, dRoot;
int escapesLeft = 0;
bool browsed = false;

void makeTree() {
    std::string base = fuzzsupport::scratchRoot() + "/cmdline";
    cRoot = base + "/c";
    dRoot = base + "/d";
    for (const char* d : {"", "/c", "/c/ART", "/c/ART/OLD", "/c/EMPTY", "/c/-OLD", "/d", "/d/PACK"})
        mkdir((base + d).c_str(), 0755);
    std::string tall;
    for (int i = 0; i < 40; ++i) tall += "\x1b[1;3" + std::to_string(i % 8) + "mrow " + std::to_string(i) + "\r\n";
    std::string sauce = "\x1b[31mred\r\n\x1a" + std::string("SAUCE00Title") + std::string(116, ' ');
    fuzzsupport::writeFile(cRoot + "/ONE.ANS", "\x1b[2J\x1b[5;5Hhello\x1b[0m");
    fuzzsupport::writeFile(cRoot + "/ART/TALL.ANS", tall);
    fuzzsupport::writeFile(cRoot + "/ART/SAUCE.ANS", sauce);
    fuzzsupport::writeFile(cRoot + "/ART/A.TXT", "plain");
    fuzzsupport::writeFile(cRoot + "/ART/OLD/X.ANS", "x");
    fuzzsupport::writeFile(cRoot + "/long file name.ans", "long");
    fuzzsupport::writeFile(dRoot + "/PACK/P1.ANS", "p1");
    fuzzsupport::writeFile(dRoot + "/PACK/P2.ANS", "p2");
    symlink("..", (cRoot + "/ART/UP").c_str());
}

std::uint64_t lastKeyNs = 0;
constexpr std::uint64_t kSecond = 1000000000ull;

// Esc at once when the program blocks for a key; when it only polls (the scroller), after five
// seconds of virtual time. A run that outlives ten virtual minutes is stopped with code 99: it
// would not have ended for a user either.
void typeEscape(void*, bool blocking) {
    std::uint64_t now = machine::nowNs();
    if (now > 600 * kSecond) {
        machine::requestStop(99);
        return;
    }
    if (escapesLeft > 0 && (blocking || now - lastKeyNs > 5 * kSecond)) {
        --escapesLeft;
        lastKeyNs = now;
        machine::pushKey(27, 1);
    }
}

int entry() {
    initConsole();
    AnsiTerminal::bindPage();
    startUp();
    applyCommandLine();
    browsed = true;
    buildCatalog();
    runBrowser();
    FUZZ_CHECK(chosenName == "*");
    restoreStartState();
    return 0;
}

bool insideRoots(const std::string& host) {
    auto below = [&](const std::string& root) {
        return host.compare(0, root.size(), root) == 0 && (host.size() == root.size() || host[root.size()] == '/');
    };
    return below(cRoot) || below(dRoot);
}

void checkCatalog() {
    FUZZ_CHECK(catalog.entryCount >= 2 && catalog.entryCount <= 251);
    int i = 0;
    auto nameOf = [](int k) { return catalog.entries[k].name.view(); };
    for (; i < catalog.entryCount && catalog.entries[i].kind == Directory; ++i)
        if (i > 0) FUZZ_CHECK(compareBytes(nameOf(i - 1), nameOf(i)) < 0);
    int firstFile = i;
    for (; i < catalog.entryCount && (catalog.entries[i].kind == PlainFile || catalog.entries[i].kind == SauceFile); ++i)
        if (i > firstFile) FUZZ_CHECK(compareBytes(nameOf(i - 1), nameOf(i)) < 0);
    FUZZ_CHECK(i <= 225);
    char letter = 'A';
    for (; i < catalog.entryCount; ++i, ++letter) {
        FUZZ_CHECK(catalog.entries[i].kind == Drive);
        FUZZ_CHECK((catalog.entries[i].name.view() == std::string({letter, ':'})));
    }
    FUZZ_CHECK(letter - 1 == lastDriveLetter);
    for (int k = catalog.entryCount; k < 256; ++k) FUZZ_CHECK(catalog.entries[k].kind == EmptySlot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = [] {
        makeTree();
        return true;
    }();
    (void)ready;
    if (size > 800) return 0;
    fuzzsupport::Reader in{data, size};
    std::vector<std::string> params;
    while (!in.done() && params.size() < 3) {
        std::string p(in.until('\n'));
        if (p.size() > 255) p.resize(255);
        params.push_back(p);
    }

    resetVirtualPc({.drives = {{'C', cRoot}, {'D', dRoot}}, .params = params});
    AnsiTerminal::resetForRun();
    int descriptors = fuzzsupport::openDescriptors();
    escapesLeft = 4;
    lastKeyNs = 0;
    browsed = false;
    machine::setInputHook(typeEscape, nullptr);
    int code = runProgram(entry);
    FUZZ_CHECK(code == 0);
    FUZZ_CHECK(!fileMask.empty() && fileMask.size() <= 14);
    if (browsed) checkCatalog();
    BoundedString<255> cwd = getCurrentDirectory(0);
    std::string host = resolveHostPath(cwd.view());
    FUZZ_CHECK(!host.empty() && insideRoots(host));
    FUZZ_CHECK(fuzzsupport::openDescriptors() == descriptors);
    SoundEvent events[256];
    while (machine::drainSoundEvents(events, 256) == 256) {
    }
    return 0;
}
