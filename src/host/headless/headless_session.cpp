// The headless run: the key script fed through the machine's input hook on the virtual clock, the
// event log from its trace hook, the screens written at every wait for a key, and the sound events
// collected for an offline rendering.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "host/audio/audio.h"
#include "host/headless/headless.h"
#include "host/shown_name.h"
#include "platform/compat.h"
#include "platform/frame.h"
#include "host/cp437.h"
#include "platform/machine.h"
#include "platform/scan_codes.h"

namespace ansilink {

namespace {

// One word of the key script and the two bytes it stands for. A character of 0 means the scan code
// alone tells the key.
struct NamedKey {
    const char* name;
    std::uint8_t character;
    std::uint8_t scanCode;
};

// Words are matched whole against this table, so its order does not matter. SPACE has a name
// because spaces separate the words of a script.
constexpr NamedKey kNamedKeys[] = {
    {"ESC", 27, scan::kEsc},          {"ENTER", 13, scan::kEnter},  {"SPACE", 32, scan::kSpace},
    {"TAB", 9, scan::kTab},           {"BACKSPACE", 8, scan::kBackspace},
    {"UP", 0, scan::kUp},             {"DOWN", 0, scan::kDown},     {"LEFT", 0, scan::kLeft},
    {"RIGHT", 0, scan::kRight},       {"PGUP", 0, scan::kPageUp},   {"PGDN", 0, scan::kPageDown},
    {"HOME", 0, scan::kHome},         {"END", 0, scan::kEnd},
};

// Folds a to z by hand, so the process's locale plays no part; other bytes must match exactly. 'p'
// (112) becomes 'P' (80).
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Whether the folder exists as a directory we may create files in.
bool writableDirectory(const std::string& dir) {
    // With an error code is_directory reports false instead of throwing. Creating a file in a
    // folder needs both write and search permission, hence the two flags.
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// A bare "run.wav" has an empty parent, which stands for the current folder and becomes ".";
// "out/run.wav" gives "out".
std::string parentOf(const std::string& file) {
    std::filesystem::path p(file);
    std::filesystem::path parent = p.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Closes without reporting a failure. Where a failed close matters, the code releases the pointer
// and calls fclose itself.
struct FileCloser {
    void operator()(std::FILE* f) const { if (f) std::fclose(f); }
};

// Everything one run of the hooks needs; the hooks get it as their context.
struct Session {
    // Borrowed from the caller, who must keep it alive for the whole run.
    const HeadlessSettings* settings = nullptr;
    std::unique_ptr<std::FILE, FileCloser> log;
    // Index into settings->keys; once it reaches their number the script is used up.
    std::size_t nextKey = 0;
    bool waiting = false;          // the program has asked for input since the previous key
    // Has a meaning only while waiting is true; onInput sets it at the first request after a key.
    std::uint64_t waitStartNs = 0;
    // Set when an audio file is named; otherwise the sound events are taken off the queue and
    // dropped.
    bool collectSound = false;
    std::vector<SoundEvent> sound;
    std::size_t eventsSinceDrain = 0;
    HeadlessOutcome outcome;
};

// Empties the machine's queue in blocks of 4096, into the session's list or, with no audio wanted,
// into a scratch array. A block that comes back short means that the queue is empty.
void drainSound(Session& s) {
    if (!s.collectSound) {
        SoundEvent scratch[4096];
        while (machine::drainSoundEvents(scratch, 4096) == 4096) {}
        return;
    }
    for (;;) {
        std::size_t have = s.sound.size();
        // Makes room for a full block so that the machine writes straight into the vector, then
        // cuts it to what came. With 5000 events queued the passes bring 4096 and 904; with
        // exactly 4096 a second pass brings 0 and ends the loop. The data pointer is taken after
        // the resize, which may move the storage.
        s.sound.resize(have + 4096);
        std::size_t n = machine::drainSoundEvents(s.sound.data() + have, 4096);
        s.sound.resize(have + n);
        if (n < 4096) break;
    }
    s.eventsSinceDrain = 0;
}

// Writes one line: the virtual time in milliseconds with three decimals, the event's name and its
// arguments. The time is cut, not rounded: 1234567890 ns gives 1234 and 567, printed as 1234.567.
void writeLogLine(std::FILE* f, const TraceEvent& e) {
    unsigned long long ms = e.timeNs / 1000000ull;
    unsigned long long micro = (e.timeNs / 1000ull) % 1000ull;
    // Each argument brings its own leading space, so an event without arguments leaves no blank at
    // the end of its line.
    char args[64];
    const char* name = "";
    args[0] = 0;
    switch (e.kind) {
        case TraceKind::Mode: name = "mode"; std::snprintf(args, sizeof args, " %d", e.a); break;
        case TraceKind::Cursor: name = "cursor"; std::snprintf(args, sizeof args, " %d %d", e.a, e.b); break;
        case TraceKind::Sound: name = "sound"; std::snprintf(args, sizeof args, " %d", e.a); break;
        case TraceKind::NoSound: name = "nosound"; break;
        case TraceKind::Dac: name = "dac"; std::snprintf(args, sizeof args, " %d %d %d %d", e.a, e.b, e.c, e.d); break;
        case TraceKind::Crtc: name = "crtc"; std::snprintf(args, sizeof args, " %d %d", e.a, e.b); break;
        case TraceKind::Char: name = "char"; std::snprintf(args, sizeof args, " %d %d %d %d", e.a, e.b, e.c, e.d); break;
        case TraceKind::Wait: name = "wait"; break;
        case TraceKind::Key: name = "key"; std::snprintf(args, sizeof args, " %d", e.a); break;
        case TraceKind::Music: {
            name = "music";
            // A music code other than these four is logged as "?", so the line still appears.
            const char* what = e.a == kMusicCreate ? "create" : e.a == kMusicModule ? "module"
                             : e.a == kMusicPlay ? "play" : e.a == kMusicDestroy ? "destroy" : "?";
            std::snprintf(args, sizeof args, " %s", what);
            break;
        }
        case TraceKind::Exit: name = "exit"; std::snprintf(args, sizeof args, " %d", e.a); break;
    }
    std::fprintf(f, "%llu.%03llu %s%s\n", ms, micro, name, args);
}

void onTrace(void* context, const TraceEvent& event) {
    auto& s = *static_cast<Session*>(context);
    if (s.log) writeLogLine(s.log.get(), event);
    // The machine's queue is bounded: take the sound events off it as the run goes.
    if (++s.eventsSinceDrain >= 4096) drainSound(s);
}

// True only when every byte was accepted and the close succeeded: buffered data may reach the disk
// no earlier than the close, so a full disk can show up there.
bool writeWhole(const std::string& path, const void* data, std::size_t size) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f.get()) == size;
    // The release keeps the deleter from closing the file a second time. The close stands first in
    // the condition, so it also happens after a failed write.
    return std::fclose(f.release()) == 0 && ok;
}

// Writes one screen as three files with a common number: the raw cells, the text and the colours.
// The number comes from screensWritten, which moves on only when all three are written, so a
// failed screen's number is used again.
void writeScreen(Session& s) {
    static Frame frame;  // large; the program thread is the only caller
    machine::snapshotFrame(frame);
    char stem[32];
    // At least four digits, padded with zeros: the first screen is /0001. The slash joins the stem
    // to the folder's name.
    std::snprintf(stem, sizeof stem, "/%04zu", s.outcome.screensWritten + 1);
    std::string base = s.settings->screensDir + stem;
    // The rows the screen shows: 25 of 16 scanlines, 50 of a picture's 8x8 font.
    const int rows = frame.cellHeight ? 400 / frame.cellHeight : kTextRows;
    // Two bytes a cell, the character first, as screenToUtf8 steps through them.
    const std::size_t screenBytes = std::size_t(rows) * kTextColumns * 2;
    const compat::Shown shown = compat::shown();
    std::string text = screenToUtf8(frame.text, rows, codePageOf(shown.viewing ? shown.font : nullptr));
    // The colours the screen is shown in: the DAC's colour of each of the 16 attribute colours, as
    // #RRGGBB in attribute order, then whether attribute bit 7 blinks or brightens the background.
    std::string colours;
    for (int c = 0; c < 16; ++c) {
        // Two lookups: the attribute colour selects a DAC entry, and that holds the red, green and
        // blue levels. The masks below keep the six bits of each level.
        const std::uint8_t* e = frame.dac[frame.attributePalette[c]];
        char line[16];
        std::snprintf(line, sizeof line, "#%02X%02X%02X\n", dacTo8(e[0] & 0x3F), dacTo8(e[1] & 0x3F), dacTo8(e[2] & 0x3F));
        colours += line;
    }
    colours += frame.blinkEnabled ? "blink\n" : "bright backgrounds\n";
    if (!writeWhole(base + ".bin", frame.text, screenBytes) || !writeWhole(base + ".txt", text.data(), text.size()) ||
        !writeWhole(base + ".pal", colours.data(), colours.size())) {
        // The first failure of the run is the one reported; later ones do not replace it.
        if (s.outcome.error.empty()) s.outcome.error = "cannot write the screen " + shownName(base) + ".bin/.txt/.pal: " + std::strerror(errno);
        return;
    }
    ++s.outcome.screensWritten;
}

// Called when the program asks for input: blocking when it waits for a key, otherwise a poll. The
// screen is written before a key is pushed, so it shows what the program had drawn when it asked.
void onInput(void* context, bool blocking) {
    auto& s = *static_cast<Session*>(context);
    if (s.collectSound) drainSound(s);
    if (blocking && s.settings->onWait) s.settings->onWait();
    if (blocking && !s.settings->screensDir.empty()) writeScreen(s);
    const std::vector<ScriptKey>& keys = s.settings->keys;
    if (s.nextKey >= keys.size()) {
        // A picture standing still in the scroller waits for a key too: its screen is the last.
        const bool still = !blocking && machine::parkedStill();
        // A poll has not written a screen above, so this one does; a blocking call already has,
        // and still is false for it.
        if (still && !s.settings->screensDir.empty()) writeScreen(s);
        if (blocking || still) {
            // The flag and the status go together: runHeadlessSession needs both to tell this end
            // from a program that exits with 3 by itself.
            s.outcome.scriptRanOut = true;
            machine::requestStop(3);
        }
        return;
    }
    std::uint64_t now = machine::nowNs();
    // The wait counts from the first request after the previous key, and later polls leave that
    // start alone. With a wait of 200 ms first asked for at 1000 ms the key is due at 1200: a poll
    // at 1100 returns without it, and a blocking call at 1150 spends 50 ms and types it.
    if (!s.waiting) {
        s.waiting = true;
        s.waitStartNs = now;
    }
    const ScriptKey& key = keys[s.nextKey];
    std::uint64_t due = s.waitStartNs + static_cast<std::uint64_t>(key.waitMs) * 1000000ull;
    if (now < due) {
        if (!blocking) return;  // a poll: the program goes on and asks again
        machine::spend(due - now);
    }
    machine::pushKey(key.character, key.scanCode);
    ++s.nextKey;
    ++s.outcome.keysTyped;
    // The next key's wait begins at the next request, not at this moment.
    s.waiting = false;
}

}  // namespace

// Takes the first byte of each cell through the code page and skips the second, the attribute. The
// caller must supply rows times kTextColumns cells.
std::string screenToUtf8(const std::uint8_t* cells, int rows, const CodePage& page) {
    std::string out;
    // Three bytes hold any code point up to U+FFFF in UTF-8, and each row adds a line end.
    out.reserve(std::size_t(rows) * (kTextColumns * 3 + 1));
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < kTextColumns; ++column)
            appendUtf8(out, page.unicode[cells[(row * kTextColumns + column) * 2]]);
        out += '\n';
    }
    return out;
}

// Splits the script at spaces and keeps a pending wait for the next key: "+500 ESC a" gives ESC
// after 500 ms and a after the default 200. An empty script is valid and gives no keys. On failure
// keys may hold those read before the bad word.
bool parseKeyScript(std::string_view script, std::vector<ScriptKey>& keys, std::string& error) {
    keys.clear();
    std::uint32_t wait = 200;
    bool waitGiven = false;
    std::size_t i = 0;
    while (i < script.size()) {
        if (script[i] == ' ') { ++i; continue; }
        std::size_t end = script.find(' ', i);
        if (end == std::string_view::npos) end = script.size();
        std::string_view word = script.substr(i, end - i);
        i = end;
        // A lone "+" is one character long and so goes on to be read as the plus key.
        if (word.size() > 1 && word[0] == '+') {
            if (waitGiven) { error = "--keys: two waits in a row before '" + shownName(word) + "'"; return false; }
            std::uint64_t ms = 0;
            for (char c : word.substr(1)) {
                // The bound is tested before each digit is added, so the largest value is
                // 1000000009, which fits the 32-bit wait.
                if (c < '0' || c > '9' || ms > 100000000ull) {
                    error = "--keys: '" + shownName(word) + "' is not a wait (+ and a number of milliseconds)";
                    return false;
                }
                ms = ms * 10 + static_cast<std::uint64_t>(c - '0');
            }
            wait = static_cast<std::uint32_t>(ms);
            waitGiven = true;
            continue;
        }
        ScriptKey key;
        key.waitMs = wait;
        bool known = false;
        if (word.size() == 1) {
            auto c = static_cast<unsigned char>(word[0]);
            // Printable ASCII without the space. The case is kept, and the scan code stays 0.
            if (c >= 33 && c < 127) { key.character = c; known = true; }
        } else {
            for (const NamedKey& named : kNamedKeys) {
                if (equalsIgnoringCase(word, named.name)) {
                    key.character = named.character;
                    key.scanCode = named.scanCode;
                    known = true;
                    break;
                }
            }
        }
        if (!known) {
            error = "--keys: unknown key '" + shownName(word) +
                    "' (ESC ENTER SPACE TAB BACKSPACE UP DOWN LEFT RIGHT PGUP PGDN HOME END or one character)";
            return false;
        }
        keys.push_back(key);
        // A wait holds for one key, so the default comes back.
        wait = 200;
        waitGiven = false;
    }
    if (waitGiven) { error = "--keys: a wait at the end with no key after it"; return false; }
    return true;
}

// Whether an output of the run would overwrite a file the command line names to view: --log or
// --audio naming it (the log is opened, and so emptied, before the picture is read), or --screens
// naming its folder while its name is one a screen takes (0001.txt, .bin, .pal). False with the reason.
bool outputsSpareThePictures(const HostOptions& options, std::string& error) {
    // Device and inode identify a file whatever path leads to it, so links and other spellings of
    // the name are caught.
    auto same = [](const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; };
    for (const std::string& arg : options.programArgs) {
        struct stat picture {};
        // An argument that names no existing regular file has no contents to lose.
        if (::stat(arg.c_str(), &picture) != 0 || !S_ISREG(picture.st_mode)) continue;
        for (const auto& [option, file] : {std::pair{"--log", options.logFile}, std::pair{"--audio", options.audioFile}}) {
            struct stat output {};
            if (!file.empty() && ::stat(file.c_str(), &output) == 0 && same(output, picture)) {
                error = std::string(option) + ": '" + shownName(file) + "' is the picture to view; choose another file";
                return false;
            }
        }
        // Splits at the last slash: "art/0001.bin" gives folder "art" and name "0001.bin",
        // "/0001.bin" gives "/", and a name without a slash gives ".".
        const std::size_t slash = arg.rfind('/');
        const std::string name = slash == std::string::npos ? arg : arg.substr(slash + 1);
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : arg.substr(0, slash);
        // The length is tested first, which makes the step of four characters and the comparisons
        // at position 4 valid.
        const bool screenName = name.size() == 8 && std::all_of(name.begin(), name.begin() + 4, ::isdigit) &&
                                (name.compare(4, 4, ".txt") == 0 || name.compare(4, 4, ".bin") == 0 || name.compare(4, 4, ".pal") == 0);
        struct stat screens {}, here {};
        if (screenName && !options.screensDir.empty() && ::stat(options.screensDir.c_str(), &screens) == 0 &&
            ::stat(folder.c_str(), &here) == 0 && same(screens, here)) {
            error = "--screens: '" + shownName(options.screensDir) + "' holds the picture to view under a screen's name; choose another folder";
            return false;
        }
    }
    return true;
}

// The order matters: the picture check must come before the log is opened below, since that
// empties the file.
bool prepareHeadlessSettings(const HostOptions& options, HeadlessSettings& settings, std::string& error) {
    if (!parseKeyScript(options.keys, settings.keys, error)) return false;
    if (!outputsSpareThePictures(options, error)) return false;
    settings.screensDir = options.screensDir;
    settings.logFile = options.logFile;
    settings.audioFile = options.audioFile;
    settings.volume = options.volume;
    if (!settings.screensDir.empty()) {
        std::error_code ec;
        // Its error is not looked at, because the test after it decides: the folder must now exist
        // and take files.
        std::filesystem::create_directories(settings.screensDir, ec);
        if (!writableDirectory(settings.screensDir)) {
            error = "--screens: cannot write screens into '" + shownName(settings.screensDir) + "'";
            return false;
        }
    }
    if (!settings.logFile.empty()) {
        // Creates or empties the log to prove that it can be written, then closes it;
        // runHeadlessSession opens it again.
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(settings.logFile.c_str(), "w"));
        if (!f) {
            error = "--log: cannot write '" + shownName(settings.logFile) + "': " + std::strerror(errno);
            return false;
        }
    }
    if (!settings.audioFile.empty()) {
        std::error_code ec;
        // The audio is written after the run, so here only its folder is tested and no file is
        // created.
        if (std::filesystem::is_directory(settings.audioFile, ec) || !writableDirectory(parentOf(settings.audioFile))) {
            error = "--audio: cannot write '" + shownName(settings.audioFile) + "'";
            return false;
        }
    }
    return true;
}

int runHeadlessSession(const HeadlessSettings& settings, const std::function<void()>& setup, int (*entry)(),
                       HeadlessOutcome* outcomeOut) {
    // The hooks are given this object's address, so it must stay in place until they are removed.
    auto session = std::make_unique<Session>();
    Session& s = *session;
    s.settings = &settings;
    s.collectSound = !settings.audioFile.empty();
    if (!settings.logFile.empty()) {
        s.log.reset(std::fopen(settings.logFile.c_str(), "w"));
        if (!s.log) {
            std::fprintf(stderr, "ansilink: --log: cannot write '%s': %s\n", shownName(settings.logFile).c_str(), std::strerror(errno));
            return 2;
        }
        // The buffer must outlive the stream, and setvbuf must come before the first write.
        static char buffer[1 << 16];
        std::setvbuf(s.log.get(), buffer, _IOFBF, sizeof buffer);
    }

    setup();  // the one reset, which clears hooks: they come after it
    machine::setTraceHook(onTrace, &s);
    machine::setInputHook(onInput, &s);
    s.outcome.exitCode = runProgram(entry);
    s.outcome.endNs = machine::nowNs();
    // No hook may be called once the log is closed and the session is gone.
    machine::setTraceHook(nullptr, nullptr);
    machine::setInputHook(nullptr, nullptr);

    if (s.log && std::fclose(s.log.release()) != 0 && s.outcome.error.empty())
        s.outcome.error = "cannot write the log '" + shownName(settings.logFile) + "'";
    if (s.collectSound) {
        // Takes the events that came after the last drain; without them the end of the sound would
        // be missing.
        drainSound(s);
        std::vector<std::int16_t> samples = renderAudio(s.sound, s.outcome.endNs, settings.volume);
        std::string why;
        if (!writeWav(settings.audioFile, samples, kAudioRate, why) && s.outcome.error.empty())
            s.outcome.error = "cannot write the audio '" + shownName(settings.audioFile) + "': " + why;
    }

    int status = s.outcome.exitCode;
    if (s.outcome.scriptRanOut && status == 3) {
        std::uint64_t t = s.outcome.endNs;
        std::fprintf(stderr, "ansilink: the key script ran out while the program waits for a key (at %llu.%03llu ms)\n",
                     static_cast<unsigned long long>(t / 1000000ull), static_cast<unsigned long long>((t / 1000ull) % 1000ull));
    }
    if (!s.outcome.error.empty()) {
        std::fprintf(stderr, "ansilink: %s\n", s.outcome.error.c_str());
        // A failed output changes only a status of 0; the program's own code, or the 3 of a script
        // that ran out, is kept.
        if (status == 0) status = 1;
    }
    // Reached after a run; the early return for a log that cannot be opened leaves the caller's
    // outcome as it was.
    if (outcomeOut) *outcomeOut = s.outcome;
    return status;
}

}  // namespace ansilink
