// The score language, one statement a line (";" starts a comment):
//
//   instrument N NAME           instrument record N (0-127); the lines below fill it in:
//     connection fm|additive    how the modulator reaches the output
//     feedback F                modulator feedback 0-7
//     finetune F                0-15 added to the F-number (about 3 cents each)
//     modulator|carrier KEY V.. mult 0-15, tl 0-63 (attenuation), ksl 0-3, ar dr sl rr 0-15,
//                               wave 0-3; flags sustain, vibrato, tremolo, ksr
//   phrase NAME TOKENS          a named run of rows for the patterns
//   pattern NAME                a pattern of 64 rows; the lines below fill it in:
//     speed S                   S player ticks per row from row 0 on (18.2 ticks a second)
//     chN TOKENS                channel N (0-8), exactly 64 rows
//     chN echo chM D            channel M's notes again, D rows later
//   order NAME... [loop P]      the song; at its end play on from position P (or from 0)
//
// Tokens: a sounding pitch (C0 to C8: C4, F#3, Bb2) strikes a note; "-" holds; "^" keys off;
// "~EE" holds with effect EE (hex) on every row; "iN" switches the channel to instrument N; a
// "!EE" suffix puts effect EE on the token's first row and "/N" makes it last N rows; "@NAME" or
// "@NAME*K" inserts a phrase (K times).
//
// Channel N starts on instrument N. The player sounds note byte n one semitone above its nominal
// name (n = 1 is C#0), so a pitch of semitone s above C0 is stored as n = s.
#include "compose.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace hscgen {

namespace {

// Score text becomes module bytes in three stages. The parser takes the lines in order and stores
// instruments, phrases, patterns and the order list, with the open instrument or pattern deciding
// where a setting lands. Channel lines are expanded at once into 64 cells each, while echoes and
// speeds wait until the whole score is read. compose drives these stages and then encodes the
// result, so finishPatterns must run after the last statement and before the encoding. A failing
// step returns false, and the first reason found reaches the caller.
struct Cell {
    // Note 0 is an empty row, 1-96 a pitch, 0x7F a key off, and 0x80 an instrument switch whose
    // number sits in effect.
    std::uint8_t note = 0, effect = 0;
    // Tells a written effect from an absent one, since 00 can be written too: "C4!00" sets this,
    // plain "C4" does not. The search for a free speed slot relies on it.
    bool effectSet = false;
};

struct Pattern {
    std::string name;
    Cell cells[kRows][kChannels];
    // Set by either form of chN line. It blocks a second line for the same channel and lets an
    // echo check that its source exists.
    bool defined[kChannels] = {};
    int speed = 0;
    struct Echo {
        int channel, source, delay, line;
    };
    // Each echo keeps its score line, because it is resolved after reading ends and an error must
    // still name the right line.
    std::vector<Echo> echoes;
};

struct Operator {
    // Settings a line leaves out keep these values. With tl at 63, the strongest attenuation, an
    // operator stays at its quietest until tl is given.
    int mult = 1, tl = 63, ksl = 0, ar = 15, dr = 0, sl = 0, rr = 15, wave = 0;
    bool sustain = false, vibrato = false, tremolo = false, ksr = false;
};

struct Instrument {
    // Guards against a second definition and marks the records to encode; the others stay zero in
    // the module.
    bool used = false;
    Operator modulator, carrier;
    int feedback = 0, finetune = 0;
    bool additive = false;
};

struct Parser {
    std::string error;
    int line = 0;
    std::map<std::string, std::vector<std::string>> phrases;
    std::vector<Pattern> patterns;
    Instrument instruments[128];
    // This keeps its value when a pattern opens, so inPattern is what stops a later operator line
    // from changing the last instrument.
    int currentInstrument = -1;
    bool inPattern = false;
    std::vector<std::string> order;
    int loop = -1;
    bool haveOrder = false;

    // Keeps the first reason and drops later ones. It returns false so that a caller can report
    // and leave in one statement. The line number must be current before the call: compose sets it
    // while reading, finishPatterns while resolving echoes.
    bool fail(const std::string& why) {
        if (error.empty()) error = "line " + std::to_string(line) + ": " + why;
        return false;
    }

    static bool number(const std::string& s, int& out, int base = 10) {
        // strtol would turn an empty string into 0 with its end pointer on the terminator, which
        // would pass the check below.
        if (s.empty()) return false;
        char* end = nullptr;
        long v = std::strtol(s.c_str(), &end, base);
        // The whole word must be a number, so "12x" is refused rather than read as 12.
        if (*end != '\0') return false;
        out = static_cast<int>(v);
        return true;
    }

    // The value is stored in out before the range test, so out may hold a bad number after a
    // failure. Callers must stop on false.
    bool ranged(const std::string& s, int lo, int hi, int& out, const char* what, int base = 10) {
        if (!number(s, out, base) || out < lo || out > hi) {
            return fail(std::string(what) + " must be " + std::to_string(lo) + "-" + std::to_string(hi) + ", not \"" +
                        s + "\"");
        }
        return true;
    }

    // Expands phrases and repetitions into single-row cells.
    bool expand(const std::vector<std::string>& tokens, std::vector<Cell>& rows, int depth) {
        // A channel line starts at depth 0 and each phrase inside another adds one. This limit
        // also ends a phrase that inserts itself.
        if (depth > 16) return fail("phrases nest too deeply");
        for (const std::string& token : tokens) {
            if (token[0] == '@') {
                std::string name = token.substr(1);
                int times = 1;
                auto star = name.find('*');
                if (star != std::string::npos) {
                    if (!ranged(name.substr(star + 1), 1, 64, times, "a repeat count")) return false;
                    name = name.substr(0, star);
                }
                // Phrase tokens are stored unread, so a mistake inside a phrase is reported at the
                // channel line that uses it. The phrase must be defined above that line.
                auto it = phrases.find(name);
                if (it == phrases.end()) return fail("no phrase \"" + name + "\"");
                for (int k = 0; k < times; ++k) {
                    if (!expand(it->second, rows, depth + 1)) return false;
                }
                continue;
            }
            std::string body = token;
            int length = 1;
            // The length is cut off before the effect, so the suffixes must come in the order
            // "F#3!1F/4". That token gives one row with note 42 and effect 1F, then three empty
            // rows that hold the note.
            auto slash = body.find('/');
            if (slash != std::string::npos) {
                if (!ranged(body.substr(slash + 1), 1, 64, length, "a length")) return false;
                body = body.substr(0, slash);
            }
            Cell first;
            // -1 stands for no effect, since 0 is a valid one.
            int firstEffect = -1;
            auto bang = body.find('!');
            if (bang != std::string::npos) {
                if (!ranged(body.substr(bang + 1), 0, 255, firstEffect, "an effect", 16)) return false;
                body = body.substr(0, bang);
            }
            int everyEffect = -1;
            if (body == "-") {
            } else if (body == "^") {
                first.note = 0x7F;
            } else if (body[0] == '~') {
                if (!ranged(body.substr(1), 0, 255, everyEffect, "an effect", 16)) return false;
            } else if (body[0] == 'i') {
                int instrument;
                if (!ranged(body.substr(1), 0, 127, instrument, "an instrument")) return false;
                // The switch uses the effect byte for the instrument number, which is why an
                // effect suffix is refused below. Setting effectSet also keeps the pattern's speed
                // from overwriting that number.
                first.note = 0x80;
                first.effect = static_cast<std::uint8_t>(instrument);
                first.effectSet = true;
            } else if (!pitch(body, first.note)) {
                return false;
            }
            if (firstEffect >= 0) {
                if (first.effectSet) return fail("an instrument switch carries no effect");
                first.effect = static_cast<std::uint8_t>(firstEffect);
                first.effectSet = true;
            }
            for (int r = 0; r < length; ++r) {
                // Only the first row carries the note or switch. Repeating it would strike the
                // note again on each row instead of holding it.
                Cell c = r == 0 ? first : Cell{};
                if (everyEffect >= 0) {
                    c.effect = static_cast<std::uint8_t>(everyEffect);
                    c.effectSet = true;
                }
                rows.push_back(c);
            }
        }
        return true;
    }

    // Adds the letter's semitone, the accidental and 12 per octave: F#3 is 5 + 1 + 36 = 42, and
    // Bb2 is 11 - 1 + 24 = 34.
    bool pitch(const std::string& s, std::uint8_t& note) {
        static const int base[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
        if (s.size() < 2 || s[0] < 'A' || s[0] > 'G') return fail("\"" + s + "\" is not a token");
        int semitone = base[s[0] - 'A'];
        std::size_t i = 1;
        if (s[i] == '#') {
            ++semitone;
            ++i;
        } else if (s[i] == 'b') {
            --semitone;
            ++i;
        }
        int octave;
        // Exactly one character may follow the letter and accidental, which rules out a missing
        // octave ("C#") as well as longer ones ("C10").
        if (i + 1 != s.size() || !number(s.substr(i), octave)) return fail("\"" + s + "\" is not a pitch");
        int n = octave * 12 + semitone;
        // The range starts at 1 because 0 marks an empty cell. The test is on the final sum, so
        // B#7 is accepted as 84 + 12 = 96, the same note as C8.
        if (n < 1 || n > 96) return fail("pitch " + s + " is out of range (C#0 to C8)");
        note = static_cast<std::uint8_t>(n);
        return true;
    }

    // Flags stand alone, while other keys consume the next word as their value. Words are applied
    // from left to right, so a repeated key takes its last value, and keys that are not named keep
    // what they had.
    bool operatorLine(const std::vector<std::string>& words, Operator& op) {
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string& key = words[i];
            if (key == "sustain") { op.sustain = true; continue; }
            if (key == "vibrato") { op.vibrato = true; continue; }
            if (key == "tremolo") { op.tremolo = true; continue; }
            if (key == "ksr") { op.ksr = true; continue; }
            if (i + 1 >= words.size()) return fail("\"" + key + "\" needs a value");
            const std::string& v = words[++i];
            // The chain stops at the first matching key, so just one setting is parsed and an
            // unknown key ends in fail.
            bool ok = key == "mult"   ? ranged(v, 0, 15, op.mult, "mult")
                      : key == "tl"   ? ranged(v, 0, 63, op.tl, "tl")
                      : key == "ksl"  ? ranged(v, 0, 3, op.ksl, "ksl")
                      : key == "ar"   ? ranged(v, 0, 15, op.ar, "ar")
                      : key == "dr"   ? ranged(v, 0, 15, op.dr, "dr")
                      : key == "sl"   ? ranged(v, 0, 15, op.sl, "sl")
                      : key == "rr"   ? ranged(v, 0, 15, op.rr, "rr")
                      : key == "wave" ? ranged(v, 0, 3, op.wave, "wave")
                                      : fail("unknown operator setting \"" + key + "\"");
            if (!ok) return false;
        }
        return true;
    }

    // Dispatches on the first word, so w must not be empty; compose skips blank lines for this
    // reason. A phrase leaves the open instrument or pattern as it is and may stand between its
    // lines.
    bool statement(const std::vector<std::string>& w) {
        const std::string& head = w[0];
        if (head == "instrument") {
            if (w.size() < 2) return fail("instrument needs a number");
            if (!ranged(w[1], 0, 127, currentInstrument, "an instrument")) return false;
            if (instruments[currentInstrument].used) return fail("instrument " + w[1] + " is defined twice");
            instruments[currentInstrument].used = true;
            inPattern = false;
            return true;
        }
        if (head == "modulator" || head == "carrier" || head == "connection" || head == "feedback" ||
            head == "finetune") {
            if (currentInstrument < 0 || inPattern) return fail("\"" + head + "\" outside an instrument");
            Instrument& in = instruments[currentInstrument];
            if (head == "modulator") return operatorLine(w, in.modulator);
            if (head == "carrier") return operatorLine(w, in.carrier);
            if (w.size() != 2) return fail("\"" + head + "\" takes one value");
            if (head == "feedback") return ranged(w[1], 0, 7, in.feedback, "feedback");
            if (head == "finetune") return ranged(w[1], 0, 15, in.finetune, "finetune");
            if (w[1] != "fm" && w[1] != "additive") return fail("connection is fm or additive");
            in.additive = w[1] == "additive";
            return true;
        }
        if (head == "phrase") {
            if (w.size() < 3) return fail("a phrase needs a name and rows");
            if (phrases.count(w[1])) return fail("phrase \"" + w[1] + "\" is defined twice");
            phrases[w[1]] = std::vector<std::string>(w.begin() + 2, w.end());
            return true;
        }
        if (head == "pattern") {
            if (w.size() != 2) return fail("a pattern needs a name");
            for (const Pattern& p : patterns) {
                if (p.name == w[1]) return fail("pattern \"" + w[1] + "\" is defined twice");
            }
            // The index in this list becomes the pattern's byte in the order, so at most 50
            // patterns gives the values 0-49, clear of the 0x80 bit that marks a loop jump.
            if (patterns.size() >= 50) return fail("more than 50 patterns");
            patterns.emplace_back();
            patterns.back().name = w[1];
            inPattern = true;
            return true;
        }
        if (head == "speed") {
            if (!inPattern) return fail("speed outside a pattern");
            if (w.size() != 2) return fail("speed takes one value");
            return ranged(w[1], 1, 16, patterns.back().speed, "speed");
        }
        // The length test admits a single digit after "ch"; "ch10" falls through to the unknown
        // statement error.
        if (head.size() == 3 && head.compare(0, 2, "ch") == 0) {
            if (!inPattern) return fail(head + " outside a pattern");
            int channel;
            if (!ranged(head.substr(2), 0, 8, channel, "a channel")) return false;
            Pattern& p = patterns.back();
            if (p.defined[channel]) return fail(head + " is given twice");
            p.defined[channel] = true;
            if (w.size() >= 2 && w[1] == "echo") {
                int source, delay;
                if (w.size() != 4 || w[2].size() != 3 || w[2].compare(0, 2, "ch") != 0) {
                    return fail("echo takes a channel and a delay: chN echo chM D");
                }
                if (!ranged(w[2].substr(2), 0, 8, source, "a channel")) return false;
                if (!ranged(w[3], 1, 63, delay, "a delay")) return false;
                if (source == channel) return fail("a channel cannot echo itself");
                // The notes are copied later, in finishPatterns, so the source channel may be
                // written below its echo.
                p.echoes.push_back({channel, source, delay, line});
                return true;
            }
            std::vector<Cell> rows;
            if (!expand(std::vector<std::string>(w.begin() + 1, w.end()), rows, 0)) return false;
            // Checked after phrases and lengths are expanded, so the count is in real rows,
            // whatever the number of tokens.
            if (rows.size() != kRows) {
                return fail(head + " has " + std::to_string(rows.size()) + " rows, not " + std::to_string(kRows));
            }
            for (int r = 0; r < kRows; ++r) p.cells[r][channel] = rows[static_cast<std::size_t>(r)];
            return true;
        }
        if (head == "order") {
            if (haveOrder) return fail("a second order");
            haveOrder = true;
            inPattern = false;
            for (std::size_t i = 1; i < w.size(); ++i) {
                // "loop" is taken as the keyword wherever it appears here, so a pattern with that
                // name cannot be listed.
                if (w[i] == "loop") {
                    if (i + 2 != w.size()) return fail("loop takes one position, at the end");
                    return ranged(w[i + 1], 0, 49, loop, "a loop position");
                }
                // Names are stored unresolved, which lets the order stand above the patterns it
                // plays.
                order.push_back(w[i]);
            }
            return true;
        }
        return fail("unknown statement \"" + head + "\"");
    }

    // Echoes are applied in score order. An echo of another echo therefore finds notes only if the
    // source's own echo line comes first.
    bool finishPatterns() {
        for (Pattern& p : patterns) {
            for (const Pattern::Echo& e : p.echoes) {
                line = e.line;
                if (!p.defined[e.source]) return fail("echo of an empty channel");
                // Notes that would land past the last row are dropped: with a delay of 3, row 0
                // goes to row 3 and row 60 to row 63, while rows 61-63 have no target.
                for (int r = 0; r + e.delay < kRows; ++r) {
                    const Cell& from = p.cells[r][e.source];
                    // Struck notes and key offs are copied. Instrument switches and effects are
                    // not, so the echo channel keeps its own instrument and its effect slots stay
                    // free.
                    if (from.note != 0 && from.note < 0x80) p.cells[r + e.delay][e.channel].note = from.note;
                }
            }
            if (p.speed > 0) {
                // The speed needs an effect slot on row 0, and the search runs from the last
                // channel down. A note in the chosen cell is kept, because just the effect byte is
                // written.
                int channel = kChannels - 1;
                while (channel >= 0 && p.cells[0][channel].effectSet) --channel;
                if (channel < 0) {
                    error = "pattern " + p.name + ": no free effect on row 0 for its speed";
                    return false;
                }
                // The low four bits hold the speed less one, so speeds 1-16 fit: speed 6 becomes
                // 0xF5.
                p.cells[0][channel].effect = static_cast<std::uint8_t>(0xF0 | (p.speed - 1));
                p.cells[0][channel].effectSet = true;
            }
        }
        return true;
    }
};

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// The flags fill the upper four bits and mult the lower four, so sustain with mult 2 gives 0x22.
// No mask is needed because the parser limits mult to 15.
std::uint8_t operatorFlags(const Operator& op) {
    return static_cast<std::uint8_t>((op.tremolo << 7) | (op.vibrato << 6) | (op.sustain << 5) | (op.ksr << 4) | op.mult);
}

// The player swaps bits 7 and 6 of the level bytes on loading (the chip's KSL bit order).
std::uint8_t levelByte(const Operator& op) {
    // Bit 6 stays and bit 7 becomes the XOR of both, so ksl 1, 2 and 3 are stored as 0xC0, 0x80
    // and 0x40 plus tl. Applying the same XOR again restores the original value.
    int reg = (op.ksl << 6) | op.tl;
    int bit6 = (reg >> 6) & 1, bit7 = (reg >> 7) & 1;
    return static_cast<std::uint8_t>((reg & 0x3F) | (bit6 << 6) | ((bit7 ^ bit6) << 7));
}

}  // namespace

bool compose(const std::string& score, std::vector<std::uint8_t>& module, std::string& error) {
    Parser p;
    std::istringstream in(score);
    std::string text;
    while (std::getline(in, text)) {
        ++p.line;
        auto semicolon = text.find(';');
        // Cutting the comment before splitting makes a line that holds just a comment count as
        // blank, though it still adds to the line number.
        if (semicolon != std::string::npos) text.resize(semicolon);
        std::vector<std::string> w = words(text);
        if (w.empty()) continue;
        if (!p.statement(w)) {
            error = p.error;
            return false;
        }
    }
    if (!p.finishPatterns()) {
        error = p.error;
        return false;
    }
    if (p.patterns.empty()) {
        error = "the score has no pattern";
        return false;
    }
    if (p.order.empty()) {
        error = "the score has no order";
        return false;
    }
    // A loop jump takes one byte of the order list itself, so it counts as an entry here.
    if (p.order.size() + (p.loop >= 0 ? 1 : 0) > kOrderBytes) {
        error = "the order is longer than 50 positions";
        return false;
    }
    if (p.loop >= static_cast<int>(p.order.size())) {
        error = "the loop position lies past the order";
        return false;
    }

    // The size is 1536 + 51 + 1152 bytes per pattern, or 2739 for one pattern. Filling with zeros
    // is what leaves undefined instruments empty.
    module.assign(kInstrumentBytes + kOrderBytes + p.patterns.size() * kPatternBytes, 0);
    for (int i = 0; i < 128; ++i) {
        const Instrument& in = p.instruments[i];
        if (!in.used) continue;
        std::uint8_t* r = &module[static_cast<std::size_t>(i) * 12];
        // The carrier comes before the modulator in each pair of bytes, the reverse of the order
        // in the Instrument type.
        r[0] = operatorFlags(in.carrier);
        r[1] = operatorFlags(in.modulator);
        r[2] = levelByte(in.carrier);
        r[3] = levelByte(in.modulator);
        r[4] = static_cast<std::uint8_t>((in.carrier.ar << 4) | in.carrier.dr);
        // Attack and decay share a byte, as do sustain level and release: ar 15 with dr 2 gives
        // 0xF2.
        r[5] = static_cast<std::uint8_t>((in.modulator.ar << 4) | in.modulator.dr);
        r[6] = static_cast<std::uint8_t>((in.carrier.sl << 4) | in.carrier.rr);
        r[7] = static_cast<std::uint8_t>((in.modulator.sl << 4) | in.modulator.rr);
        r[8] = static_cast<std::uint8_t>((in.feedback << 1) | (in.additive ? 1 : 0));
        r[9] = static_cast<std::uint8_t>(in.carrier.wave);
        r[10] = static_cast<std::uint8_t>(in.modulator.wave);
        r[11] = static_cast<std::uint8_t>(in.finetune << 4);
    }
    std::uint8_t* order = &module[kInstrumentBytes];
    std::fill(order, order + kOrderBytes, std::uint8_t{0xFF});
    for (std::size_t i = 0; i < p.order.size(); ++i) {
        int index = -1;
        // Pattern names are unique by now, so at most one index matches.
        for (std::size_t k = 0; k < p.patterns.size(); ++k) {
            if (p.patterns[k].name == p.order[i]) index = static_cast<int>(k);
        }
        if (index < 0) {
            // The module is already partly filled at this point, so its contents count only when
            // compose returns true.
            error = "the order names no pattern \"" + p.order[i] + "\"";
            return false;
        }
        order[i] = static_cast<std::uint8_t>(index);
    }
    // The jump follows the last entry directly. For patterns A and B, "order A B A loop 1" gives
    // 00 01 00 81, and the rest stays FF.
    if (p.loop >= 0) order[p.order.size()] = static_cast<std::uint8_t>(0x80 | p.loop);
    for (std::size_t k = 0; k < p.patterns.size(); ++k) {
        // Cells are written row by row with the channels side by side, note before effect, so
        // channel 2 of row 1 starts at byte (9 + 2) * 2 = 22 of its pattern.
        std::uint8_t* cell = &module[kInstrumentBytes + kOrderBytes + k * kPatternBytes];
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kChannels; ++c) {
                *cell++ = p.patterns[k].cells[r][c].note;
                *cell++ = p.patterns[k].cells[r][c].effect;
            }
        }
    }
    return true;
}

}  // namespace hscgen
