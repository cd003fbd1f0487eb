// ansilink: chooses the host front end from the command line and the machine it runs on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/audio/audio.h"
#include "host/cp437.h"
#include "host/export/export.h"
#include "host/formats/format_file.h"
#include "host/host.h"
#include "host/shown_name.h"
#include "module_loader.h"
#include "platform/compat.h"
#include "platform/dos.h"

using namespace ansilink;

namespace {

// Standard input, output and error closed by whoever started us would be taken by the first
// descriptors the hosts open (the terminal host's wake pipe would become "standard error", and
// its capture of standard error would then replace the pipe and deafen it to signals). Each closed
// one is held by /dev/null before anything else opens a descriptor.
void reserveStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open returns the lowest free descriptor, which is this one; otherwise move it there.
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

// The program browses the current directory when the directory its parameter names cannot be
// entered, without a word (as a DOS program would). One line on standard error names the host
// directory that is not there, so that a mistyped path is not taken for an empty folder.
void noteMissingDirectory(const std::vector<std::string>& programArgs) {
    if (programArgs.empty()) return;
    const std::string& word = programArgs[0];
    const std::size_t slash = word.rfind('/');
    // Only host paths: a DOS path ("C:\ART") is the program's to resolve.
    if (slash == std::string::npos || word.find('\\') != std::string::npos) return;
    const std::string directory = word.substr(0, slash + 1);
    struct stat st {};
    if (stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    // A pack, or a folder inside one, is a directory to the program too. A plain name there (no
    // wildcard) that names nothing in the pack is told: the program takes it as a mask that
    // matches nothing and shows the folder empty.
    if (packsEnabled() && slash > 0 && isPackDriveRoot(word.substr(0, slash))) {
        const std::string name = word.substr(slash + 1);
        if (!name.empty() && name.find_first_of("*?") == std::string::npos && !packedFileExists(word) && !isPackDriveRoot(word))
            std::fprintf(stderr, "ansilink: %s: no such file in the pack; the browser lists its folder\n", shownName(word).c_str());
        return;
    }
    std::fprintf(stderr, "ansilink: %s: no such directory; the browser shows the current directory\n",
                 shownName(directory).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    reserveStandardDescriptors();
    installModuleLoaders();
    // libarchive turns the DOS times of ZIP entries into time stamps with mktime, and glibc looks
    // at /etc/localtime again on every call while TZ is unset: 3,500 stats to open one picture in
    // a pack of 1,000. The same zone, named once, is read once (a TZ of the user's own stays).
    setenv("TZ", ":/etc/localtime", 0);
    HostOptions options = parseHostOptions(argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "ansilink: %s\n", options.error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("ansilink %s\n", ANSILINK_VERSION);
        return 0;
    }
    if (options.fontList) {
        std::fputs(fontListText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    formats::setReadOptions({options.columns});
    if (!options.infoFile.empty()) {
        compat::configure(compatSettings(options));  // the file read as a view would read it
        return runInfo(options, pictureFormatLine(options.infoFile));
    }
    compat::configure(compatSettings(options));
    setHomeFolder(options.environment.home);  // drive D:
    // Outside a UTF-8 locale the terminal may take the bytes 0x80-0x9F of a glyph's UTF-8 form as
    // C1 controls: glyphs for a terminal are then written as ASCII.
    chooseGlyphsForLocale();
    // A coloured text export takes the colours of the terminal it is written to (or of the one
    // it was asked from, when it goes to a file).
    if (options.exportFormat == "utf8" && options.colors == 0)
        options.colors = terminalColors(options.exportOutput.empty() ? STDOUT_FILENO : STDERR_FILENO, 0, options.environment);
    if (!options.exportFormat.empty()) exportInputsFromDrives(options);
    // The PNG module loaded now: a batch's workers, forked later, share it, and a missing one is
    // said once and ends the run.
    if (options.exportFormat == "png" && !pngModuleReady()) return 1;
    if (!options.exportFormat.empty() && options.exportBatch)
        return runBatchExport(options, options.exportFormat == "png" ? writePngPicture : writeTextPicture);
    if (!options.exportFormat.empty())
        return options.exportFormat == "png" ? runPngExport(options) : runTextExport(options);
    std::string error;
    if (!workingDirectoryUsable(options, error)) {
        std::fprintf(stderr, "ansilink: %s\n", error.c_str());
        return 1;
    }
    HostKind host = options.host;
    if (host == HostKind::Auto) {
        if (options.environment.display) host = HostKind::Window;
        else if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) host = HostKind::Terminal;
        else if (options.keysGiven || !options.screensDir.empty() || !options.logFile.empty() || !options.audioFile.empty())
            host = HostKind::Headless;  // the headless host's own options say what is wanted
        else {
            // A headless run without keys would only wait for one and end on its empty script.
            std::fputs("ansilink: there is no display (DISPLAY and WAYLAND_DISPLAY are not set) and no terminal on "
                       "standard input and output; use --headless with --keys=SCRIPT for a run without either, or "
                       "--export=bin|utf8|png FILE to convert a picture (see --help)\n",
                       stderr);
            return 2;
        }
    }
    noteMissingDirectory(options.programArgs);
    if (host != HostKind::Headless && !options.mute) keepSoundServerClientFromWriting(options.environment);
    switch (host) {
        case HostKind::Window: return runWindowHost(options);
        case HostKind::Terminal: return runTerminalHost(options);
        default: return runHeadlessHost(options);
    }
}
