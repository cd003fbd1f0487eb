// The headless host: runs the whole program on the virtual clock with a script of keys, and
// records what happened (an event log, the screens at every wait for a key, the sound).
#pragma once

#include "host/code_pages.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace ansilink {

// One scripted key: typed once the program has been waiting for input for waitMs virtual
// milliseconds since the previous key.
struct ScriptKey {
    std::uint32_t waitMs = 200;
    std::uint8_t character = 0;  // 0 for an extended key
    std::uint8_t scanCode = 0;
};

// Words separated by spaces: ESC ENTER SPACE TAB BACKSPACE UP DOWN LEFT RIGHT PGUP PGDN HOME END
// (any case) or one printable character, each optionally preceded by a word "+MS".
bool parseKeyScript(std::string_view script, std::vector<ScriptKey>& keys, std::string& error);

struct HeadlessSettings {
    std::vector<ScriptKey> keys;
    std::string screensDir;  // empty: no screens
    std::string logFile;     // empty: no log
    std::string audioFile;   // empty: no audio
    int volume = 100;        // the audio's level, 0 to 100
    // Called each time the program blocks for a key, before its screen is written (a test looks at
    // the machine here).
    std::function<void()> onWait;
};

// Checks the headless options before a run: a key script that parses, a screens folder that
// exists (it is made when missing) and can be written, a log file and an audio file that can be
// written. false with a one-line reason otherwise.
bool prepareHeadlessSettings(const HostOptions& options, HeadlessSettings& settings, std::string& error);

struct HeadlessOutcome {
    int exitCode = 0;
    bool scriptRanOut = false;   // the program waited for a key after the last scripted one
    std::size_t keysTyped = 0;
    std::size_t screensWritten = 0;
    std::uint64_t endNs = 0;     // virtual time at the end of the run
    std::string error;           // an output file could not be written
};

// One whole run on the virtual clock under the headless hooks: setup() (the one reset of the
// virtual PC, resetVirtualPc on the virtual clock, and the parameters), then the hooks, then
// runProgram(entry); the log, screens and audio
// are written as the settings ask. Messages go to standard error; the result is the process's
// exit status (the program's exit code, 3 when the key script ran out, 1 when an output failed).
int runHeadlessSession(const HeadlessSettings& settings, const std::function<void()>& setup, int (*entry)(),
                       HeadlessOutcome* outcome = nullptr);

// The screen as displayed (25 rows from the display start, or as many as the cell height gives:
// 50 of an 8x8 font) as UTF-8 text in the font's code page (437 unless a viewed picture's font
// has another), one line per row.
std::string screenToUtf8(const std::uint8_t* cells, int rows = 25, const CodePage& page = cp437());

}  // namespace ansilink
