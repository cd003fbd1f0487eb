#!/usr/bin/env python3
"""A plain, separately written model of how a picture file is loaded into the text page.

It re-reads the rules from scratch in Python integers with explicit masks (16-bit signed cursor,
8-bit cursor moves, 16-bit cell offsets) and writes, for each input file, rows 1 to highestRow of
the page, 160 bytes a row: what `ansilink --export=bin` must produce.

usage: reference_model.py OUTDIR FILE...   (writes OUTDIR/<basename of FILE>.bin for each FILE)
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
                    self.y = s16(self.y + 1)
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
            self.y = s16(self.y + 1)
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
                self.y = s16(self.y + 1)
        if (self.y & 0xFFFF) > self.high:
            self.high = self.y & 0xFFFF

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
                self.goto(self.x, max(s16(self.y - n), 1))
            elif f == "B":
                self.goto(self.x, min(s16(self.y + n), 25))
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
            self.save_y = u8(self.y)
        elif f == "u":
            self.goto(self.save_x, self.save_y)

    # -- reading the file ----------------------------------------------------------------------
    def load(self, data):
        end = data.find(b"\x1a")
        if end >= 0:
            data = data[:end]        # nothing behind the first Ctrl-Z is read
        n = len(data)
        p = 0
        while p < n and self.high < 255:
            token = []
            while True:
                c = data[p]
                p += 1
                if c != 12 and len(token) < 255:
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
                self.y = s16(self.y + 1)
                self.x = 1

    def rows(self):
        out = bytearray()
        for r in range(1, self.high + 1):
            base = (r - 1) * 160
            for i in range(160):
                out.append(self.page[(base + i) & 0xFFFF])
        return bytes(out)


def main(argv):
    outdir = argv[1]
    for path in argv[2:]:
        with open(path, "rb") as f:
            data = f.read()
        model = Loader()
        model.load(data)
        with open(os.path.join(outdir, os.path.basename(path) + ".bin"), "wb") as f:
            f.write(model.rows())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
