"""What the page's browser tests share: the site served on 127.0.0.1, one
headless Chromium driven through chromedriver (python3-selenium) and its
DevTools protocol, a page and its probes, the picture its screen must show,
the capture tool's runs it is compared with, and the loop that runs named
checks and reports each. Nothing is fetched from the network.

A test script reads its options and runs its checks in one browser:

    run = Run(__doc__, "capture")   # --site, --scratch, and the files it names
    with run:                       # the server and Chromium, both ended after
        run.check("name", body)     # each check runs and is reported, failed or not
    sys.exit(run.report())          # 1 when a check failed
"""
import argparse
import base64
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

import numpy as np
from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains

HERE = os.path.dirname(os.path.abspath(__file__))
SERVE = os.path.join(HERE, "..", "..", "hosts", "web", "serve.py")

# A generous limit for a loaded machine; every wait is on a condition.
LOAD_S = 60


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(condition, timeout, what, poll=0.05):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("waited %g s for %s" % (timeout, what))
        time.sleep(poll)


# --- The server and the browser ---------------------------------------------

def serve(site):
    """Serves the site on a free port of 127.0.0.1; returns the server's
    process and the address it printed."""
    server = subprocess.Popen([sys.executable, SERVE, site, "0"], stdout=subprocess.PIPE, text=True)
    url = server.stdout.readline().strip()
    if not re.fullmatch(r"http://127\.0\.0\.1:\d+/", url):
        stop(server)
        raise Failure("the server printed %r" % url)
    return server, url


def stop(process):
    process.kill()
    process.wait()


def start_browser(chromium, chromedriver, profile=None):
    """Headless Chromium with a profile of its own: `profile` (a fresh folder),
    or, without one, the fresh profile chromedriver makes and removes."""
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for arg in ("--headless=new", "--window-size=1000,500", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--allow-file-access-from-files"):
        options.add_argument(arg)
    if profile:
        options.add_argument("--user-data-dir=" + profile)
    # Chromium refuses to start its sandbox as root.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(chromedriver), options=options)


class Run:
    """One run of a browser test: its options, its scratch folder, the site
    served on 127.0.0.1 (`url`), the one-file page on the disk (`one_file`),
    one Chromium (`driver`) that saves downloads into `downloads`, and the
    checks' verdicts."""

    def __init__(self, doc, *files):
        ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
        for name in ("site", "scratch") + files:
            ap.add_argument("--" + name, required=True)
        ap.add_argument("--chromium", default="chromium")
        ap.add_argument("--chromedriver", default="chromedriver")
        ap.add_argument("--only", help="run the checks whose name contains this")
        self.opt = ap.parse_args()
        self.site = os.path.abspath(self.opt.site)
        self.scratch = os.path.abspath(self.opt.scratch)
        os.makedirs(self.scratch, exist_ok=True)
        self.one_file = "file://" + os.path.join(self.site, "ribbonmelt.html")
        self.server = self.driver = self.profile = None
        self.failures = []

    def __enter__(self):
        try:
            self.server, self.url = serve(self.site)
            self.downloads = tempfile.mkdtemp(prefix="downloads-", dir=self.scratch)
            self.profile = tempfile.mkdtemp(prefix="profile-", dir=self.scratch)
            self.driver = start_browser(self.opt.chromium, self.opt.chromedriver, self.profile)
            self.driver.set_script_timeout(LOAD_S)
            self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                        {"behavior": "allow", "downloadPath": self.downloads})
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def close(self):
        """Ends Chromium and the server (the server even when Chromium
        would not end) and removes the profile."""
        try:
            if self.driver:
                self.driver.quit()
        finally:
            self.driver = None
            if self.server:
                stop(self.server)
                self.server = None
            if self.profile:
                shutil.rmtree(self.profile, ignore_errors=True)
                self.profile = None

    def check(self, name, body):
        """Runs one named check (unless --only leaves it out) and reports it;
        a failure is recorded and the next check still runs."""
        if self.opt.only and self.opt.only not in name:
            return
        started = time.monotonic()
        try:
            body()
            print("ok   %s (%.1f s)" % (name, time.monotonic() - started), flush=True)
        except Exception as e:  # noqa: BLE001 - every failure is reported, the others still run
            self.failures.append(name)
            detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
            print("FAIL %s\n     %s" % (name, detail.replace("\n", "\n     ")), flush=True)

    def report(self):
        """The exit status: 1 when a check failed."""
        if self.failures:
            print("%d failed: %s" % (len(self.failures), "; ".join(self.failures)))
            return 1
        print("all passed")
        return 0


# --- The page ---------------------------------------------------------------

class Page:
    """One page load in the browser's single tab, at a given viewport."""

    def __init__(self, driver, url, width=1000, height=500, dpr=1, touch=False):
        self.d = driver
        self.dpr = dpr
        cdp = driver.execute_cdp_cmd
        cdp("Emulation.setDeviceMetricsOverride",
            {"width": width, "height": height, "deviceScaleFactor": dpr, "mobile": touch})
        cdp("Emulation.setTouchEmulationEnabled", {"enabled": touch, "maxTouchPoints": 5 if touch else 1})
        cdp("Emulation.setEmitTouchEventsForMouse", {"enabled": touch})
        driver.get_log("browser")  # drop what earlier pages logged
        driver.get(url)
        self.js("1")  # the page exists

    def js(self, script, *args):
        return self.d.execute_script("return " + script, *args)

    def state(self):
        return self.js("window.ribbonmelt && window.ribbonmelt.state")

    def frames(self):
        return self.js("window.ribbonmelt.frames()")

    def session(self):
        """The keys that reached the machine, as a key script."""
        return self.js("window.ribbonmelt.session()")

    def text(self, element_id):
        return self.js("document.getElementById(arguments[0]).textContent", element_id)

    def wait_state(self, state, timeout=LOAD_S):
        return wait_for(lambda: self.state() == state, timeout, "state " + state)

    def wait_frames(self, n, timeout=LOAD_S):
        return wait_for(lambda: self.frames() >= n, timeout, "%d frames" % n)

    def seek(self, n):
        """Goes to frame n in the player; returns the page's message (None
        when it got there)."""
        return self.d.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.ribbonmelt.timeline.seek(arguments[0]).then(done, (e) => done('threw ' + e));", n)

    def keys(self, *keys):
        ActionChains(self.d).send_keys(*keys).perform()

    def problems(self):
        """The errors and warnings logged since the last look (reading the
        browser's log empties it)."""
        return [e["message"] for e in self.d.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]

    def expect_no_problems(self):
        problems = self.problems()
        expect(problems == [], "the page logged %s" % problems)

    def screenshot(self):
        shot = self.d.execute_cdp_cmd("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": False})
        return np.asarray(Image.open(io.BytesIO(base64.b64decode(shot["data"]))).convert("RGB"))

    def visible(self, selector):
        return self.js("""(() => {
            const e = document.querySelector(arguments[0]);
            if (!e) return false;
            const r = e.getBoundingClientRect();
            let o = 1;
            for (let n = e; n instanceof Element; n = n.parentElement) {
              const s = getComputedStyle(n);
              if (s.display === 'none' || s.visibility === 'hidden') return false;
              o *= Number(s.opacity);
            }
            return o > 0.9 && r.width > 0 && r.height > 0;
          })()""", selector)

    def rect(self, selector):
        """The element's box in device pixels: left, top, right, bottom."""
        r = self.js("(() => { const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                    " return [r.left, r.top, r.right, r.bottom]; })()", selector)
        return [v * self.dpr for v in r]

    def tap(self, selector):
        x0, y0, x1, y1 = [v / self.dpr for v in self.rect(selector)]
        point = {"x": (x0 + x1) / 2, "y": (y0 + y1) / 2}
        cdp = self.d.execute_cdp_cmd
        cdp("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [point]})
        cdp("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})

    def clock_rate(self, seconds):
        """Frames a second the page's schedule kept over at least `seconds` of
        display time: the frames run and those its restarts skipped. A stall of
        the browser (a loaded machine) restarts the schedule instead of a burst
        of frames, so the frames run alone depend on the machine; the schedule
        does not. self.stalls and self.skipped say how many of each."""
        c0 = wait_for(lambda: (lambda c: c if c["t"] > 0 else None)(self.js("window.ribbonmelt.clock()")),
                      LOAD_S, "the frame clock")
        restarts = self.js("window.ribbonmelt.clockRestarts")
        time.sleep(seconds)
        c1 = wait_for(lambda: (lambda c: c if c["t"] - c0["t"] >= seconds * 1000 else None)(
            self.js("window.ribbonmelt.clock()")), LOAD_S, "the frame clock")
        self.stalls = self.js("window.ribbonmelt.clockRestarts") - restarts
        self.skipped = c1["skipped"] - c0["skipped"]
        return (c1["frames"] + c1["skipped"] - c0["frames"] - c0["skipped"]) * 1000 / (c1["t"] - c0["t"])

    def expect_memory(self, expected, keys, frame, what):
        """The page's video memory and DAC are `expected` (a capture run's) for
        the keys and that frame."""
        memory = self.js("window.ribbonmelt.memory()")
        expect(base64.b64decode(memory["video"]) == expected["video"],
               "%s: the video memory at frame %d differs from the capture tool's for keys %r" % (what, frame, keys))
        expect(base64.b64decode(memory["dac"]) == expected["dac"],
               "%s: the DAC at frame %d differs from the capture tool's for keys %r" % (what, frame, keys))

    def expect_screen(self, video, dac):
        """The screen shows the picture of this video memory and DAC, device
        pixel for device pixel, on black (see compare_screen); returns the
        page's layout."""
        box = self.js("window.ribbonmelt.layout")
        compare_screen(self.screenshot(), box, expected_screen(video, dac), self.rect("#stage"))
        return box


# --- What the screen should show --------------------------------------------

def expected_screen(video, dac):
    """The 320x200 picture in 8-bit RGB, a 6-bit level l shown as (l << 2) | (l >> 4)."""
    levels = np.frombuffer(dac, dtype=np.uint8).reshape(256, 3).astype(np.uint16)
    palette = ((levels << 2) | (levels >> 4)).astype(np.uint8)
    return palette[np.frombuffer(video, dtype=np.uint8)[:64000].reshape(200, 320)]


def compare_screen(shot, box, picture, stage=None, masks=()):
    """Every device pixel of the picture's box must be the colour of the source
    pixel under its centre (nearest neighbour); where the centre falls within
    a fiftieth of a pixel of a border, either neighbour will do. So a blurred,
    resampled, flipped, shifted or recoloured picture fails. stage: the
    device rectangle whose rest must be black (default: the whole shot).
    masks: device rectangles to leave out, covered by something else."""
    x, y, w, h = box["x"], box["y"], box["width"], box["height"]
    expect(shot.shape[1] >= x + w and shot.shape[0] >= y + h,
           "screenshot %s smaller than the canvas box %s" % (shot.shape, box))
    eps = 0.02

    def index(n, source):
        f = (np.arange(n) + 0.5) * source / n
        return (np.clip(np.floor(f - eps), 0, source - 1).astype(int),
                np.clip(np.floor(f + eps), 0, source - 1).astype(int))

    xa, xb = index(w, 320)
    ya, yb = index(h, 200)
    region = shot[y:y + h, x:x + w].astype(np.int16)
    ok = np.zeros((h, w), dtype=bool)
    for ys in (ya, yb):
        for xs in (xa, xb):
            ok |= np.all(region == picture[ys][:, xs], axis=2)
    keep = np.ones((h, w), dtype=bool)
    for (mx0, my0, mx1, my1) in masks:
        keep[max(0, int(my0) - y):max(0, int(np.ceil(my1)) - y), max(0, int(mx0) - x):max(0, int(np.ceil(mx1)) - x)] = False
    expect(keep.mean() > 0.8, "the page's controls cover %.0f %% of the picture" % (100 - 100 * keep.mean()))
    bad = keep & ~ok
    if bad.any():
        by, bx = np.argwhere(bad)[0]
        raise Failure("%d of %d pixels differ from the picture (first at device %d,%d: %s, expected %s)" % (
            bad.sum(), keep.sum(), x + bx, y + by, tuple(region[by, bx]), tuple(picture[ya[by], xa[bx]])))
    # The letterbox is black.
    outside = np.zeros(shot.shape[:2], dtype=bool)
    sx0, sy0, sx1, sy1 = [int(round(v)) for v in stage] if stage else (0, 0, shot.shape[1], shot.shape[0])
    outside[sy0:sy1, sx0:sx1] = True
    outside[y:y + h, x:x + w] = False
    for (mx0, my0, mx1, my1) in masks:
        outside[int(my0):int(np.ceil(my1)), int(mx0):int(np.ceil(mx1))] = False
    expect(not shot[outside].any(), "the letterbox around the picture is not black")


# --- The capture tool and the native trace ----------------------------------

class Capture:
    """The capture tool (and the native trace, when given) for a key script
    and a frame count, each run in a folder of its own under scratch (the
    program writes tst.log where it runs)."""

    def __init__(self, capture, scratch, trace=None):
        self.capture, self.scratch, self.trace = capture, scratch, trace
        self.runs = 0

    def _dir(self):
        self.runs += 1
        d = os.path.join(self.scratch, "run%03d" % self.runs)
        os.makedirs(d, exist_ok=True)
        return d

    def _command(self, keys, frames, *args):
        return ([self.capture] + (["--keys", keys] if keys else []) + (["--frames", str(frames)] if frames else [])
                + list(args))

    def start(self, keys, frames=None):
        """Starts the capture tool and the trace side by side; .result() waits
        for both: exitCode, the video memory and DAC at the end, and with the
        trace its frames and the hash over every frame."""
        d = self._dir()
        capture = subprocess.Popen(self._command(keys, frames, "--dump-video", "video.bin", "--dump-dac", "dac.bin"),
                                   cwd=d, stdout=subprocess.DEVNULL)
        trace = None
        if self.trace:
            trace_dir = os.path.join(d, "trace")
            os.makedirs(trace_dir, exist_ok=True)
            trace = subprocess.Popen([self.trace, keys] + ([str(frames)] if frames else []),
                                     cwd=trace_dir, stdout=subprocess.PIPE, text=True)

        class Pending:
            def result(_):
                code = capture.wait()
                out = trace.communicate()[0] if trace else ""
                r = {"exitCode": code,
                     "video": open(os.path.join(d, "video.bin"), "rb").read(),
                     "dac": open(os.path.join(d, "dac.bin"), "rb").read()}
                if trace:
                    r["frameHash"] = re.search(r"frame_hash=([0-9a-f]+)", out).group(1)
                    r["frames"] = int(re.search(r"frames=(\d+)", out).group(1))
                return r
        return Pending()

    def output(self, keys, frames, *args):
        """The bytes of the file the capture tool writes for the options;
        @OUT in them stands for the file."""
        d = self._dir()
        out = os.path.join(d, "out")
        subprocess.run([a.replace("@OUT", out) for a in self._command(keys, frames, *args)],
                       cwd=d, check=False, stderr=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()
