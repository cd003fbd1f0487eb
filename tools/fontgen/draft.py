#!/usr/bin/env python3
"""Drafts ansilink's other fonts from its own 8 x 16 VGA-style font (src/assets/font8x16.txt).

    tools/fontgen/draft.py [ASSETS_DIR]

Writes, into src/assets/ (or ASSETS_DIR):
  font8x14.txt, font8x8.txt           the same design, code page 437, at 14 and 8 scanlines
  font8x16_cp850.txt, _cp852, _cp866   the same design, 8 x 16, in code pages 850, 852 and 866
  amiga_topaz1.txt, amiga_topaz2.txt, amiga_microknight.txt, amiga_potnoodle.txt
                                       8 x 8 faces for Amiga ASCII art, Latin-1
  amiga_lines.txt                      the line and block glyphs the "+" faces add (0x7F-0x9F)

How a glyph is made, first rule that applies:
  1. drawn by hand in the tables below (HAND16 for 16 scanlines, HAND8 for 8, FACE8 per face);
  2. taken from font8x16.txt by its character (the comment of each glyph names it);
  3. composed: a base letter and a diacritic mark, both ours (Unicode's decomposition names them);
  4. for 14 and 8 scanlines: the 16-scanline glyph with rows taken out, band by band, so the
     cap height, the x-height and the line and block bands land where every glyph of that height
     has them (a row that repeats its neighbour goes first).
Every glyph here was drawn for ansilink; no font of any program, emulator or collection was used.
The text files it writes are the sources the build reads (tools/fontgen build); run this again
only to redraft, and draw changes into the tables here so a redraft keeps them.
"""
import os
import re
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
ASSETS = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', '..', 'src', 'assets')
BLANK = '........'


def parse(path):
    glyphs, chars = {}, {}
    lines = open(path, encoding='utf-8').read().split('\n')
    i = 0
    while i < len(lines):
        m = re.match(r'0x([0-9A-Fa-f]{2})\s*(;\s*(.*))?$', lines[i])
        if not m:
            i += 1
            continue
        code = int(m.group(1), 16)
        rows = []
        i += 1
        while i < len(lines) and lines[i] and lines[i][0] in '.#':
            rows.append(lines[i])
            i += 1
        glyphs[code] = rows
        comment = m.group(3) or ''
        chars[code] = comment[0] if comment and ord(comment[0]) > 127 or (comment and len(comment) > 1 and comment[1] == ' ') else None
    return glyphs, chars


def at(top, rows, height):
    """Rows placed from row `top` in a blank glyph of `height` rows."""
    out = [BLANK] * height
    for i, r in enumerate(rows):
        assert len(r) == 8, r
        out[top + i] = r
    return out


def rows_of(text):
    return [r for r in text.split() if r]


def overlay(a, b):
    return [''.join('#' if x == '#' or y == '#' else '.' for x, y in zip(ra, rb)) for ra, rb in zip(a, b)]


def ham(a, b):
    return sum(x != y for x, y in zip(a, b))


def shrink(rows, n):
    """rows with rows taken out until n are left: first rows equal to a neighbour (from the
    longest run, nearest the middle), then the row most like a neighbour."""
    rows = list(rows)
    while len(rows) > n:
        best, key = None, None
        for i in range(len(rows)):
            near = [rows[j] for j in (i - 1, i + 1) if 0 <= j < len(rows)]
            cost = min(ham(rows[i], r) for r in near) if near else 0
            run = 1
            j = i
            while j + 1 < len(rows) and rows[j + 1] == rows[i]:
                run += 1
                j += 1
            j = i
            while j - 1 >= 0 and rows[j - 1] == rows[i]:
                run += 1
                j -= 1
            k = (cost, -run, abs(2 * i - (len(rows) - 1)))
            if key is None or k < key:
                best, key = i, k
        del rows[best]
    return rows


def bands(rows, layout):
    """layout: (first source row, last source row, rows kept) per band."""
    out = []
    for lo, hi, keep in layout:
        out += shrink(rows[lo:hi + 1], keep) if keep else []
    return out


# ---------------------------------------------------------------------------------------------
# 16 scanlines: the base font, its marks, and the glyphs drawn for the other code pages.

BASE16, CHAR16 = parse(os.path.join(ASSETS, 'font8x16.txt'))
LIB16 = {}  # character -> 16 rows
for code, ch in CHAR16.items():
    if ch and ch not in LIB16:
        LIB16[ch] = BASE16[code]
for code in range(0x20, 0x7F):
    LIB16[chr(code)] = BASE16[code]
LIB16['\u00a0'] = [BLANK] * 16

# Marks above small letters (rows 2-3), above capitals (rows 1-2), below (rows 12-14).
MARK_SMALL = {
    '\u0301': ['....##..', '...##...'],   # acute
    '\u0300': ['..##....', '...##...'],   # grave
    '\u0302': ['..###...', '.##.##..'],   # circumflex
    '\u030c': ['.##.##..', '..###...'],   # caron
    '\u0308': [BLANK, '##..##..'],         # diaeresis
    '\u0303': ['.###.##.', '##.###..'],   # tilde
    '\u030a': ['..###...', '.##.##..'],   # ring (with the letter's top row below it)
    '\u0306': ['##..##..', '.####...'],   # breve
    '\u030b': ['..##.##.', '.##.##..'],   # double acute
    '\u0307': [BLANK, '..##....'],         # dot
    '\u0304': [BLANK, '.#####..'],         # macron
}
MARK_BELOW = {
    '\u0327': ['...##...', '....##..', '..###...'],  # cedilla
    '\u0328': ['....##..', '...##...', '....###.'],  # ogonek
}


def dotless(rows):
    return [BLANK if i < 5 else r for i, r in enumerate(rows)]


def compose16(ch):
    d = unicodedata.decomposition(ch)
    if not d or d.startswith('<'):
        return None
    parts = [chr(int(x, 16)) for x in d.split()]
    base, marks = parts[0], parts[1:]
    if len(marks) != 1:
        return None
    mark = marks[0]
    if base not in LIB16 and compose16(base) is None:
        return None
    rows = list(LIB16.get(base) or compose16(base))
    if base in 'ij\u0456\u0458':
        rows = dotless(rows)
    if mark in MARK_BELOW:
        below = MARK_BELOW[mark]
        return overlay(rows, at(12, below, 16))
    if mark not in MARK_SMALL:
        return None
    small = MARK_SMALL[mark]
    top = next(i for i, r in enumerate(rows) if r != BLANK)
    if top >= 5:  # a small letter: the mark in rows 2-3
        return overlay(rows, at(2, small, 16))
    if base in 'dlt':  # a small letter with an ascender takes its caron as a stroke beside it
        if mark == '\u030c':
            return overlay(rows, at(2, ['......##', '......#.'], 16))
        return overlay(rows, at(0, small, 16))
    # a capital: its ten rows (2-11) squeezed into eight (4-11), the mark in rows 1-2
    squeezed = shrink(rows[2:12], 8)
    return overlay(at(4, squeezed, 16)[:12] + rows[12:], at(1, small, 16))


def cap(t):
    return at(2, rows_of(t), 16)


def small(t):
    return at(5, rows_of(t), 16)


HAND16 = {
    # Cyrillic capitals (rows 2-11; the tails of Д, Ц, Щ to row 12)
    '\u0411': cap('#######. ##...... ##...... ##...... ######.. ##...##. ##...##. ##...##. ##...##. ######..'),
    '\u0413': cap('#######. ##...... ##...... ##...... ##...... ##...... ##...... ##...... ##...... ##......'),
    '\u0414': at(2, rows_of('..#####. .##..##. .##..##. .##..##. .##..##. .##..##. .##..##. .##..##. .##..##. #######. ##...##.'), 16),
    '\u0416': cap('##.#.##. ##.#.##. .#.#.#.. .#.#.#.. ..###... ..###... .#.#.#.. .#.#.#.. ##.#.##. ##.#.##.'),
    '\u0417': cap('.#####.. ##...##. .....##. .....##. ..####.. .....##. .....##. .....##. ##...##. .#####..'),
    '\u0418': cap('##...##. ##...##. ##..###. ##..###. ##.####. ####.##. ####.##. ###..##. ###..##. ##...##.'),
    '\u041b': cap('..#####. .##..##. .##..##. .##..##. .##..##. .##..##. .##..##. .##..##. .##..##. ##...##.'),
    '\u041f': cap('#######. ##...##. ##...##. ##...##. ##...##. ##...##. ##...##. ##...##. ##...##. ##...##.'),
    '\u0423': cap('##...##. ##...##. ##...##. ##...##. ##...##. .######. .....##. .....##. ##...##. .#####..'),
    '\u0424': cap('...##... .######. ##.##.## ##.##.## ##.##.## ##.##.## ##.##.## .######. ...##... ...##...'),
    '\u0426': at(2, rows_of('##...##. ##...##. ##...##. ##...##. ##...##. ##...##. ##...##. ##...##. ##...##. #######. .....##.'), 16),
    '\u0427': cap('##...##. ##...##. ##...##. ##...##. ##...##. .######. .....##. .....##. .....##. .....##.'),
    '\u0428': cap('##.#.##. ##.#.##. ##.#.##. ##.#.##. ##.#.##. ##.#.##. ##.#.##. ##.#.##. ##.#.##. #######.'),
    '\u0429': at(2, rows_of('##.#.##. ##.#.##. ##.#.##. ##.#.##. ##.#.##. ##.#.##. ##.#.##. ##.#.##. ##.#.##. #######. .....##.'), 16),
    '\u042a': cap('###..... .##..... .##..... .##..... .#####.. .##..##. .##..##. .##..##. .##..##. .#####..'),
    '\u042b': cap('##....#. ##....#. ##....#. ##....#. ####..#. ##.##.#. ##.##.#. ##.##.#. ##.##.#. ####..#.'),
    '\u042c': cap('##...... ##...... ##...... ##...... ######.. ##...##. ##...##. ##...##. ##...##. ######..'),
    '\u042d': cap('.#####.. ##...##. .....##. .....##. ..#####. .....##. .....##. .....##. ##...##. .#####..'),
    '\u042e': cap('##..##.. ##.#..#. ##.#..#. ##.#..#. ####..#. ##.#..#. ##.#..#. ##.#..#. ##.#..#. ##..##..'),
    '\u042f': cap('.######. ##...##. ##...##. ##...##. .######. ..##.##. .##..##. .##..##. ##...##. ##...##.'),
    '\u0404': cap('.#####.. ##...##. ##...... ##...... #####... ##...... ##...... ##...... ##...##. .#####..'),
    # Cyrillic small letters (rows 5-11; б from row 2, ф from row 2 to 14, tails to row 12)
    '\u0431': cap('.######. ##...... ##...... ######.. ##...##. ##...##. ##...##. ##...##. ##...##. .#####..'),
    '\u0432': small('######.. ##...##. ##...##. ######.. ##...##. ##...##. ######..'),
    '\u0433': small('#######. ##...... ##...... ##...... ##...... ##...... ##......'),
    '\u0434': small('..####.. .##.##.. .##.##.. .##.##.. .##.##.. .##.##.. #######. ##...##.'),
    '\u0436': small('##.#.##. .#.#.#.. ..###... ..###... .#.#.#.. ##.#.##. ##.#.##.'),
    '\u0437': small('.####... ##..##.. ....##.. ..###... ....##.. ##..##.. .####...'),
    '\u0438': small('##...##. ##...##. ##..###. ##.####. ####.##. ###..##. ##...##.'),
    '\u043a': small('##...##. ##..##.. ##.##... ####.... ##.##... ##..##.. ##...##.'),
    '\u043b': small('..#####. .##..##. .##..##. .##..##. .##..##. .##..##. ##...##.'),
    '\u043c': small('##...##. ###.###. #######. ##.#.##. ##...##. ##...##. ##...##.'),
    '\u043d': small('##...##. ##...##. ##...##. #######. ##...##. ##...##. ##...##.'),
    '\u043f': small('#######. ##...##. ##...##. ##...##. ##...##. ##...##. ##...##.'),
    '\u0442': small('.######. ...##... ...##... ...##... ...##... ...##... ...##...'),
    '\u0444': at(2, rows_of('...##... ...##... ...##... .######. ##.##.## ##.##.## ##.##.## ##.##.## ##.##.## .######. ...##... ...##... ...##...'), 16),
    '\u0446': small('##...##. ##...##. ##...##. ##...##. ##...##. ##...##. #######. .....##.'),
    '\u0447': small('##...##. ##...##. ##...##. .######. .....##. .....##. .....##.'),
    '\u0448': small('##.#.##. ##.#.##. ##.#.##. ##.#.##. ##.#.##. ##.#.##. #######.'),
    '\u0449': small('##.#.##. ##.#.##. ##.#.##. ##.#.##. ##.#.##. ##.#.##. #######. .....##.'),
    '\u044a': small('###..... .##..... .#####.. .##..##. .##..##. .##..##. .#####..'),
    '\u044b': small('##....#. ##....#. ####..#. ##.##.#. ##.##.#. ##.##.#. ####..#.'),
    '\u044c': small('##...... ##...... ######.. ##...##. ##...##. ##...##. ######..'),
    '\u044d': small('.#####.. ##...##. .....##. ..#####. .....##. ##...##. .#####..'),
    '\u044e': small('##..##.. ##.#..#. ##.#..#. ####..#. ##.#..#. ##.#..#. ##..##..'),
    '\u044f': small('.######. ##...##. ##...##. .######. ..##.##. .##..##. ##...##.'),
    '\u0454': small('.#####.. ##...##. ##...... #####... ##...... ##...##. .#####..'),
    '\u2116': cap('#...#... ##..#... ##..#.## #.#.#.## #.#.#... #..##.## #..##... #...#... #...#... #...#...'),
    # Latin letters that are no letter plus a mark
    '\u00d8': cap('.#####.. ##...##. ##..###. ##..###. ##.#.##. ##.#.##. ###..##. ###..##. ##...##. .#####..'),
    '\u00f8': small('.#####.. ##...##. ##..###. ##.#.##. ###..##. ##...##. .#####..'),
    '\u00de': cap('####.... .##..... .#####.. .##..##. .##..##. .##..##. .#####.. .##..... .##..... ####....'),
    '\u00fe': at(2, rows_of('###..... .##..... .##..... .#####.. .##..##. .##..##. .##..##. .##..##. .##..##. .#####.. .##..... .##..... ####....'), 16),
    '\u00d0': cap('#####... .##.##.. .##..##. .##..##. ####.##. .##..##. .##..##. .##..##. .##.##.. #####...'),
    '\u00f0': cap('.##.#... ..##.... .#.##... ....##.. .######. ##...##. ##...##. ##...##. ##...##. .#####..'),
    '\u0141': cap('####.... .##..... .##..... .##..... .###.... ###..... .##..... .##...#. .##..##. #######.'),
    '\u0142': cap('..###... ...##... ...##... ...##... ...###.. ..###... ...##... ...##... ...##... ..####..'),
    '\u0131': small('..###... ...##... ...##... ...##... ...##... ...##... ..####..'),
    '\u0111': cap('....###. ..######. ....##.. .####... ##..##.. ##..##.. ##..##.. ##..##.. ##..##.. .###.##.'.replace('..######.', '..#####.')),
    # signs
    '\u00a4': at(4, rows_of('#.....#. .#####.. .#...#.. .#...#.. .#...#.. .#####.. #.....#.'), 16),
    '\u00a6': at(2, rows_of('...##... ...##... ...##... ...##... ........ ........ ...##... ...##... ...##... ...##... ...##... ...##...'), 16),
    '\u00a7': at(2, rows_of('.#####.. ##...##. ##...... .####... ##..##.. ##...##. .##..##. ..####.. .....##. ##...##. .#####..'), 16),
    '\u00a9': at(3, rows_of('..####.. .#....#. #..##..# #.#....# #.#....# #..##..# .#....#. ..####..'), 16),
    '\u00ae': at(3, rows_of('..####.. .#....#. #.###..# #.#..#.# #.###..# #.#.#..# .#....#. ..####..'), 16),
    '\u00b6': cap('.######. ####.##. ####.##. ####.##. .###.##. ...#.##. ...#.##. ...#.##. ...#.##. ...#.##.'),
    '\u00d7': at(5, rows_of('##...##. .##.##.. ..###... ..###... .##.##.. ##...##.'), 16),
    '\u00af': at(1, ['########'], 16),
    '\u00ad': at(7, ['.#####..'], 16),
    '\u00b4': at(2, MARK_SMALL['\u0301'], 16),
    '\u00a8': at(2, MARK_SMALL['\u0308'], 16),
    '\u00b8': at(12, MARK_BELOW['\u0327'], 16),
    '\u02db': at(12, MARK_BELOW['\u0328'], 16),
    '\u02d8': at(2, MARK_SMALL['\u0306'], 16),
    '\u02c7': at(2, MARK_SMALL['\u030c'], 16),
    '\u02dd': at(2, MARK_SMALL['\u030b'], 16),
    '\u02d9': at(2, MARK_SMALL['\u0307'], 16),
    '\u00b9': at(2, rows_of('..##.... .###.... ..##.... ..##.... .####...'), 16),
    '\u00b3': at(2, rows_of('.###.... ...##... ..##.... ...##... .###....'), 16),
    '\u00be': at(2, rows_of('###..... ..#..... .##..... ..#...#. ###.##.. ...##... ..##.##. .##.#.#. ##.##### ....#... ...###..'), 16),
    '\u2017': at(12, ['########', BLANK, '########'], 16),
}
LIB16.update(HAND16)
for ch, twin in {'\u0410': 'A', '\u0412': 'B', '\u0415': 'E', '\u041a': 'K', '\u041c': 'M', '\u041d': 'H',
                 '\u041e': 'O', '\u0420': 'P', '\u0421': 'C', '\u0422': 'T', '\u0425': 'X', '\u0406': 'I',
                 '\u0430': 'a', '\u0435': 'e', '\u043e': 'o', '\u0440': 'p', '\u0441': 'c', '\u0443': 'y',
                 '\u0445': 'x', '\u0456': 'i', '\u0110': '\u00d0'}.items():
    LIB16[ch] = LIB16[twin]


def glyph16(ch):
    if ch in LIB16:
        return LIB16[ch]
    made = compose16(ch)
    if made is None:
        raise SystemExit('draft.py: no 16-scanline glyph for U+%04X %s' % (ord(ch), unicodedata.name(ch, '?')))
    LIB16[ch] = made
    return made


# ---------------------------------------------------------------------------------------------
# 14 and 8 scanlines.

TEXT_BANDS_8 = [(2, 4, 2), (5, 11, 5), (12, 15, 1)]        # caps 0-6, x-height 2-6, row 7 below
DESCENDER_BANDS_8 = [(2, 4, 2), (5, 11, 4), (12, 14, 2)]   # body 2-5, tail 6-7
LINE_BANDS_8 = [(0, 5, 2), (6, 8, 3), (9, 15, 3)]          # arms 0-1 and 5-7, the band 2-4
LINE_BANDS_14 = [(0, 5, 5), (6, 8, 3), (9, 15, 6)]         # arms 0-4 and 8-13, the band 5-7


def is_line(code437):
    return 0xB3 <= code437 <= 0xDA


def reduce14(rows, code437):
    if code437 is not None and (is_line(code437) or 0xB0 <= code437 <= 0xDF):
        if 0xB0 <= code437 <= 0xB2:  # shades: period 2, any 14 of the rows tile
            return rows[1:15]
        if code437 in (0xDC, 0xDF, 0xDB, 0xDD, 0xDE):
            return rows[0:7] + rows[9:16] if code437 != 0xDC else rows[0:7] + rows[9:16]
        return bands(rows, LINE_BANDS_14)
    if rows[0] == BLANK and rows[15] == BLANK:
        return rows[1:15]
    return shrink(rows, 14)


# Marks for 8 scanlines: two rows above small letters (rows 0-1), one above capitals (row 0).
MARK8_SMALL = {
    '\u0301': ['....##..', '...##...'], '\u0300': ['..##....', '...##...'],
    '\u0302': ['..###...', '.##.##..'], '\u030c': ['.##.##..', '..###...'],
    '\u0308': [BLANK, '.##.##..'], '\u0303': ['.##.##..', '##.##...'],
    '\u030a': ['..###...', '..#.#...'], '\u0306': ['.#...#..', '..###...'],
    '\u030b': ['..#..#..', '.#..#...'], '\u0307': [BLANK, '...##...'], '\u0304': [BLANK, '.#####..'],
}
MARK8_CAP = {
    '\u0301': '....##..', '\u0300': '..##....', '\u0302': '..####..', '\u030c': '.##..##.',
    '\u0308': '.##..##.', '\u0303': '.###.##.', '\u030a': '..###...', '\u0306': '.##..##.',
    '\u030b': '..##.##.', '\u0307': '...##...', '\u0304': '.#####..',
}
MARK8_BELOW = {'\u0327': '...##...', '\u0328': '....###.'}

HAND8 = {
    'g': rows_of('........ ........ .###.##. ##..##.. ##..##.. .#####.. ....##.. #####...'),
    'j': rows_of('.....##. ........ ....###. .....##. .....##. .....##. ##...##. .#####..'),
    'p': rows_of('........ ........ ##.###.. .##..##. .##..##. .#####.. .##..... ####....'),
    'q': rows_of('........ ........ .###.##. ##..##.. ##..##.. .#####.. ....##.. ...####.'),
    'y': rows_of('........ ........ ##...##. ##...##. ##...##. .######. .....##. .#####..'),
    'i': rows_of('...##... ........ ..###... ...##... ...##... ...##... ..####.. ........'),
    '\u0131': rows_of('........ ........ ..###... ...##... ...##... ...##... ..####.. ........'),
    '\u00e7': rows_of('........ ........ .#####.. ##...... ##...... ##...##. .#####.. ..###...'),
    '\u00c7': rows_of('..####.. .##..##. ##...... ##...... ##...... .##..##. ..####.. ...##...'),
    '\u00df': rows_of('.####... ##..##.. ##..##.. ##.##... ##..##.. ##...##. ##.###.. ##......'),
    '$': rows_of('...##... .#####.. ##...... .####... ....##.. #####... ...##... ........'),
    '@': rows_of('.#####.. ##...##. ##.####. ##.####. ##.###.. ##...... .#####.. ........'),
    '&': rows_of('..###... .##.##.. ..###... .###.##. ##.###.. ##..##.. .###.##. ........'),
    '%': rows_of('##...##. ##..##.. ....##.. ...##... ..##.... .##..##. ##...##. ........'),
    '#': rows_of('.##.##.. .##.##.. #######. .##.##.. #######. .##.##.. .##.##.. ........'),
    '*': rows_of('........ .##..##. ..####.. ######## ..####.. .##..##. ........ ........'),
    '8': rows_of('.#####.. ##...##. ##...##. .#####.. ##...##. ##...##. .#####.. ........'),
    'T': rows_of('.######. ...##... ...##... ...##... ...##... ...##... ...##... ........'),
    'Y': rows_of('.##..##. .##..##. .##..##. ..####.. ...##... ...##... ...##... ........'),
    'B': rows_of('######.. .##..##. .##..##. .#####.. .##..##. .##..##. ######.. ........'),
    'M': rows_of('##...##. ###.###. #######. ##.#.##. ##...##. ##...##. ##...##. ........'),
    'W': rows_of('##...##. ##...##. ##...##. ##.#.##. #######. ###.###. ##...##. ........'),
    'm': rows_of('........ ........ ##.##... #######. ##.#.##. ##.#.##. ##...##. ........'),
    'w': rows_of('........ ........ ##...##. ##.#.##. ##.#.##. #######. .##.##.. ........'),
    'e': rows_of('........ ........ .#####.. ##...##. #######. ##...... .#####.. ........'),
    'a': rows_of('........ ........ .####... ....##.. .#####.. ##..##.. .###.##. ........'),
    's': rows_of('........ ........ .#####.. ##...... .#####.. .....##. ######.. ........'),
    'S': rows_of('.#####.. ##...##. ##...... .#####.. .....##. ##...##. .#####.. ........'),
    '~': rows_of('.###.##. ##.###.. ........ ........ ........ ........ ........ ........'),
    '_': rows_of('........ ........ ........ ........ ........ ........ ........ ########'),
    '\u00af': rows_of('######## ........ ........ ........ ........ ........ ........ ........'),
    '\u00b8': rows_of('........ ........ ........ ........ ........ ........ ...##... ..##....'),
}


def zone8(ch, rows16):
    if ch in 'gjpqy\u0443\u0434\u0446\u0449\u0444\u00fe':
        return bands(rows16, DESCENDER_BANDS_8)
    return bands(rows16, TEXT_BANDS_8)


def compose8(ch):
    d = unicodedata.decomposition(ch)
    if not d or d.startswith('<'):
        return None
    parts = [chr(int(x, 16)) for x in d.split()]
    if len(parts) != 2:
        return None
    base, mark = parts
    rows = list(glyph8(base))
    if base in 'ij\u0456':
        rows = HAND8['\u0131']
    if mark in MARK8_BELOW:
        rows[7] = MARK8_BELOW[mark]
        return rows
    top = next(i for i, r in enumerate(rows) if r != BLANK)
    if top >= 2 and base not in 'dlt':
        return overlay(rows, at(0, MARK8_SMALL[mark], 8))
    if base in 'dlt' and mark == '\u030c':
        return overlay(rows, at(0, ['......##', '......#.'], 8))
    body = shrink(rows[:7], 6)
    return [MARK8_CAP[mark]] + body + [rows[7]]


LIB8 = {}


def glyph8(ch):
    if ch in LIB8:
        return LIB8[ch]
    if ch in HAND8:
        made = HAND8[ch]
    else:
        made = compose8(ch) if unicodedata.decomposition(ch) and not unicodedata.decomposition(ch).startswith('<') \
            and ch not in LIB16 else None
        if made is None:
            code437 = CODE437.get(ch)
            if code437 is not None and (0xB0 <= code437 <= 0xDF):
                made = reduce8_line(glyph16(ch), code437)
            elif ch.isalnum() or ch in LATIN_TEXT:
                made = zone8(ch, glyph16(ch))
            else:
                made = shrink(glyph16(ch), 8)
    LIB8[ch] = made
    return made


LATIN_TEXT = '!"\'()+,-./:;<=>?[\\]^`{|}\u00a1\u00bf\u00ab\u00bb\u00b1\u00f7\u00b5\u00b2\u00b3\u00b9\u00aa\u00ba'


def reduce8_line(rows, code437):
    if 0xB0 <= code437 <= 0xB2:
        return rows[0:8]
    if code437 == 0xDB:
        return ['########'] * 8
    if code437 == 0xDC:
        return [BLANK] * 4 + ['########'] * 4
    if code437 == 0xDF:
        return ['########'] * 4 + [BLANK] * 4
    if code437 in (0xDD, 0xDE):
        return rows[0:8]
    return bands(rows, LINE_BANDS_8)


CODE437 = {}
for code, ch in CHAR16.items():
    if ch:
        CODE437.setdefault(ch, code)
for code in range(0x20, 0x7F):
    CODE437[chr(code)] = code


def reduce437_8(code):
    ch = CHAR16.get(code) or (chr(code) if 0x20 <= code < 0x7F else None)
    if code in (0x00, 0xFF):
        return [BLANK] * 8
    if ch and (0xB0 <= code <= 0xDF):
        return reduce8_line(BASE16[code], code)
    if ch:
        return glyph8(ch)
    return shrink(BASE16[code], 8)


# ---------------------------------------------------------------------------------------------
# The Amiga faces: 8 x 8, Latin-1. Each is the 8-scanline design above, reshaped by a rule of
# its own, with the glyphs that carry its character drawn by hand.

def corners(rows, fill):
    """The outer corners where a stroke turns: a corner pixel with both its arms at least three
    pixels long. fill: the blank pixel outside such a turn is inked (square shoulders); else the
    inked corner pixel is cleared (round shoulders). Stroke ends, joins and dots are left alone."""
    def ink(y, x):
        return 0 <= y < len(rows) and 0 <= x < 8 and rows[y][x] == '#'
    out = [list(r) for r in rows]
    for y in range(len(rows)):
        for x in range(8):
            for dy, dx in ((1, 1), (1, -1), (-1, 1), (-1, -1)):
                along = ink(y, x + dx) and ink(y, x + 2 * dx) and ink(y + dy, x) and ink(y + 2 * dy, x)
                outside = not ink(y - dy, x) and not ink(y, x - dx)
                if not (along and outside):
                    continue
                if fill and not ink(y, x) and not ink(y + dy, x + dx):
                    out[y][x] = '#'
                elif not fill and ink(y, x) and not ink(y + dy, x + dx):
                    out[y][x] = '.'
    return [''.join(r) for r in out]


def light(rows):
    """MicroKnight: every run of ink loses its last pixel, so two-pixel strokes become one pixel and
    bars keep meeting them; the glyph moves one column right to stay centred."""
    out = []
    for r in rows:
        s = ''.join('.' if r[x] == '#' and x > 0 and r[x - 1] == '#' and (x == 7 or r[x + 1] == '.') else r[x]
                    for x in range(8))
        out.append('.' + s[:7])
    return out


FACE8 = {
    'topaz1': {
        'a': rows_of('........ ........ .####... ....##.. .#####.. ##..##.. .#####.. ........'),
        'g': rows_of('........ ........ .#####.. ##..##.. ##..##.. .#####.. ....##.. #####...'),
        '0': rows_of('.#####.. ##...##. ##..###. ##.#.##. ###..##. ##...##. .#####.. ........'),
        'l': rows_of('..###... ...##... ...##... ...##... ...##... ...##... ..####.. ........'),
    },
    'topaz2': {
        'a': rows_of('........ ........ .####... ....##.. .#####.. ##..##.. .###.##. ........'),
        '0': rows_of('..####.. .##..##. ##..###. ##.####. ###..##. .##..##. ..####.. ........'),
        'l': rows_of('.###.... ..##.... ..##.... ..##.... ..##.... ..##.... ...###.. ........'),
    },
    'microknight': {
        'a': rows_of('........ ........ ..###... .....#.. ..####.. .#...#.. ..####.# ........'),
        'e': rows_of('........ ........ ..###... .#...#.. .#####.. .#...... ..####.. ........'),
        'o': rows_of('........ ........ ..###... .#...#.. .#...#.. .#...#.. ..###... ........'),
    },
    'potnoodle': {
        'o': rows_of('........ ........ .####... ##..##.. ##..##.. ##..##.. .####... ........'),
        'e': rows_of('........ ........ .####... ##..##.. ######.. ##...... .####... ........'),
        'a': rows_of('........ ........ .#####.. ##..##.. ##..##.. ##..##.. .#####.# ........'),
        'O': rows_of('..###... .##.##.. ##...##. ##...##. ##...##. .##.##.. ..###... ........'),
        '0': rows_of('..###... .##.##.. ##..###. ##.#.##. ###..##. .##.##.. ..###... ........'),
    },
}
FACE_RULE = {'topaz1': lambda r: corners(r, True), 'topaz2': lambda r: r, 'microknight': light,
             'potnoodle': lambda r: corners(r, False)}
FACE_TITLE = {
    'topaz1': 'a Topaz-like face (the Amiga\'s Kickstart 1.x look): square shoulders',
    'topaz2': 'a Topaz-like face (the Amiga\'s Kickstart 2.x look): round shoulders',
    'microknight': 'a MicroKnight-like face: light, one-pixel strokes',
    'potnoodle': 'a P0T-NOoDLE-like face: round corners everywhere',
}


def face_glyph(face, ch):
    if ch in FACE8[face]:
        return FACE8[face][ch]
    rows = glyph8(ch)
    if ch.isalnum() or ch in '$&@?%':
        rows = FACE_RULE[face](rows)
    return rows


# The "+" faces' additions, in codes Latin-1 leaves to control characters: single and double
# lines (0x80-0x8A, 0x93-0x98), blocks (0x8B-0x8F, 0x7F full) and shades (0x90-0x92).
PLUS_CODES = {
    0x7F: 0xDB,
    0x80: 0xC4, 0x81: 0xB3, 0x82: 0xDA, 0x83: 0xBF, 0x84: 0xC0, 0x85: 0xD9, 0x86: 0xC3, 0x87: 0xB4,
    0x88: 0xC2, 0x89: 0xC1, 0x8A: 0xC5, 0x8B: 0xDC, 0x8C: 0xDF, 0x8D: 0xDD, 0x8E: 0xDE, 0x8F: 0xFE,
    0x90: 0xB0, 0x91: 0xB1, 0x92: 0xB2, 0x93: 0xCD, 0x94: 0xBA, 0x95: 0xC9, 0x96: 0xBB, 0x97: 0xC8,
    0x98: 0xBC, 0x99: 0xCC, 0x9A: 0xB9, 0x9B: 0xCB, 0x9C: 0xCA, 0x9D: 0xCE, 0x9E: 0xF9, 0x9F: 0xFA,
}


# ---------------------------------------------------------------------------------------------
# Writing.

def name_of(ch):
    if ch is None:
        return ''
    if ord(ch) < 0x20 or 0x7F <= ord(ch) < 0xA0:
        return 'control'
    return '%s  %s' % (ch if ch != '\u00a0' and ch != '\u00ad' else ' ', unicodedata.name(ch, ''))


def write(path, header, glyphs, names):
    with open(path, 'w', encoding='utf-8') as f:
        for line in header:
            f.write('; ' + line + '\n' if line else ';\n')
        for code in sorted(glyphs):
            rows = glyphs[code]
            f.write('\n0x%02X%s\n' % (code, ' ; ' + names[code] if names.get(code) else ''))
            for r in rows:
                assert len(r) == 8 and set(r) <= set('.#'), (code, r)
                f.write(r + '\n')


def code_page_font(codec):
    glyphs, names = {}, {}
    for code in range(256):
        if code < 0x80:
            glyphs[code] = BASE16[code]
            names[code] = (CHAR16.get(code) or chr(code)) + '  ' + unicodedata.name(CHAR16.get(code) or chr(code), '') \
                if code >= 0x20 or CHAR16.get(code) else ''
            continue
        ch = bytes([code]).decode(codec)
        if ch in CODE437 and 0xB0 <= CODE437[ch] <= 0xDF:
            glyphs[code] = BASE16[CODE437[ch]]
        else:
            glyphs[code] = glyph16(ch)
        names[code] = name_of(ch)
    return glyphs, names


COMMON = [
    'Each glyph is a header line "0xNN ; name" and its rows of 8 pixels, \'#\' ink and \'.\' blank;',
    'the leftmost pixel is bit 7 of the scanline\'s byte. Lines starting with \';\' are comments.',
]


def main():
    names437 = {}
    for line in open(os.path.join(ASSETS, 'font8x16.txt'), encoding='utf-8'):
        m = re.match(r'0x([0-9A-Fa-f]{2})\s*;\s*(.*)$', line.rstrip('\n'))
        if m:
            names437[int(m.group(1), 16)] = m.group(2)

    g14 = {c: reduce14(BASE16[c], c) for c in range(256)}
    write(os.path.join(ASSETS, 'font8x14.txt'),
          ['ansilink\'s 8 x 14 text-mode font, code page 437: the 8 x 16 design (font8x16.txt) for the',
           'EGA\'s 14-scanline cells, drafted by tools/fontgen/draft.py (two rows taken out of each',
           'glyph, band by band) and then touched up by hand.'] + COMMON +
          ['', 'Geometry: capitals rows 1-10, x-height rows 4-10, descenders to row 13;',
           '  single lines: vertical at columns 3-4, horizontal at row 6; double: rows 5 and 7;',
           '  blocks: upper half rows 0-6, lower half rows 7-13.'], g14, names437)
    g8 = {c: reduce437_8(c) for c in range(256)}
    write(os.path.join(ASSETS, 'font8x8.txt'),
          ['ansilink\'s 8 x 8 text-mode font, code page 437: the 8 x 16 design (font8x16.txt) for the',
           'VGA\'s 50-row and the EGA\'s 43-row screens, drafted by tools/fontgen/draft.py (rows taken',
           'out band by band) and then redrawn by hand where a letter lost its shape.'] + COMMON +
          ['', 'Geometry: capitals rows 0-6, x-height rows 2-6, descenders rows 6-7 (the body rises',
           '  one row), row 7 blank under other letters;',
           '  single lines: vertical at columns 3-4, horizontal at row 3; double: rows 2 and 4;',
           '  blocks: upper half rows 0-3, lower half rows 4-7.'], g8, names437)
    for page in (850, 852, 866):
        glyphs, names = code_page_font('cp%d' % page)
        differ = {c: g for c, g in glyphs.items() if g != BASE16[c]}
        write(os.path.join(ASSETS, 'font8x16_cp%d.txt' % page),
              ['ansilink\'s 8 x 16 text-mode font, code page %d: the glyphs that differ from code page' % page,
               '437\'s (font8x16.txt), drafted by tools/fontgen/draft.py (a letter and a mark of ours put',
               'together) or drawn there by hand. A partial font, built over the 437 one:',
               '"fontgen build font8x16.txt font8x16_cp%d.bin --over=font8x16_cp%d.txt".' % (page, page)] + COMMON,
              differ, names)
    for face in ('topaz1', 'topaz2', 'microknight', 'potnoodle'):
        glyphs, names = {}, {}
        for code in range(256):
            if 0x20 <= code < 0x7F or code >= 0xA0:
                ch = bytes([code]).decode('latin-1')
                glyphs[code] = face_glyph(face, ch)
                names[code] = name_of(ch)
            else:
                glyphs[code] = [BLANK] * 8
                names[code] = 'control, blank'
        write(os.path.join(ASSETS, 'amiga_%s.txt' % face),
              ['ansilink\'s %s, 8 x 8, Latin-1.' % FACE_TITLE[face],
               'Drawn for ansilink (tools/fontgen/draft.py: our 8 x 8 design reshaped by the face\'s rule,',
               'its own glyphs drawn by hand), never copied from an Amiga font. Shown 8 x 16, each row',
               'doubled, as the Amiga\'s 640 x 200 screen showed it on a PC monitor.'] + COMMON, glyphs, names)
    lines = {code: reduce8_line(BASE16[src], src) if 0xB0 <= src <= 0xDF else shrink(BASE16[src], 8)
             for code, src in PLUS_CODES.items()}
    write(os.path.join(ASSETS, 'amiga_lines.txt'),
          ['The glyphs the "+" Amiga faces add, 8 x 8, in the codes Latin-1 leaves to control characters:',
           'lines, blocks and shades of ansilink\'s 8 x 8 design (font8x8.txt). A partial font: built over a',
           'face with "fontgen build FACE.txt OUT.bin --over=amiga_lines.txt".'] + COMMON,
          lines, {c: names437.get(s, '') for c, s in PLUS_CODES.items()})


if __name__ == '__main__':
    main()
