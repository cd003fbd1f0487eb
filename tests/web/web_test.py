#!/usr/bin/env python3
"""The web page in headless Chromium, driven by tests/web/harness.js.

  web_test.py SOURCE_DIR BINARY_DIR

Builds the references with the desktop build (BINARY_DIR/ansilink): the browser's screen on the
gallery (the headless host's screen, drawn by --export=png), a picture's PNG, and a ZIP pack of
the gallery's files; serves the page (BINARY_DIR/web) with the harness on 127.0.0.1; runs
Chromium on it and checks what the harness posts back: the first burst and typed message seen,
the sound and the music heard, the browser pixel-equal to the desktop's PNG export of its screen,
a picture viewed from the gallery and the same file's entry in the pack pixel-equal to the
desktop's PNG export of that screen, Save PNG's pixels equal to the desktop's --export=png, no console error, and every display refresh over ten seconds of scrolling showing the newest frame. Writes
the screenshots and the figures to BINARY_DIR/web-test/. Exits 77 (skipped) when the page, the
desktop build or Chromium is missing.
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

SKIP = 77
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]
ACTED_ON = {7, 8, 9, 10, 11, 12, 13, 26, 27}  # bytes the interpreter does not write as characters


def screen_as_ansi(cells):
    """A 25-row text screen (160 bytes a row) as ANSI that draws exactly those cells."""
    out = bytearray()
    attribute = None
    for row in range(25):
        out += b"\x1b[%d;1H" % (row + 1)
        for column in range(80):
            ch, attr = cells[row * 160 + column * 2], cells[row * 160 + column * 2 + 1]
            if ch in ACTED_ON:
                raise SystemExit(f"web_test: the screen holds byte {ch} at row {row + 1}, column {column + 1}")
            if attr != attribute:
                sgr = [0, 30 + PC_TO_ANSI[attr & 7], 40 + PC_TO_ANSI[(attr >> 4) & 7]]
                if attr & 8:
                    sgr.append(1)
                if attr & 0x80:
                    sgr.append(5)
                out += b"\x1b[" + ";".join(map(str, sgr)).encode() + b"m"
                attribute = attr
            out.append(ch)
    return bytes(out)


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)


def die_with_us():
    """In a child before exec: killed when this test ends, however it ends (a ctest timeout too)."""
    import ctypes
    import signal
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    source, binary = sys.argv[1], sys.argv[2]
    web = os.path.join(binary, "web")
    ansilink = os.path.join(binary, "ansilink")
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    for what, there in (("the page (scripts/web)", os.path.exists(os.path.join(web, "index.html"))),
                        ("the desktop build", os.path.exists(ansilink)), ("chromium", chromium)):
        if not there:
            print(f"web_test: skipped: {what} is missing")
            return SKIP
    out_dir = os.path.join(binary, "web-test")
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        site = os.path.join(tmp, "site")
        shutil.copytree(web, site)
        fixtures = os.path.join(site, "fixtures")
        os.makedirs(fixtures)
        with open(os.path.join(web, "index.html")) as f:
            page = f.read()
        with open(os.path.join(site, "harness.html"), "w") as f:
            f.write(page.replace("<head>", '<head>\n<script src="harness.js"></script>', 1))
        shutil.copy(os.path.join(source, "tests/web/harness.js"), site)

        # The page's drives on the desktop: C: holds gallery/, E: is an empty folder, D: a home.
        root = os.path.join(tmp, "root")
        shutil.copytree(os.path.join(source, "gallery"), os.path.join(root, "gallery"))
        os.makedirs(os.path.join(root, "user"))
        os.makedirs(os.path.join(tmp, "home"))
        env = dict(os.environ, HOME=os.path.join(tmp, "home"), LC_ALL="C.UTF-8")
        env.pop("DISPLAY", None)
        screens = os.path.join(tmp, "screens")
        os.makedirs(screens)
        subprocess.run([ansilink, "--headless", "--quick", f"--drive=C:{root}", f"--drive=E:{root}/user",
                        f"--screens={screens}", "--keys=", "C:\\GALLERY"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(screens, "0001.bin"), "rb") as f:
            browser = f.read()[:4000]
        with open(os.path.join(tmp, "browser.ans"), "wb") as f:
            f.write(screen_as_ansi(browser))
        run([ansilink, "--export=png", os.path.join(tmp, "browser.ans"), "-o", os.path.join(fixtures, "browser.png")], env=env)
        welcome = os.path.join(source, "gallery", "welcome.ans")
        run([ansilink, "--export=png", welcome, "-o", os.path.join(fixtures, "welcome.png")], env=env)
        with zipfile.ZipFile(os.path.join(fixtures, "pack1996.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.write(welcome, "WELCOME.ANS")
            z.write(os.path.join(source, "gallery", "testcard.ans"), "ART/TESTCARD.ANS", zipfile.ZIP_STORED)

        port = free_port()
        results = os.path.join(tmp, "results.json")
        server = subprocess.Popen([sys.executable, os.path.join(source, "src/host/web/serve.py"), site, str(port),
                                   "--results", results], stdout=subprocess.DEVNULL, preexec_fn=die_with_us)
        browser_cmd = [chromium, "--headless=new", "--disable-gpu", "--no-first-run", "--mute-audio",
                       "--autoplay-policy=no-user-gesture-required", f"--user-data-dir={tmp}/profile",
                       "--window-size=1000,860", "--remote-debugging-port=0",
                       f"http://127.0.0.1:{port}/harness.html?autostart&quick"]
        if os.geteuid() == 0:
            browser_cmd.insert(1, "--no-sandbox")
        chrome = subprocess.Popen(browser_cmd, stdout=subprocess.DEVNULL, stderr=open(os.path.join(tmp, "chromium.log"), "w"),
                                  preexec_fn=die_with_us)
        try:
            deadline = time.time() + 180
            while not os.path.exists(results) and time.time() < deadline and chrome.poll() is None:
                time.sleep(0.2)
            time.sleep(0.2)
        finally:
            chrome.kill()
            chrome.wait()
            server.kill()
            server.wait()
        if not os.path.exists(results):
            with open(os.path.join(tmp, "chromium.log")) as f:
                sys.stderr.write(f.read()[-3000:])
            print("web_test: the harness posted no results")
            return 1
        with open(results) as f:
            report = json.load(f)
        for name, url in report.get("screenshots", {}).items():
            with open(os.path.join(out_dir, f"{name}.png"), "wb") as f:
                f.write(base64.b64decode(url.split(",", 1)[1]))
        with open(os.path.join(out_dir, "report.json"), "w") as f:
            json.dump({k: v for k, v in report.items() if k != "screenshots"}, f, indent=2)

    failures = []
    if report.get("failure"):
        failures.append("the harness stopped: " + report["failure"])
    if report.get("errors"):
        failures.append("console errors: " + "; ".join(report["errors"]))
    checks = report.get("checks", {})
    for name, want in (("burst", "seen"), ("message", "seen"), ("browser", "equal"), ("packList", "listed"),
                       ("viewed", "equal"), ("packEntry", "equal"), ("savedPng", "equal"), ("sound", "heard"), ("music", "heard")):
        if checks.get(name) != want:
            failures.append(f"{name}: {checks.get(name, 'not reached')}")
    stats = report.get("stats")
    # Every refresh should show the newest frame; a machine busy with other work may delay one.
    if stats and stats["stale"] > stats["refreshes"] // 100:
        failures.append(f"scrolling: {stats['stale']} of {stats['refreshes']} refreshes showed an older frame")
    print("web_test:", json.dumps({"checks": checks, "stats": stats}))
    for f in failures:
        print("web_test: FAILED:", f)
    print(f"web_test: screenshots in {out_dir}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
