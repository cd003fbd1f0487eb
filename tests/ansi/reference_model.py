#!/usr/bin/env python3
"""A plain, separately written model of how a picture file is loaded into the text page.

It re-reads the rules from scratch in Python integers with explicit masks (16-bit signed cursor,
8-bit cursor moves, 16-bit cell offsets) and writes, for each input file, rows 1 to highestRow of
the page, 160 bytes a row: what `ansilink --export=bin` must produce.

usage: reference_model.py [--rows=all] OUTDIR FILE...
       (writes OUTDIR/<basename of FILE>.bin for each FILE)

With --rows=all it models the whole-picture export instead: the same rules on a page without
the 255-row limit (up to 100,000 rows), rows kept whole (no 16-bit wrap, no 8-bit moves) and
linear cell offsets (a cell before the first row or beyond the page's end is not written).
"""
import os
import sys


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def u8(v):
    return v & 0xFF


def pascal_val(text):
    """Decimal reading as the parameter rule states it: (ok, value, stop position from 1)."""
    value = 0
    for index, ch in enumerate(text):
        if not ch.isdigit() or value >= 268435456:
            return False, value, index + 1
        value = value * 10 + int(ch)
        value &= 0xFFFFFFFF
    if text and value < 2147483648:
        return True, value, len(text) + 1
    return False, value, len(text) + 1


class Loader:
    def __init__(self):
        self.page = bytearray(65536)   # a cleared page: character 0, attribute 0
        self.attr = 0x07
        self.x = 1
        self.y = 1
        self.high = 0
        self.state = 0                 # 0 text, 1 after ESC, 2 inside ESC[
        self.params = ""
        self.save_x = 0
        self.save_y = 0
        self.row_limit = 255

    # -- row arithmetic: 16-bit signed rows, 8-bit saved rows, highestRow as the unsigned word --
    def row(self, v):
        return s16(v)

    def saved_row(self, v):
        return u8(v)

    def row_number(self, v):
        return v & 0xFFFF

    # -- the console's attribute helpers -------------------------------------------------------
    def text_color(self, c):
        self.attr = (self.attr & 0x70) | (c & 0x0F)

    def text_background(self, c):
        self.attr = (self.attr & 0x8F) | ((c & 7) << 4)

    def clear_window(self):
        for i in range(0, 4000, 2):
            self.page[i] = 32
            self.page[i + 1] = self.attr

    # -- cells and cursor ----------------------------------------------------------------------
    def put(self, row, col, ch):
        off = ((row - 1) * 160 + (col - 1) * 2) & 0xFFFF
        self.page[off] = ch
        self.page[(off + 1) & 0xFFFF] = self.attr

    def goto(self, col, row):
        self.x = u8(col)
        self.y = u8(row)

    def param(self):
        ok, value, stop = pascal_val(self.params)
        if ok:
            self.params = ""
            result = value
        else:
            ok2, value2, _ = pascal_val(self.params[:stop - 1])
            result = value2 if ok2 else 0
            self.params = self.params[stop:]
        return s16(result)

    # -- the byte machine ----------------------------------------------------------------------
    def feed(self, b):
        if self.state == 0:
            if b == 27:
                self.state = 1
            elif b == 9:
                if self.x == 80:
                    self.x = 1
                    self.y = self.row(self.y + 1)
                else:
                    self.goto((self.x // 8 + 1) * 8, self.y)
            else:
                self.output(b)
        elif self.state == 1:
            if b == 0x5B:
                self.state = 2
                self.params = ""
            else:
                self.state = 0
        else:
            ch = chr(b)
            if ch in "0123456789;":
                if len(self.params) < 255:
                    self.params += ch
            elif ch in "HfABCDJKmsu":
                self.command(ch)
                self.state = 0
                self.params = ""
            elif ch == "?":
                pass
            else:
                self.state = 0
                self.params = ""

    def output(self, b):
        if b == 7:
            pass                                   # the bell: sound only
        elif b == 8:
            moved = True
            if self.x > 1:
                self.x = s16(self.x - 1)
            elif self.y > 1:
                self.goto(80, self.y - 1)
            else:
                moved = False
            if moved:
                self.put(self.y, self.x, 32)
        elif b == 10:
            self.text_background(0)
            self.y = self.row(self.y + 1)
        elif b == 11:
            self.goto(1, 1)
        elif b == 12:
            self.text_background(0)
            self.goto(1, 1)
        elif b == 13:
            self.text_background(0)
            self.x = 1
        else:
            self.put(self.y, self.x, b)
            self.x = s16(self.x + 1)
            if self.x == 81:
                self.x = 1
                self.y = self.row(self.y + 1)
        if self.row_number(self.y) > self.high:
            self.high = self.row_number(self.y)

    def command(self, f):
        if f in "Hf":
            r = self.param()
            c = self.param()
            r = 1 if r == 0 else r
            c = 1 if c == 0 else c
            r = min(r, 25)
            c = min(c, 80)
            self.goto(c, r)
        elif f in "ABCD":
            n = self.param()
            n = 1 if n == 0 else n
            if f == "A":
                self.goto(self.x, max(self.row(self.y - n), 1))
            elif f == "B":
                self.goto(self.x, min(self.row(self.y + n), 25))
            elif f == "C":
                self.goto(min(s16(self.x + n), 80), self.y)
            else:
                self.goto(max(s16(self.x - n), 1), self.y)
        elif f == "J":
            self.clear_window()
            self.goto(1, 1)
        elif f == "K":
            col = u8(self.x)
            while True:
                self.put(self.y, col, 32)
                col = u8(col + 1)
                if col > 80:
                    break
        elif f == "m":
            if self.params == "":
                self.params = "0"
            pc = [0, 4, 2, 6, 1, 5, 3, 7]
            while self.params != "":
                v = self.param()
                if v == 0:
                    self.attr = 0x07
                elif v == 1:
                    self.attr |= 0x08
                elif v == 5:
                    self.attr |= 0x80
                elif v == 7:
                    a = self.attr & ~0x08
                    self.attr = (a & 0x80) | ((a & 7) << 4) | ((a >> 4) & 7)
                elif 30 <= v <= 37:
                    self.attr = (self.attr & 0xF8) | pc[v - 30]
                elif 40 <= v <= 47:
                    self.text_background(pc[v - 40])
        elif f == "s":
            self.save_x = u8(self.x)
            self.save_y = self.saved_row(self.y)
        elif f == "u":
            self.goto(self.save_x, self.save_y)

    # -- reading the file ----------------------------------------------------------------------
    def load(self, data):
        end = data.find(b"\x1a")
        if end >= 0:
            data = data[:end]        # nothing behind the first Ctrl-Z is read
        n = len(data)
        p = 0
        while p < n and self.high < self.row_limit:
            token = []
            while True:
                if len(token) == 255:
                    break            # full: the next character begins the next token
                c = data[p]
                p += 1
                if c != 12:
                    token.append(c)
                at_line_end = p >= n or data[p] == 13
                if at_line_end or c == 32 or c == 109:
                    break
            for b in token:
                self.feed(b)
            if p < n and data[p] == 13:
                p += 1
                if p < n and data[p] == 10:
                    p += 1
                self.y = self.row(self.y + 1)
                self.x = 1

    def rows(self):
        out = bytearray()
        for r in range(1, self.high + 1):
            base = (r - 1) * 160
            for i in range(160):
                out.append(self.page[(base + i) & 0xFFFF])
        return bytes(out)


class TallLoader(Loader):
    """The whole-picture page: rows are plain integers, offsets linear, no 255-row limit."""
    MAX_ROWS = 100000
    MAX_BYTES = (MAX_ROWS + 4) * 160

    def row(self, v):
        return v

    def saved_row(self, v):
        return v

    def row_number(self, v):
        return v & 0xFFFFFFFF

    def __init__(self):
        super().__init__()
        self.page = bytearray()
        self.row_limit = self.MAX_ROWS

    def reach(self, n):
        if len(self.page) < n:
            self.page.extend(bytes(n - len(self.page)))

    def clear_window(self):
        self.reach(4000)
        for i in range(0, 4000, 2):
            self.page[i] = 32
            self.page[i + 1] = self.attr

    def put(self, row, col, ch):
        off = (row - 1) * 160 + (col - 1) * 2
        if off < 0 or off + 2 > self.MAX_BYTES:
            return
        self.reach(off + 2)
        self.page[off] = ch
        self.page[off + 1] = self.attr

    def goto(self, col, row):
        self.x = u8(col)
        self.y = row

    def rows(self):
        high = min(self.high, self.MAX_ROWS)
        self.reach(high * 160)
        return bytes(self.page[:high * 160])


def main(argv):
    tall = len(argv) > 1 and argv[1] == "--rows=all"
    if tall:
        argv = argv[:1] + argv[2:]
    outdir = argv[1]
    for path in argv[2:]:
        with open(path, "rb") as f:
            data = f.read()
        model = TallLoader() if tall else Loader()
        model.load(data)
        with open(os.path.join(outdir, os.path.basename(path) + ".bin"), "wb") as f:
            f.write(model.rows())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
