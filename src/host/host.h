// The host front ends and what they share: the parsed command line and the start of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/environment.h"
#include "platform/dos.h"
#include "platform/machine.h"

namespace ansilink {

enum class HostKind { Auto, Window, Terminal, Headless };

struct HostOptions {
    HostKind host = HostKind::Auto;
    bool help = false;
    bool version = false;

    // Conversions: --export=bin|utf8|png FILE [-o OUT]
    std::string exportFormat;
    std::string exportInput;
    std::string exportOutput;  // empty: standard output
    int fontWidth = 9;         // --font-width=8|9 (png)
    bool fontWidthGiven = false;  // otherwise the picture's SAUCE letter spacing chooses

    // Host-side compatibility: --ice=sauce|on|off, --strict (see compatSettings).
    std::string ice = "sauce";
    bool strict = false;
    std::string font;          // --font=NAME: every picture in this font of the table (fonts.h)
    bool fontList = false;     // --font=list: print the fonts' names
    std::string infoFile;      // --info FILE: print its SAUCE record and comments
    int pngScale = 1;          // --png-scale=N (png): every pixel N x N
    bool allRows = false;      // exports: the whole picture, not the viewer's 255 rows (--rows=all;
                               // the default unless --strict)
    bool rowsGiven = false;    // --rows was given
    int columns = 0;           // --columns=N: a BinaryText file's width when no SAUCE gives it

    // Batch conversion: --export=FORMAT SOURCE... -o OUTDIR/
    std::vector<std::string> exportInputs;  // every SOURCE (exportInput is the first)
    bool exportBatch = false;  // several sources, a folder, or an output folder
    int jobs = 0;              // --jobs=N (0: one per core)
    std::string mask;          // --mask=PATTERN[,PATTERN...] (empty: every file but archives)
    bool followLinks = false;  // --follow-links: a batch follows links out of its sources

    // Headless host.
    std::string keys;          // --keys=SCRIPT
    bool keysGiven = false;
    std::string screensDir;    // --screens=DIR
    std::string logFile;       // --log=FILE
    std::string audioFile;     // --audio=FILE.wav

    // Window host.
    int scale = 0;             // --scale=N (0: choose)
    bool aspect = true;        // --aspect=off shows square pixels
    bool mute = false;         // --mute

    // Every host that runs the program.
    bool quick = false;                // --quick: the show's bursts, messages and pauses 10x faster
    std::vector<DriveMapping> drives;  // --drive=L:PATH, each a folder or a pack that exists
    int volume = 100;                  // --volume=0..100: the whole mix (window, headless --audio)

    // Terminal host and --export=utf8.
    int colors = 0;                    // --colors=16|256|24 (0: chosen from the terminal)

    // Diagnostics for the benchmarks (bench/, tests/terminal/measure_scroll.sh).
    std::string frameLog;              // --frame-log=FILE (window): a line per frame, its present times
    std::string terminalStats;         // --terminal-stats=FILE (terminal): the run's counters at its end
    bool fullRedraw = false;           // --full-redraw (terminal): every cell written every frame

    HostEnvironment environment;       // read once by parseHostOptions

    std::vector<std::string> programArgs;  // every word that does not begin with "--"
    std::string error;         // set when the command line cannot be understood
};

// The command line, and the environment the hosts use (HostOptions::environment).
HostOptions parseHostOptions(int argc, char** argv);
// The file services' and the VGA's compatibility settings the options ask for: --strict turns off
// everything found in the files (Unix line ends, iCE colours and letter spacing from SAUCE);
// an explicit --ice=on still applies.
namespace compat { struct Settings; }
compat::Settings compatSettings(const HostOptions& options);
// --info FILE: prints the file's SAUCE record and comment block, and the font the picture would be
// drawn in; 1 when it has none.
// `picture` is the line that names the file's format and its size ("XBin, 80 x 59"), printed first
// (also when the file has no record); empty: none.
int runInfo(const HostOptions& options, const std::string& picture = {});
// --font=list: the fonts, one a line: the name, what it is, the further SAUCE names that choose it.
std::string fontListText();
std::string usageText();

// Resets the whole virtual PC for the run (prepareRun), then runs the whole program on the
// calling thread; returns its exit code. Parameters that name existing host files or directories
// reach the program in their DOS form.
int runWholeProgram(ClockKind clock, const std::vector<std::string>& programArgs);
// The same with the run's choices from the command line (--quick, --drive).
int runWholeProgram(ClockKind clock, const HostOptions& options);
// The one reset of the virtual PC (resetVirtualPc) with the run's clock, compatibility settings,
// drives and quick show, then the program's parameters, as every host starts a run.
void prepareRun(ClockKind clock, const HostOptions& options);
// Resets the file services to the run's drives (before a run) and gives the host path of the DOS
// path on them, as resolveHostPath does; empty when it names nothing.
std::string resetDrivesAndResolve(const HostOptions& options, const std::string& dosPath);
// The drives of a run: C: = "/" and D: = $HOME unless --drive replaces them, the mapped ones, and
// each letter between C: and the highest mapped one that is not mapped held as a drive without a
// medium, so that the program's probe for the last drive (which stops at the first missing
// letter) reaches every mapped one.
std::vector<DriveMapping> runDrives(const std::vector<DriveMapping>& mapped);
// Export inputs given as DOS paths on a --drive ("E:\\PIC.ANS") take their host path (through
// packs when the drive is one); a host file of the same name is taken as it stands.
void exportInputsFromDrives(HostOptions& options);
// The show's speed-up under --quick.
inline constexpr unsigned kQuickShowSpeedup = 10;
std::vector<std::string> programParameters(const std::vector<std::string>& programArgs);

// Whether a run of the program can start here. When the host's working directory cannot be named
// (getcwd fails: it was removed, or lies deeper than PATH_MAX), nothing relative can be resolved
// and the program's fallback, its start directory, would be a drive's root that nobody named: a
// run then needs a first parameter that is an absolute path (host or DOS form, on the run's
// drives) whose folder exists. False with a one-line reason otherwise. A DOS path is looked up
// with resetDrivesAndResolve, so call it before the run's reset.
bool workingDirectoryUsable(const HostOptions& options, std::string& error);
// Empty when the working directory can be named; else "the working directory cannot be named
// (REASON)".
std::string workingDirectoryProblem();

// The front ends. Each returns the process's exit status.
int runHeadlessHost(const HostOptions& options);
int runTerminalHost(const HostOptions& options);
// The window: loads libansilink_sdl.so and runs runSdlWindowHost there; without the module (or
// SDL), the terminal host when the run chose no host and has a tty, else status 1.
int runWindowHost(const HostOptions& options);
// The window host itself, inside libansilink_sdl.so (the executable reaches it through
// runWindowHost).
int runSdlWindowHost(const HostOptions& options);
// The colours the terminal on fd takes (16, 256 or 24) as the terminal host chooses them (from
// TERM and COLORTERM as the environment gives them); requested (--colors) when it is not 0.
int terminalColors(int fd, int requested, const HostEnvironment& environment);
// The exports (BinaryText, UTF-8, PNG, the batch) are in host/export/export.h.

}  // namespace ansilink
