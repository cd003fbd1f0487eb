// Shared set-up for the browser tests: temporary host trees (support/temp_tree.h) mapped as drive
// C, a fresh machine, keys, reading back the drawn list rows, and counting the files the program
// opens.
#pragma once

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/virtual_pc.h"
#include "app/program.h"
#include "browser/catalog.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "support/temp_tree.h"

namespace browsertest {

namespace fs = std::filesystem;

using ansilink::testsupport::TempTree;

// A 128-byte SAUCE record with the given id, title and author (space-padded).
inline std::string sauceRecord(const std::string& title, const std::string& author, const std::string& id = "SAUCE") {
    std::string rec = id + "00";
    std::string t = title, a = author;
    t.resize(35, ' ');
    a.resize(20, ' ');
    rec += t + a;
    rec.resize(128, '\0');
    return rec;
}

inline std::string sauceFile(const std::string& body, const std::string& title, const std::string& author) {
    return body + '\x1a' + sauceRecord(title, author);
}

// A fresh machine and file services with drive C at the tree's root, the program's variables as
// start-up leaves them, and an empty catalogue and window.
inline void startAt(const TempTree& tree, const std::string& dosDirectory = "C:\\", char lastDrive = 'C') {
    ansilink::resetVirtualPc({.drives = {{'C', tree.root()}}});
    ansilink::startDirectory = "C:\\";
    ansilink::fileMask = "*.*";
    ansilink::lastDriveLetter = lastDrive;
    ansilink::chosenName = "";
    ansilink::changeDirectory(dosDirectory);
    (void)ansilink::ioResult();
    ansilink::catalog = ansilink::Catalog{};
    ansilink::browserState = ansilink::BrowserState{};
}

inline std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int i = 0; i < ansilink::catalog.entryCount; ++i)
        out.emplace_back(ansilink::catalog.entries[i].name.view());
    return out;
}

// Keys for the BIOS buffer: characters, or extended keys as 0 and a scan code.
struct Key {
    std::uint8_t ch, scan;
};
inline constexpr Key kEsc{27, 1}, kEnter{13, 0x1C}, kUp{0, 72}, kDown{0, 80}, kPgUp{0, 73}, kPgDn{0, 81},
    kHome{0, 71}, kEnd{0, 79}, kSpace{' ', 0x39};

// Runs the browser on the given keys (at most 15); the exit code is 0 when it returned by itself
// and 3 when it was still waiting for a key.
inline int browse(const std::vector<Key>& keys) {
    for (const Key& k : keys) ansilink::machine::pushKey(k.ch, k.scan);
    return ansilink::runProgram([] {
        ansilink::runBrowser();
        return 0;
    });
}

// The text of screen row `row`, columns `from` to `to` (1-based), and one cell's attribute.
inline std::string screenText(int row, int from = 1, int to = 80) {
    std::string s;
    for (int c = from; c <= to; ++c) s += static_cast<char>(ansilink::textPage[ansilink::cellOffset(row, c)]);
    return s;
}
inline std::uint8_t screenAttr(int row, int column) {
    return ansilink::textPage[static_cast<std::uint16_t>(ansilink::cellOffset(row, column) + 1)];
}

// The list window's row (1-7) that is drawn white on red, or 0 for none.
inline int highlightedRow() {
    for (int r = 0; r < 7; ++r)
        if (screenAttr(15 + r, 4) == 0x4F) return r + 1;
    return 0;
}

// Counts the files opened in one host directory, as the kernel reports them.
struct OpenCounter {
    int fd = -1;
    explicit OpenCounter(const fs::path& dir) {
        fd = inotify_init1(IN_NONBLOCK);
        if (fd >= 0) inotify_add_watch(fd, dir.c_str(), IN_OPEN);
    }
    ~OpenCounter() {
        if (fd >= 0) close(fd);
    }
    bool ok() const { return fd >= 0; }
    // The names of the files opened since the last call, in order, repeats kept.
    std::vector<std::string> take() {
        std::vector<std::string> opened;
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if ((e->mask & IN_OPEN) && !(e->mask & IN_ISDIR) && e->len > 0) opened.emplace_back(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        }
        return opened;
    }
};

}  // namespace browsertest
