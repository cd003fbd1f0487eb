// Host command line: words that begin with "--" are host options, every other word belongs to the
// program (or names the input and output of an export).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "host/host.h"
#include "host/shown_name.h"
#include "platform/compat.h"
#include "platform/fonts.h"

namespace ansilink {

namespace {

// A value that must be one of a few words: out takes the word's number; false when it is none.
template <typename T>
struct Choice {
    std::string_view word;
    T value;
};
// T is taken from out and N from the braced list, so a call can write its choices in place. The
// match is exact and respects case.
template <typename T, std::size_t N>
bool choose(std::string_view text, const Choice<T> (&choices)[N], T& out) {
    for (const Choice<T>& c : choices) {
        if (text == c.word) {
            out = c.value;
            return true;
        }
    }
    return false;
}

bool parseInt(const std::string& text, int low, int high, int& out) {
    // At most four digits, so the sum stays within 9999 and cannot overflow. Leading zeros count
    // towards the length: "0100" is 100, but "00100" is refused.
    if (text.empty() || text.size() > 4) return false;
    int v = 0;
    for (char c : text) {
        // Signs and blanks are refused too, so a negative number never gets as far as the range
        // check.
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    out = v;
    return true;
}

// --drive=L:PATH: a letter from C to Z and a folder that exists, or a pack (an archive file, or a
// folder or pack inside one: "art/pack.zip", "art/pack.zip/SUB"; under --strict, which reads packs
// as plain files, a pack is refused once every option is read). The letter is kept in upper case,
// the folder as given (the file services make it absolute), with a leading "~/" taken as $HOME:
// the shell does not expand a tilde inside an option word.
bool parseDrive(const std::string& text, const std::string& home, std::vector<DriveMapping>& drives,
                std::string& error) {
    // An empty text gives the letter 0, which the next check refuses together with everything
    // outside C to Z.
    char letter = text.empty() ? 0 : text[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    // Three characters are the least that leaves a path after "L:", so path is never empty below.
    if (text.size() < 3 || text[1] != ':' || letter < 'C' || letter > 'Z') {
        error = "--drive wants L:PATH, a drive letter from C to Z and a folder or pack (--drive=E:~/art)";
        return false;
    }
    std::string path = text.substr(2);
    // Only the tilde is cut off: with a home of /home/u, "~/art" becomes /home/u/art. Another
    // user's "~name" is left as it is, and so is every tilde when HOME is unset or empty.
    if (!home.empty() && (path == "~" || path.rfind("~/", 0) == 0)) path = home + path.substr(1);
    struct stat st {};
    // A folder is accepted at once; the pack test is asked only for what stat does not know as a
    // directory, which includes paths that lead inside an archive.
    if ((::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) && !isPackDriveRoot(path)) {
        error = "--drive=" + shownName(text) + ": " + shownName(path) + " is not a folder or a pack";
        return false;
    }
    // A relative folder is taken from the working directory, which must then have a name.
    if (path[0] != '/') {
        if (std::string problem = workingDirectoryProblem(); !problem.empty()) {
            error = "--drive=" + shownName(text) + ": " + problem + ": give the folder's full path";
            return false;
        }
    }
    for (const DriveMapping& d : drives) {
        // The letter is already in upper case, so "e:" and "E:" count as the same drive.
        if (d.letter == letter) {
            error = std::string("--drive: ") + letter + ": is given twice";
            return false;
        }
    }
    // Reached only when every check has passed, so a refused option leaves the list as it was.
    drives.push_back(DriveMapping{letter, path});
    return true;
}

// An unset variable and an empty one look the same to the caller. Where the difference matters,
// getenv is asked directly.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

HostEnvironment readHostEnvironment() {
    HostEnvironment e;
    e.home = variable("HOME");
    e.term = variable("TERM");
    e.colorTerm = variable("COLORTERM");
    // As ncurses takes it: a number from 1 to 1000 (what atoi reads of it).
    if (const char* delay = std::getenv("ESCDELAY")) {
        // atoi stops at the first character that is no digit, so "50ms" counts as 50. Text without
        // a number gives 0, falls outside the range and leaves the default in place.
        const int ms = std::atoi(delay);
        if (ms >= 1 && ms <= 1000) e.escapeDelayMs = ms;
    }
    const std::string software = variable("LIBGL_ALWAYS_SOFTWARE");
    // Every value except an empty one and exactly "0" turns this on, even a word such as "false".
    e.softwareGl = !software.empty() && software != "0";
    // Either an X11 or a Wayland display is enough.
    e.display = !variable("DISPLAY").empty() || !variable("WAYLAND_DISPLAY").empty();
    // Set but empty still counts as set here, unlike in the lines around it.
    e.pulseRuntimePathSet = std::getenv("PULSE_RUNTIME_PATH") != nullptr;
    e.xdgRuntimeDir = variable("XDG_RUNTIME_DIR");
    e.xdgConfigHome = variable("XDG_CONFIG_HOME");
    return e;
}

namespace {

// The host options, one row each: the word, whether it takes a value (--name=VALUE, or for
// FlagOrNext also the next word), what it sets, and its lines in --help. A row without a word is a
// line of --help that belongs to the option above it (another form of it); a row with an empty
// `usage` is an option that --help leaves to the row that shows its form.
enum class Takes { Nothing, Value, ValueOrNextWord };
enum class Section { Host, Diagnostics };
using SetOption = void (*)(HostOptions& o, const std::string& value);

struct OptionRow {
    std::string_view name;   // "--scale"; empty for a further help line of the row above
    Takes takes;
    SetOption set;
    Section section;
    int depth;               // 0, or 1 for an option that belongs with the one above it in --help
    std::string_view usage;  // the option's form in --help ("--scale=N"); empty: shown elsewhere
    std::string_view help;   // its description, lines separated by '\n'
};

void wholeNumber(const std::string& v, int low, int high, int& out, std::string& error, const char* message) {
    if (!parseInt(v, low, high, out)) error = message;
}

const OptionRow kOptionRows[] = {
    {"--window", Takes::Nothing, [](HostOptions& o, const std::string&) { o.host = HostKind::Window; },
     Section::Host, 0, "--window", "show the program in a window (default when there is a display)"},
    {"--terminal", Takes::Nothing, [](HostOptions& o, const std::string&) { o.host = HostKind::Terminal; },
     Section::Host, 0, "--terminal", "show it in this terminal (default without a display)"},
    {"--headless", Takes::Nothing, [](HostOptions& o, const std::string&) { o.host = HostKind::Headless; },
     Section::Host, 0, "--headless", "run on a virtual clock with no display, for tests and checks"},
    {"--keys", Takes::Value, [](HostOptions& o, const std::string& v) { o.keys = v; o.keysGiven = true; },
     Section::Host, 1, "--keys=SCRIPT",
     "keys to type: ESC ENTER SPACE TAB BACKSPACE UP DOWN LEFT RIGHT\n"
     "PGUP PGDN HOME END or one character, each optionally after +MS"},
    {"--screens", Takes::Value, [](HostOptions& o, const std::string& v) { o.screensDir = v; },
     Section::Host, 1, "--screens=DIR", "write the screen each time the program waits for a key"},
    {"--log", Takes::Value, [](HostOptions& o, const std::string& v) { o.logFile = v; },
     Section::Host, 1, "--log=FILE", "write one line per event"},
    {"--audio", Takes::Value, [](HostOptions& o, const std::string& v) { o.audioFile = v; },
     Section::Host, 1, "--audio=FILE.wav", "write the speaker and the music (48 kHz, 16-bit mono)"},
    {"--scale", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         wholeNumber(v, 1, 16, o.scale, o.error, "--scale wants a whole number from 1 to 16");
     },
     Section::Host, 0, "--scale=N", "window scale (whole number)"},
    {"--aspect", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         if (!choose(v, {{"off", false}, {"on", true}}, o.aspect)) o.error = "--aspect wants on or off";
     },
     Section::Host, 0, "--aspect=off", "square pixels instead of the 4:3 shape of a VGA monitor"},
    {"--mute", Takes::Nothing, [](HostOptions& o, const std::string&) { o.mute = true; },
     Section::Host, 0, "--mute", "no sound"},
    {"--volume", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         wholeNumber(v, 0, 100, o.volume, o.error, "--volume wants a whole number from 0 to 100");
     },
     Section::Host, 0, "--volume=N", "the level of the whole mix, 0 to 100 (default 100)"},
    {"--quick", Takes::Nothing, [](HostOptions& o, const std::string&) { o.quick = true; },
     Section::Host, 0, "--quick",
     "the show's noise bursts, typed messages and pauses ten times\n"
     "faster (the browser, scrolling and music keep their pace)"},
    {"--drive", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         std::string error;
         if (!parseDrive(v, o.environment.home, o.drives, error)) o.error = error;
     },
     Section::Host, 0, "--drive=L:PATH",
     "drive L: (C to Z) is the folder or pack PATH; repeatable. Without it\n"
     "C: is / and D: is your home folder"},
    {"--colors", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         if (!choose(v, {{"16", 16}, {"256", 256}, {"24", 24}}, o.colors)) o.error = "--colors wants 16, 256 or 24";
     },
     Section::Host, 0, "--colors=16|256|24",
     "the terminal's colours (terminal host, --export=utf8); by default\n"
     "24-bit when COLORTERM says so, else what terminfo reports, else 16"},
    {"--export", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         if (v != "bin" && v != "utf8" && v != "png") o.error = "unknown export format '" + shownName(v) + "' (bin, utf8 or png)";
         o.exportFormat = v;
     },
     Section::Host, 0, "--export=bin FILE [-o OUT]", "the rendered picture as BinaryText (160 bytes a row)"},
    {"", Takes::Nothing, nullptr, Section::Host, 0, "--export=utf8 FILE [-o OUT]",
     "the rendered picture as UTF-8 text with colours"},
    {"", Takes::Nothing, nullptr, Section::Host, 0, "--export=png FILE -o OUT.png", "the rendered picture as a PNG image"},
    {"--font-width", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         if (!choose(v, {{"8", 8}, {"9", 9}}, o.fontWidth)) o.error = "--font-width wants 8 or 9";
         o.fontWidthGiven = true;
     },
     Section::Host, 1, "--font-width=8|9",
     "8-dot or 9-dot character cells (png, window); without it a\n"
     "picture whose SAUCE asks for 8-pixel letter spacing gets 8"},
    {"--ice", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         if (v != "sauce" && v != "on" && v != "off") o.error = "--ice wants sauce, on or off";
         o.ice = v;
     },
     Section::Host, 0, "--ice=sauce|on|off",
     "attribute bit 7 as a bright background instead of blink while\n"
     "a picture is viewed: as its SAUCE says (default), always, never"},
    {"--font", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         if (v == "list") o.fontList = true;
         else if (const Font* font = fonts::byName(v)) o.font = font->name;
         else o.error = "unknown font '" + shownName(v) + "' (--font=list names them)";
     },
     Section::Host, 0, "--font=NAME",
     "every picture in this font (--font=list names them); without it\n"
     "a picture is drawn in the font its SAUCE record names, if ours"},
    {"--strict", Takes::Nothing, [](HostOptions& o, const std::string&) { o.strict = true; },
     Section::Host, 0, "--strict",
     "files exactly as stored, display as the period VGA: no Unix\n"
     "line ends, no iCE colours, letter spacing or font from SAUCE"},
    {"--info", Takes::ValueOrNextWord,
     [](HostOptions& o, const std::string& v) {
         if (v.empty()) o.error = "--info needs a file name";
         else o.infoFile = v;
     },
     Section::Host, 0, "--info FILE", "print the file's SAUCE record and comments"},
    {"--png-scale", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         wholeNumber(v, 1, 16, o.pngScale, o.error, "--png-scale wants a whole number from 1 to 16");
     },
     Section::Host, 1, "--png-scale=N", "every pixel drawn N x N (png)"},
    {"--rows", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         if (!choose(v, {{"all", true}, {"255", false}}, o.allRows)) o.error = "--rows wants all (or 255, the viewer's rows)";
         o.rowsGiven = true;
     },
     Section::Host, 1, "--rows=255|all",
     "exports: the viewer's 255 rows, or the whole picture (up to 100,000 rows;\nthe default but under --strict)"},
    {"--columns", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         wholeNumber(v, 1, 1000, o.columns, o.error, "--columns wants a whole number from 1 to 1000");
     },
     Section::Host, 0, "--columns=N", "a BinaryText file without SAUCE is N columns wide (default 160)"},
    {"", Takes::Nothing, nullptr, Section::Host, 0, "--export=FORMAT SOURCE... -o OUTDIR/",
     "every picture in folders, packs and files, each to OUTDIR/\n"
     "under its relative path with .png, .bin or .utf8 appended"},
    {"--jobs", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         wholeNumber(v, 1, 1024, o.jobs, o.error, "--jobs wants a whole number from 1 to 1024");
     },
     Section::Host, 1, "--jobs=N", "N conversions at once (default: one per core)"},
    {"--mask", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         if (v.empty()) o.error = "--mask wants a pattern such as *.ans";
         o.mask = v;
     },
     Section::Host, 1, "--mask=PATTERN",
     "which files are pictures, e.g. *.ans,*.asc (default: every\n"
     "file of at most 64 MiB that is not an archive, an image, a\n"
     "program or music)"},
    {"--follow-links", Takes::Nothing, [](HostOptions& o, const std::string&) { o.followLinks = true; },
     Section::Host, 1, "--follow-links", "follow links that lead outside the sources named"},
    {"--help", Takes::Nothing, [](HostOptions& o, const std::string&) { o.help = true; },
     Section::Host, 0, "-h, --help", "this text"},
    {"--version", Takes::Nothing, [](HostOptions& o, const std::string&) { o.version = true; },
     Section::Host, 0, "--version", "the version"},
    {"--frame-log", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         if (v.empty()) o.error = "--frame-log wants a file name";
         o.frameLog = v;
     },
     Section::Diagnostics, 0, "--frame-log=FILE",
     "(window) one line per frame: its number, virtual time and when it\n"
     "was taken from the machine, handed to the display and presented"},
    {"--terminal-stats", Takes::Value,
     [](HostOptions& o, const std::string& v) {
         if (v.empty()) o.error = "--terminal-stats wants a file name";
         o.terminalStats = v;
     },
     Section::Diagnostics, 0, "--terminal-stats=FILE", "(terminal) frames, bytes and CPU time of the run, at its end"},
    {"--full-redraw", Takes::Nothing, [](HostOptions& o, const std::string&) { o.fullRedraw = true; },
     Section::Diagnostics, 0, "--full-redraw", "(terminal) every cell written every frame, not only the changes"},
};

// The row of a word ("--scale=2", "--mute", "--info"), and its value when it carries one.
const OptionRow* findOption(std::string_view word, std::string& value, bool& hasValue) {
    const std::size_t eq = word.find('=');
    const std::string_view name = word.substr(0, eq);
    hasValue = eq != std::string_view::npos;
    if (hasValue) value = std::string(word.substr(eq + 1));
    for (const OptionRow& row : kOptionRows)
        if (!row.name.empty() && row.name == name) return &row;
    return nullptr;
}

// The one-file output's name against the format: a name whose extension says a picture format
// other than the one written (pic.jpg for --export=png, pic.png for --export=bin) or, for a PNG,
// a text or art format (pic.ans) is a slip that would leave a file its readers misread. Text
// exports take any text-like name (a BinaryText named .bin or .ans, UTF-8 as .txt or .bin), and
// a name without an extension, or with one that names no such format, passes.
std::string outputNameProblem(const std::string& format, const std::string& output) {
    static constexpr std::string_view kImages =
        ".png .apng .jpg .jpeg .jpe .jfif .gif .bmp .webp .tif .tiff .ico .avif .heic .jxl .svg .pdf .ppm .pgm .pbm ";
    static constexpr std::string_view kText = ".bin .utf8 .txt .ans .asc .diz .nfo .xb .xbin .adf .idf .tnd .pcb .html .htm ";
    const std::size_t slash = output.rfind('/');
    const std::size_t dot = output.rfind('.');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot <= nameStart || dot + 1 == output.size()) return "";
    std::string extension = output.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto listed = [&](std::string_view list) { return list.find(extension + " ") != std::string_view::npos; };
    const bool png = format == "png";
    if (png ? (extension == ".png" || (!listed(kImages) && !listed(kText))) : !listed(kImages)) return "";
    const char* what = png ? "PNG" : format == "bin" ? "BinaryText" : "UTF-8 text";
    const char* own = png ? ".png" : format == "bin" ? ".bin" : ".utf8";
    return "-o " + shownName(output) + ": a " + shownName(extension) + " name for --export=" + format +
           ", which writes " + what + " (name it " + own + ")";
}

// Reads every host option into o; the program's words go to o.programArgs. The last error wins.
void readOptionWords(int argc, char** argv, HostOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word(argv[i]);
        // -h is the usual short form of --help (a file named "-h" is still ./-h).
        if (word == "-h") {
            o.help = true;
            continue;
        }
        if (word.size() < 2 || word.substr(0, 2) != "--") {
            o.programArgs.emplace_back(word);
            continue;
        }
        std::string value;
        bool hasValue = false;
        const OptionRow* row = findOption(word, value, hasValue);
        // A flag given a value, or a valued option without one, is no option we know.
        const bool fits = row && (row->takes == Takes::Nothing ? !hasValue
                                                               : row->takes == Takes::Value ? hasValue : true);
        if (!fits) {
            o.error = "unknown option '" + shownName(word) + "' (see --help)";
            continue;
        }
        if (row->takes == Takes::ValueOrNextWord && !hasValue) value = i + 1 < argc ? argv[++i] : "";
        row->set(o, value);
    }
}

// One option's lines in --help: its form after its indent, then its description in a column 20
// to the right of the indent (on the next line when the form is wider), the later lines under the
// first.
void appendHelpRow(std::string& text, const OptionRow& row) {
    const std::size_t indent = 2 + 2 * static_cast<std::size_t>(row.depth);
    const std::size_t column = indent + 20;
    std::string line = std::string(indent, ' ') + std::string(row.usage);
    if (line.size() + 2 > column) {
        text += line + '\n';
        line.clear();
    }
    std::string_view help = row.help;
    for (;;) {
        const std::size_t end = help.find('\n');
        line.resize(column, ' ');
        line += help.substr(0, end);
        text += line + '\n';
        line.clear();
        if (end == std::string_view::npos) break;
        help = help.substr(end + 1);
    }
}

}  // namespace

HostOptions parseHostOptions(int argc, char** argv) {
    HostOptions o;
    o.environment = readHostEnvironment();
    readOptionWords(argc, argv, o);
    // Exports draw the whole picture unless --rows says otherwise; the period page under --strict.
    if (!o.rowsGiven) o.allRows = !o.strict;
    // Under --strict packs are plain files, so a pack cannot be a drive (whichever option came
    // first). What parseDrive took and is no folder is a pack.
    if (o.strict && o.error.empty()) {
        for (const DriveMapping& d : o.drives) {
            struct stat st {};
            if (::stat(d.hostRoot.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            o.error = std::string("--drive=") + d.letter + ":" + shownName(d.hostRoot) +
                      ": is a pack, and --strict reads packs as plain files: give a folder";
            break;
        }
    }
    if (!o.exportFormat.empty() && o.error.empty()) {
        std::vector<std::string> rest;
        for (std::size_t i = 0; i < o.programArgs.size(); ++i) {
            if (o.programArgs[i] == "-o") {
                if (i + 1 >= o.programArgs.size()) { o.error = "-o needs a file name"; break; }
                o.exportOutput = o.programArgs[++i];
            } else {
                rest.push_back(o.programArgs[i]);
            }
        }
        if (o.error.empty()) {
            if (rest.empty()) o.error = "--export wants an input file (or folders and files with -o OUTDIR/)";
            else o.exportInput = rest[0];
            o.exportInputs = rest;
        }
        // A batch: several sources, or an output that is a folder (an existing one, or a name
        // that ends in a slash). A folder given with a file name as output stays an error.
        if (o.error.empty()) {
            struct stat st {};
            const std::string& out = o.exportOutput;
            o.exportBatch = rest.size() > 1 || (!out.empty() && out.back() == '/') ||
                            (!out.empty() && ::stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
            if (rest.size() > 1 && out.empty()) o.error = "--export of several files needs -o OUTDIR/";
        }
        if (o.error.empty() && o.exportFormat == "png" && o.exportOutput.empty())
            o.error = "--export=png needs -o OUT.png";
        if (o.error.empty() && !o.exportBatch) o.error = outputNameProblem(o.exportFormat, o.exportOutput);
    }
    return o;
}

compat::Settings compatSettings(const HostOptions& o) {
    compat::Settings s = o.strict ? compat::Settings{} : compat::usualSettings();
    if (o.ice == "on") s.ice = compat::IceColours::On;
    else if (o.ice == "off") s.ice = compat::IceColours::Off;
    // An explicit --font-width is the host's own choice and overrides SAUCE in every mode.
    if (o.fontWidthGiven) s.sauceLetterSpacing = false;
    // So is --font (under --strict too, where SAUCE names no font).
    s.font = o.font;
    return s;
}

std::string fontListText() {
    std::string text;
    for (const fonts::Entry& entry : fonts::table()) {
        std::string line = entry.name;
        line.resize(std::max<std::size_t>(line.size() + 2, 21), ' ');
        line += entry.summary;
        for (const char* other : entry.otherNames) line += std::string("; also \"") + other + "\"";
        text += line + '\n';
    }
    return text;
}

std::string usageText() {
    std::string text =
        "usage: ansilink [HOST OPTIONS] [PATH]\n"
        "\n"
        "A viewer for ANSI art, staged as a satellite-link terminal.\n"
        "PATH (optional): a file to view at once, or a directory and wildcard mask to browse\n"
        "(for example  art/  or  art/*.ans ). Without it the browser opens on the current\n"
        "directory. Packs (ZIP, LHA, RAR, 7z, tar.gz files) are folders: art/pack.zip browses\n"
        "one, art/pack.zip/pic.ans views a picture in it (and so for the exports).\n"
        "\n"
        "Host options (every word that begins with --):\n";
    for (const OptionRow& row : kOptionRows)
        if (row.section == Section::Host && !row.usage.empty()) appendHelpRow(text, row);
    text += "\nDiagnostics (for the benchmarks):\n";
    for (const OptionRow& row : kOptionRows)
        if (row.section == Section::Diagnostics && !row.usage.empty()) appendHelpRow(text, row);
    text +=
        "\n"
        "Keys: arrows, PgUp, PgDn, Home, End move; Enter opens; Esc goes back and ends.\n"
        "In the window F11 or Alt+Enter toggles full screen. The mouse (window, and terminals\n"
        "that report it): in the browser a click moves the highlight to a row, a double click\n"
        "opens it and the wheel moves the highlight; in a picture the wheel scrolls.\n";
    return text;
}

}  // namespace ansilink
