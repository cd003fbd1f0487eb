#!/usr/bin/env python3
"""Shows --export=utf8 of each picture in a real terminal (tmux) and compares the screen, cell by
cell, with the --export=bin cells of the same picture: the glyph, the foreground, the background
and blink.

    terminal_check.py ANSILINK_BINARY FILE...

Both colour forms are checked: the 16 SGR colours (COLORTERM unset, and a TERM whose terminfo
has no colours, so that the export does not choose 256) and 24-bit RGB (COLORTERM=truecolor). Each picture gets a pane of 80 columns and one row more than the picture,
so nothing scrolls; the pane's screen is read with capture-pane -e, whose SGR codes describe the
colours tmux stored for each cell. Prints one line per mismatching picture (the first differing
cell) and exits 1 when there is any; exits 77 when tmux cannot run.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# CP437 as shown in text mode: 1-31 and 127 as the PC's symbols, byte 0 (never written) as space.
LOW = ("\u0020\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C"
       "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC")
CP437 = [LOW[b] if b < 32 else ("\u2302" if b == 127 else bytes([b]).decode("cp437")) for b in range(256)]

# The attribute's colours are in PC order (blue = 1); SGR's in ANSI order (red = 1).
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]
# The default VGA palette: 6-bit DAC levels 0, 21, 42, 63 widened to 8 bits.
VGA_RGB = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170), (170, 85, 0),
           (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255), (255, 85, 85),
           (255, 85, 255), (255, 255, 85), (255, 255, 255)]
ANSI_TO_PC = [PC_TO_ANSI.index(i) for i in range(8)]


def expected_cells(binary):
    rows = []
    for r in range(len(binary) // 160):
        row = []
        for c in range(80):
            ch, attr = binary[r * 160 + 2 * c], binary[r * 160 + 2 * c + 1]
            row.append((CP437[ch], attr & 0x0F, (attr >> 4) & 0x07, bool(attr & 0x80)))
        rows.append(row)
    return rows


SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def screen_cells(capture, rows):
    """The cells of the captured screen as (glyph, PC foreground, PC background, blink); colours
    tmux could not name as one of the 16 come out as their SGR text."""
    fg, bg, blink, bold = None, None, False, False
    grid = []
    for line in capture.split("\n")[:rows]:
        cells = []
        pos = 0
        while pos < len(line):
            m = SGR.match(line, pos)
            if m:
                codes = [int(x) if x else 0 for x in re.split("[;:]", m.group(1))] if m.group(1) else [0]
                k = 0
                while k < len(codes):
                    v = codes[k]
                    if v == 0:
                        fg, bg, blink, bold = None, None, False, False
                    elif v == 1:
                        bold = True
                    elif v == 22:
                        bold = False
                    elif v == 5:
                        blink = True
                    elif v == 25:
                        blink = False
                    elif 30 <= v <= 37:
                        fg = ANSI_TO_PC[v - 30]
                    elif 90 <= v <= 97:
                        fg = ANSI_TO_PC[v - 90] + 8
                    elif 40 <= v <= 47:
                        bg = ANSI_TO_PC[v - 40]
                    elif 100 <= v <= 107:
                        bg = "bright background %d" % (v - 100)
                    elif v == 39:
                        fg = None
                    elif v == 49:
                        bg = None
                    elif v in (38, 48) and k + 1 < len(codes):
                        if codes[k + 1] == 2 and k + 4 < len(codes):
                            rgb = tuple(codes[k + 2:k + 5])
                            colour = VGA_RGB.index(rgb) if rgb in VGA_RGB else "rgb%s" % (rgb,)
                            k += 4
                        elif codes[k + 1] == 5 and k + 2 < len(codes):
                            n = codes[k + 2]
                            colour = (ANSI_TO_PC[n % 8] + (8 if n >= 8 else 0)) if n < 16 else "colour%d" % n
                            k += 2
                        else:
                            colour = "sgr%s" % codes
                        if v == 38:
                            fg = colour
                        else:
                            bg = colour
                        k += 1
                    else:
                        fg = "sgr%d" % v  # anything else makes the cell mismatch visibly
                    k += 1
                pos = m.end()
                continue
            shown_fg = fg + 8 if bold and isinstance(fg, int) and fg < 8 else fg
            cells.append((line[pos], shown_fg, bg, blink))
            pos += 1
        grid.append(cells)
    return grid


def run_tmux(socket, args, **kw):
    return subprocess.run(["tmux", "-L", socket, "-f", "/dev/null"] + args, **kw)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    binary, files = sys.argv[1], sys.argv[2:]
    if shutil.which("tmux") is None:
        print("tmux is not available")
        return 77
    socket = "ansilink-check-%d" % os.getpid()
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    failures = 0
    checked = 0
    with tempfile.TemporaryDirectory() as scratch:
        # The server starts with a session that stays for the run, so that it does not exit
        # between pictures.
        if run_tmux(socket, ["-u", "new-session", "-d", "-s", "keep", "sleep 3600"], env=env).returncode != 0:
            print("tmux cannot start a server")
            return 77
        socket_path = run_tmux(socket, ["display-message", "-p", "#{socket_path}"], env=env,
                               capture_output=True).stdout.decode().strip()
        try:
            for n, path in enumerate(files):
                # --strict: the cells as stored and bit 7 as blink, the form the checks below read
                # (bright backgrounds from SAUCE have a test of their own).
                cells = subprocess.run([binary, "--strict", "--export=bin", path], capture_output=True, env=env)
                if cells.returncode != 0:
                    print("%s: --export=bin failed: %s" % (path, cells.stderr.decode(errors="replace").strip()))
                    failures += 1
                    continue
                want = expected_cells(cells.stdout)
                if not want:
                    continue
                for colorterm in ("", "truecolor"):
                    text = os.path.join(scratch, "picture.txt")
                    with open(text, "wb") as out:
                        out.write(subprocess.run([binary, "--strict", "--export=utf8", path], capture_output=True,
                                                 env=dict(env, COLORTERM=colorterm, TERM="dumb")).stdout)
                    name = "p%d%s" % (n, colorterm)
                    run_tmux(socket, ["new-session", "-d", "-x", "80", "-y", str(len(want) + 1), "-s", name,
                                      "cat '%s'; tmux wait-for -S %s; sleep 3600" % (text, name)], env=env, check=True)
                    try:
                        run_tmux(socket, ["wait-for", name], env=env, check=True, timeout=60)
                    except subprocess.TimeoutExpired:
                        print("%s (COLORTERM=%s): the pane did not finish showing the picture" % (path, colorterm))
                        failures += 1
                        run_tmux(socket, ["kill-session", "-t", name], env=env)
                        continue
                    capture = run_tmux(socket, ["capture-pane", "-p", "-e", "-J", "-t", name], env=env,
                                       capture_output=True, check=True).stdout.decode("utf-8")
                    run_tmux(socket, ["kill-session", "-t", name], env=env)
                    got = screen_cells(capture, len(want))
                    checked += 1
                    problem = None
                    for r, row in enumerate(want):
                        if r >= len(got) or len(got[r]) != 80:
                            problem = "row %d shows %d cells, not 80" % (r + 1, len(got[r]) if r < len(got) else 0)
                            break
                        for c, cell in enumerate(row):
                            if got[r][c] != cell:
                                problem = "row %d, column %d: screen %r, picture %r" % (r + 1, c + 1, got[r][c], cell)
                                break
                        if problem:
                            break
                    if problem:
                        failures += 1
                        print("%s (COLORTERM=%s): %s" % (path, colorterm, problem))
        finally:
            run_tmux(socket, ["kill-server"], env=env)
            if socket_path and os.path.exists(socket_path):
                os.unlink(socket_path)  # the server's socket file, which tmux leaves behind
    print("%d screens checked, %d mismatches" % (checked, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
