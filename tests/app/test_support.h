// Shared by the program-flow and headless tests: the temporary trees of support/temp_tree.h, whole
// runs on the headless host, and the event log read back into a timeline of what the user saw.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/virtual_pc.h"
#include "app/program.h"
#include "host/headless/headless.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "support/temp_tree.h"

namespace testing_support {

using ansilink::testsupport::readFile;
using ansilink::testsupport::TempTree;

struct LogLine {
    std::uint64_t us = 0;          // virtual time in microseconds
    std::string event;
    std::vector<std::string> args;
    int arg(std::size_t i) const { return i < args.size() ? std::atoi(args[i].c_str()) : -1; }
};

// Parses "MS EVENT ARGS" lines; a malformed line comes back with an empty event.
inline std::vector<LogLine> parseLog(const std::string& text) {
    std::vector<LogLine> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        LogLine l;
        std::istringstream words(line);
        std::string ms;
        words >> ms;
        std::size_t dot = ms.find('.');
        if (dot != std::string::npos && ms.size() == dot + 4) {
            l.us = std::stoull(ms.substr(0, dot)) * 1000 + std::stoull(ms.substr(dot + 1));
            words >> l.event;
            std::string a;
            while (words >> a) l.args.push_back(a);
        }
        lines.push_back(l);
    }
    return lines;
}

// A message typed by the typewriter: each letter flashes magenta, is erased, light green, erased,
// then settles in white on the same cell.
struct TypedLetter {
    char letter;
    int column, row;
    std::uint64_t magentaUs, greenUs, whiteUs;
};
struct TypedMessage {
    std::string text;
    int column = 0, row = 0;
    std::vector<TypedLetter> letters;
};

// What a run showed, in order: "burst", "typed:<text>@C,R", "music:<kind>", "wait", "key:<code>",
// "text:<white console text>@C,R" for other runs of white characters, "exit:<code>".
struct Timeline {
    std::vector<std::string> steps;
    std::vector<TypedMessage> messages;
};

inline Timeline buildTimeline(const std::vector<LogLine>& log) {
    Timeline t;
    std::vector<const LogLine*> chars;
    auto flushChars = [&] {
        std::size_t i = 0;
        std::string plain;
        int plainColumn = 0, plainRow = 0, nextColumn = -1, plainRowNow = -1;
        auto flushPlain = [&] {
            if (!plain.empty()) t.steps.push_back("text:" + plain + "@" + std::to_string(plainColumn) + "," + std::to_string(plainRow));
            plain.clear();
            nextColumn = -1;
        };
        TypedMessage message;
        auto flushMessage = [&] {
            if (!message.letters.empty()) {
                t.steps.push_back("typed:" + message.text + "@" + std::to_string(message.column) + "," + std::to_string(message.row));
                t.messages.push_back(message);
            }
            message = TypedMessage{};
        };
        while (i < chars.size()) {
            auto at = [&](std::size_t k, int code, int fg) {
                const LogLine& l = *chars[i + k];
                return l.arg(0) == chars[i]->arg(0) && l.arg(1) == chars[i]->arg(1) && l.arg(2) == code && (l.arg(3) & 15) == fg;
            };
            int code = chars[i]->arg(2);
            if (i + 4 < chars.size() && at(0, code, 5) && at(1, 32, 5) && at(2, code, 10) && at(3, 32, 10) && at(4, code, 15)) {
                flushPlain();
                if (message.letters.empty()) { message.column = chars[i]->arg(0); message.row = chars[i]->arg(1); }
                message.text += static_cast<char>(code);
                message.letters.push_back({static_cast<char>(code), chars[i]->arg(0), chars[i]->arg(1), chars[i]->us, chars[i + 2]->us, chars[i + 4]->us});
                i += 5;
                continue;
            }
            flushMessage();
            const LogLine& l = *chars[i];
            if ((l.arg(3) & 15) == 15 && l.arg(2) > 32 - 1) {
                if (plain.empty() || l.arg(0) != nextColumn || l.arg(1) != plainRowNow) {
                    flushPlain();
                    plainColumn = l.arg(0);
                    plainRow = l.arg(1);
                }
                plain += static_cast<char>(l.arg(2));
                nextColumn = l.arg(0) + 1;
                plainRowNow = l.arg(1);
            } else {
                flushPlain();
            }
            ++i;
        }
        flushMessage();
        flushPlain();
        chars.clear();
    };
    for (const LogLine& l : log) {
        if (l.event == "char") { chars.push_back(&l); continue; }
        if (l.event == "sound" || l.event == "nosound" || l.event == "cursor" || l.event == "crtc" || l.event == "dac") continue;
        flushChars();
        if (l.event == "mode" && l.arg(0) == 19) t.steps.push_back("burst");
        else if (l.event == "music") t.steps.push_back("music:" + l.args.at(0));
        else if (l.event == "wait") t.steps.push_back("wait");
        else if (l.event == "key") t.steps.push_back("key:" + l.args.at(0));
        else if (l.event == "exit") t.steps.push_back("exit:" + l.args.at(0));
    }
    flushChars();
    return t;
}

// A whole run of the program on the headless host, with drive C at a temporary tree.
struct RunResult {
    int status = -1;
    ansilink::HeadlessOutcome outcome;
    std::vector<LogLine> log;
    std::string screensDir;
    std::string screen(std::size_t n, const char* ext) const {
        char name[16];
        std::snprintf(name, sizeof name, "/%04zu.%s", n, ext);
        return readFile(screensDir + name);
    }
};

struct RunSetup {
    std::vector<ansilink::DriveMapping> drives;
    std::vector<std::string> params;   // the program's parameters, already in DOS form
    std::string keys;
    std::string startDirectory;        // a DOS path to change to before the run, or empty
    ansilink::compat::Settings compat; // the period machine unless a test asks for more
    std::string audioFile;
    int (*entry)() = ansilink::runPresentation;
    std::function<void()> onWait;
    bool stillParking = true;          // off: the program runs every pass of a still picture itself
};

inline RunResult runProgramHeadless(const RunSetup& setup, const TempTree& scratch) {
    RunResult run;
    ansilink::HeadlessSettings settings;
    std::string error;
    if (!ansilink::parseKeyScript(setup.keys, settings.keys, error)) {
        run.outcome.error = error;
        return run;
    }
    settings.logFile = scratch.path("log.txt");
    settings.screensDir = scratch.path("screens");
    settings.audioFile = setup.audioFile;
    settings.onWait = setup.onWait;
    std::filesystem::create_directories(settings.screensDir);
    run.screensDir = settings.screensDir;
    std::string start = setup.startDirectory;
    run.status = ansilink::runHeadlessSession(settings, [&] {
        ansilink::resetVirtualPc({.compat = setup.compat, .drives = setup.drives, .params = setup.params});
        ansilink::machine::setStillParking(setup.stillParking);
        if (!start.empty()) {
            ansilink::changeDirectory(start);
            ansilink::ioResult();
        }
    }, setup.entry, &run.outcome);
    run.log = parseLog(readFile(settings.logFile));
    return run;
}

inline std::size_t count(const std::vector<std::string>& steps, const std::string& step) {
    std::size_t n = 0;
    for (const auto& s : steps) n += s == step;
    return n;
}

}  // namespace testing_support
