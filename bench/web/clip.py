#!/usr/bin/python3
# Debian's own interpreter, where python3-selenium lives (another python3 may come first on the PATH).
"""How long the page takes to make a clip, beside the capture tool making the
same file, in one run.

Serves the site on 127.0.0.1, opens a replay of a session in headless
Chromium (Debian's, through chromedriver) and makes clips with the page's
clip panel: the worker replays the session from its start and records the
range. Each clip is also made by the native capture tool with the same
options, taking turns with the page, both with its default --jobs (every
processor) and with --jobs 1, and the files are compared. Reports the
fastest time of each and their ratios, and the ratio of the medians beside
(other work on a shared machine only adds time).

    bench/web/clip.py [--site build/web/site] [--capture build/ribbonmelt-capture]
                      [--rounds 3] [--webp]

The clips: one minute of the ribbon (frames 1 to 4206) as a GIF of every
second frame and of every frame; a minute that runs into the melt; with
--webp also ten seconds as a WebP. Not a test: it reports.
"""
import argparse
import base64
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
from browser import SERVE, Page, start_browser, wait_for  # noqa: E402

MINUTE = 4206  # frames in 60 s at 70.086 Hz, rounded up

CLIPS = [
    # name, keys, frames of the session, panel options
    ("ribbon, 1 min, GIF every 2nd", "", MINUTE, {"from": 1, "to": MINUTE, "format": "gif", "every": 2}),
    ("ribbon, 1 min, GIF every frame", "", MINUTE, {"from": 1, "to": MINUTE, "format": "gif", "every": 1}),
    ("ribbon 30 s + melt 30 s, GIF every 2nd", "2103:esc", MINUTE,
     {"from": 1, "to": MINUTE, "format": "gif", "every": 2}),
]
WEBP = ("ribbon, 10 s, WebP", "", 701, {"from": 1, "to": 701, "format": "webp", "every": 1})


def native(capture, scratch, keys, frames, o, jobs=None):
    out = os.path.join(scratch, "native." + o["format"])
    cmd = [capture] + (["--jobs", str(jobs)] if jobs else []) + [ "--frames", str(frames), "--from", str(o["from"]), "--every", str(o["every"]),
           "--" + o["format"], out] + (["--keys", keys] if keys else [])
    started = time.monotonic()
    subprocess.run(cmd, cwd=scratch, check=True, stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - started
    with open(out, "rb") as f:
        return seconds, f.read()


def page_clip(page, o):
    page.js("window.ribbonmelt.clip.open()")
    page.js("window.ribbonmelt.clip.set(arguments[0])", dict(o, scale=1, aspect=False))
    page.js("document.getElementById('clip-make').click()")
    wait_for(lambda: not page.js("window.ribbonmelt.clip.busy"), 600, "the clip", poll=0.02)
    seconds = page.js("window.ribbonmelt.clip.seconds")
    return seconds, base64.b64decode(page.js("window.ribbonmelt.clip.last.base64()"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--site", default=os.path.join(ROOT, "build", "web", "site"))
    ap.add_argument("--capture", default=os.path.join(ROOT, "build", "ribbonmelt-capture"))
    ap.add_argument("--chromium", default="/usr/bin/chromium")
    ap.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--webp", action="store_true")
    opt = ap.parse_args()
    scratch = tempfile.mkdtemp(prefix="ribbonmelt-clip-bench-")
    capture = os.path.abspath(opt.capture)
    server = subprocess.Popen([sys.executable, SERVE, opt.site, "0"], stdout=subprocess.PIPE, text=True)
    driver = None
    try:
        url = server.stdout.readline().strip()
        driver = start_browser(opt.chromium, opt.chromedriver)
        driver.set_script_timeout(600)
        print("%-40s %8s %9s %8s %8s %9s %8s  %s" % ("clip", "page s", "native s", "ratio", "median",
                                                   "1 thread", "ratio", "bytes"))
        for name, keys, frames, o in CLIPS + ([WEBP] if opt.webp else []):
            query = "?frames=%d" % frames + ("&keys=" + keys if keys else "")
            page = Page(driver, url + query)
            page.wait_state("ended", 600)
            wait_for(lambda: page.js("window.ribbonmelt.clip && window.ribbonmelt.clip.features"), 60, "features")
            web, nat, one, same, size = [], [], [], True, 0
            for _ in range(opt.rounds):
                s, got = page_clip(page, o)
                web.append(s)
                s, want = native(capture, scratch, keys, frames, o)
                nat.append(s)
                same = same and got == want
                s, want = native(capture, scratch, keys, frames, o, jobs=1)
                one.append(s)
                same = same and got == want
                size = len(want)
            print("%-40s %8.2f %9.2f %8.2f %8.2f %9.2f %8.2f  %d%s" % (
                name, min(web), min(nat), min(web) / min(nat),
                statistics.median(web) / statistics.median(nat), min(one), min(web) / min(one), size,
                "" if same else "  DIFFERENT BYTES"), flush=True)
    finally:
        if driver:
            driver.quit()
        server.terminate()
        server.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
