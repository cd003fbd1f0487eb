// The headless run: the key script fed through the machine's input hook on the virtual clock, the
// event log from its trace hook, the screens written at every wait for a key, and the sound events
// collected for an offline rendering.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "host/audio/audio.h"
#include "host/headless/headless.h"
#include "platform/frame.h"
#include "platform/machine.h"

namespace ansilink {

namespace {

// Code page 437 as shown on screen, control codes included (0 is a blank).
constexpr std::uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,};

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

struct NamedKey {
    const char* name;
    std::uint8_t character;
    std::uint8_t scanCode;
};

constexpr NamedKey kNamedKeys[] = {
    {"ESC", 27, 0x01},  {"ENTER", 13, 0x1C}, {"SPACE", 32, 0x39}, {"TAB", 9, 0x0F},
    {"BACKSPACE", 8, 0x0E}, {"UP", 0, 0x48}, {"DOWN", 0, 0x50},  {"LEFT", 0, 0x4B},
    {"RIGHT", 0, 0x4D}, {"PGUP", 0, 0x49},   {"PGDN", 0, 0x51},  {"HOME", 0, 0x47},
    {"END", 0, 0x4F},
};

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
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

std::string parentOf(const std::string& file) {
    std::filesystem::path p(file);
    std::filesystem::path parent = p.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

struct FileCloser {
    void operator()(std::FILE* f) const { if (f) std::fclose(f); }
};

// Everything one run of the hooks needs; the hooks get it as their context.
struct Session {
    const HeadlessSettings* settings = nullptr;
    std::unique_ptr<std::FILE, FileCloser> log;
    std::size_t nextKey = 0;
    bool waiting = false;          // the program has asked for input since the previous key
    std::uint64_t waitStartNs = 0;
    bool collectSound = false;
    std::vector<SoundEvent> sound;
    std::size_t eventsSinceDrain = 0;
    HeadlessOutcome outcome;
};

void drainSound(Session& s) {
    if (!s.collectSound) {
        SoundEvent scratch[4096];
        while (machine::drainSoundEvents(scratch, 4096) == 4096) {}
        return;
    }
    for (;;) {
        std::size_t have = s.sound.size();
        s.sound.resize(have + 4096);
        std::size_t n = machine::drainSoundEvents(s.sound.data() + have, 4096);
        s.sound.resize(have + n);
        if (n < 4096) break;
    }
    s.eventsSinceDrain = 0;
}

void writeLogLine(std::FILE* f, const TraceEvent& e) {
    unsigned long long ms = e.timeNs / 1000000ull;
    unsigned long long micro = (e.timeNs / 1000ull) % 1000ull;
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

bool writeWhole(const std::string& path, const void* data, std::size_t size) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f.get()) == size;
    return std::fclose(f.release()) == 0 && ok;
}

void writeScreen(Session& s) {
    static Frame frame;  // large; the program thread is the only caller
    machine::snapshotFrame(frame);
    char stem[32];
    std::snprintf(stem, sizeof stem, "/%04zu", s.outcome.screensWritten + 1);
    std::string base = s.settings->screensDir + stem;
    constexpr std::size_t kScreenBytes = kTextRows * kTextColumns * 2;
    std::string text = screenToUtf8(frame.text);
    if (!writeWhole(base + ".bin", frame.text, kScreenBytes) || !writeWhole(base + ".txt", text.data(), text.size())) {
        if (s.outcome.error.empty()) s.outcome.error = "cannot write the screen " + base + ".bin/.txt: " + std::strerror(errno);
        return;
    }
    ++s.outcome.screensWritten;
}

void onInput(void* context, bool blocking) {
    auto& s = *static_cast<Session*>(context);
    if (s.collectSound) drainSound(s);
    if (blocking && s.settings->onWait) s.settings->onWait();
    if (blocking && !s.settings->screensDir.empty()) writeScreen(s);
    const std::vector<ScriptKey>& keys = s.settings->keys;
    if (s.nextKey >= keys.size()) {
        if (blocking) {
            s.outcome.scriptRanOut = true;
            machine::requestStop(3);
        }
        return;
    }
    std::uint64_t now = machine::nowNs();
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
    s.waiting = false;
}

}  // namespace

std::string screenToUtf8(const std::uint8_t* cells) {
    std::string out;
    out.reserve(kTextRows * (kTextColumns * 3 + 1));
    for (int row = 0; row < kTextRows; ++row) {
        for (int column = 0; column < kTextColumns; ++column)
            appendUtf8(out, kCp437[cells[(row * kTextColumns + column) * 2]]);
        out += '\n';
    }
    return out;
}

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
        if (word.size() > 1 && word[0] == '+') {
            if (waitGiven) { error = "--keys: two waits in a row before '" + std::string(word) + "'"; return false; }
            std::uint64_t ms = 0;
            for (char c : word.substr(1)) {
                if (c < '0' || c > '9' || ms > 100000000ull) {
                    error = "--keys: '" + std::string(word) + "' is not a wait (+ and a number of milliseconds)";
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
            error = "--keys: unknown key '" + std::string(word) +
                    "' (ESC ENTER SPACE TAB BACKSPACE UP DOWN LEFT RIGHT PGUP PGDN HOME END or one character)";
            return false;
        }
        keys.push_back(key);
        wait = 200;
        waitGiven = false;
    }
    if (waitGiven) { error = "--keys: a wait at the end with no key after it"; return false; }
    return true;
}

bool prepareHeadlessSettings(const HostOptions& options, HeadlessSettings& settings, std::string& error) {
    if (!parseKeyScript(options.keys, settings.keys, error)) return false;
    settings.screensDir = options.screensDir;
    settings.logFile = options.logFile;
    settings.audioFile = options.audioFile;
    if (!settings.screensDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(settings.screensDir, ec);
        if (!writableDirectory(settings.screensDir)) {
            error = "--screens: cannot write screens into '" + settings.screensDir + "'";
            return false;
        }
    }
    if (!settings.logFile.empty()) {
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(settings.logFile.c_str(), "w"));
        if (!f) {
            error = "--log: cannot write '" + settings.logFile + "': " + std::strerror(errno);
            return false;
        }
    }
    if (!settings.audioFile.empty()) {
        std::error_code ec;
        if (std::filesystem::is_directory(settings.audioFile, ec) || !writableDirectory(parentOf(settings.audioFile))) {
            error = "--audio: cannot write '" + settings.audioFile + "'";
            return false;
        }
    }
    return true;
}

int runHeadlessSession(const HeadlessSettings& settings, const std::function<void()>& setup, int (*entry)(),
                       HeadlessOutcome* outcomeOut) {
    auto session = std::make_unique<Session>();
    Session& s = *session;
    s.settings = &settings;
    s.collectSound = !settings.audioFile.empty();
    if (!settings.logFile.empty()) {
        s.log.reset(std::fopen(settings.logFile.c_str(), "w"));
        if (!s.log) {
            std::fprintf(stderr, "ansilink: --log: cannot write '%s': %s\n", settings.logFile.c_str(), std::strerror(errno));
            return 2;
        }
        static char buffer[1 << 16];
        std::setvbuf(s.log.get(), buffer, _IOFBF, sizeof buffer);
    }

    machine::reset(ClockKind::Virtual);
    machine::setTraceHook(onTrace, &s);
    machine::setInputHook(onInput, &s);
    setup();
    s.outcome.exitCode = runProgram(entry);
    s.outcome.endNs = machine::nowNs();
    machine::setTraceHook(nullptr, nullptr);
    machine::setInputHook(nullptr, nullptr);

    if (s.log && std::fclose(s.log.release()) != 0 && s.outcome.error.empty())
        s.outcome.error = "cannot write the log '" + settings.logFile + "'";
    if (s.collectSound) {
        drainSound(s);
        std::vector<std::int16_t> samples = renderAudio(s.sound, s.outcome.endNs);
        std::string why;
        if (!writeWav(settings.audioFile, samples, kAudioRate, why) && s.outcome.error.empty())
            s.outcome.error = "cannot write the audio '" + settings.audioFile + "': " + why;
    }

    int status = s.outcome.exitCode;
    if (s.outcome.scriptRanOut && status == 3) {
        std::uint64_t t = s.outcome.endNs;
        std::fprintf(stderr, "ansilink: the key script ran out while the program waits for a key (at %llu.%03llu ms)\n",
                     static_cast<unsigned long long>(t / 1000000ull), static_cast<unsigned long long>((t / 1000ull) % 1000ull));
    }
    if (!s.outcome.error.empty()) {
        std::fprintf(stderr, "ansilink: %s\n", s.outcome.error.c_str());
        if (status == 0) status = 1;
    }
    if (outcomeOut) *outcomeOut = s.outcome;
    return status;
}

}  // namespace ansilink
