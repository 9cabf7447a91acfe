#!/usr/bin/python3
# Debian's own interpreter, where python3-selenium lives (another python3 may come first on the PATH).
"""How long the page takes to show a frame anywhere in an hour-long session,
in headless Chromium (Debian's, through chromedriver).

Serves the site on 127.0.0.1 and loads a session of one hour at 70.086 Hz
(at the VGA's rate, which the page gives; half of it the ribbon, half the
melt, with pauses) into the page's player.
The first seek to the end runs the whole hour once, unpaced, saving states on
the way (reported as the time to index the session). Then it goes to frames
spread over the hour and to the worst ones (just before a saved state, in the
melt) and reports, for each kind, the time from asking until the frame is on
the screen (the seek and the next animation frame): median, 90th percentile
and the largest; and the memory the saved states hold.

    bench/web/seek.py [--site build/web/site] [--seeks 40]

Not a test: it reports.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

HERE = os.path.dirname(os.path.abspath(__file__))
SERVE = os.path.join(HERE, "..", "..", "hosts", "web", "serve.py")


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--window-size=1280,720"):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


TIMED_SEEK = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
window.ribbonmelt.timeline.seek(arguments[0]).then((problem) => {
  requestAnimationFrame(() => done([performance.now() - t0, problem, window.ribbonmelt.timeline.frame()]));
});
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--site", default="build/web/site")
    ap.add_argument("--seeks", type=int, default=40)
    opt = ap.parse_args()

    server = subprocess.Popen([sys.executable, SERVE, opt.site, "0"], stdout=subprocess.PIPE, text=True)
    driver = None
    try:
        url = server.stdout.readline().strip()
        driver = browser()
        driver.set_script_timeout(1800)
        driver.get(url)
        driver.execute_async_script("""
          const done = arguments[arguments.length - 1];
          (function wait() {
            if (window.ribbonmelt && window.ribbonmelt.timeline) done(); else setTimeout(wait, 50);
          })();""")
        rate = driver.execute_script("return window.ribbonmelt.timeline.rate()")
        hour = round(3600 * rate)
        half = hour // 2
        keys = ["%d:space,%d:a" % (f, f) for f in range(7000, half, 20000)]
        keys.append("%d:esc" % half)
        keys += ["%d:space,%d:a" % (f, f) for f in range(half + 7000, hour, 20000)]
        session = "# ribbonmelt-capture --keys @FILE --frames %d\n%s\n" % (hour, ",".join(keys))
        problem = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.ribbonmelt.timeline.loadText(arguments[0], 'hour.txt').then(done);", session)
        assert problem is None, problem
        ms, problem, frame = driver.execute_async_script(TIMED_SEEK, hour)
        assert problem is None and frame == hour, (problem, frame)
        states = driver.execute_script("return window.ribbonmelt.timeline.states()")
        print("session: %d frames (one hour at %g Hz), %d keys" % (hour, rate, len(keys)))
        print("indexing (the first run to the end): %.1f s, %.0f frames a second" % (ms / 1000, hour / ms * 1000))
        print("saved states: %d, holding %.1f MB" % (states["count"], states["bytes"] / 1e6))

        every = states["every"]
        rng = random.Random(21)
        kinds = {
            "anywhere": [rng.randint(1, hour) for _ in range(opt.seeks)],
            # the most frames to run: just before a state, in the melt
            "worst (melt, just before a state)":
                [rng.randrange(half // every + 1, hour // every - 1) * every + every - 1 for _ in range(opt.seeks)],
            "one frame back": None,
        }
        for kind, frames in kinds.items():
            times = []
            if frames is None:
                start = rng.randrange(half // every + 1, hour // every - 1) * every + every // 2
                driver.execute_async_script(TIMED_SEEK, start)
                frames = [start - i for i in range(1, opt.seeks + 1)]
            for n in frames:
                ms, problem, frame = driver.execute_async_script(TIMED_SEEK, n)
                assert problem is None and frame == n, (n, problem, frame)
                times.append(ms)
            times.sort()
            print("seek %-40s median %6.1f ms  90%% %6.1f ms  largest %6.1f ms  (%d seeks)" % (
                kind + ":", statistics.median(times), times[int(len(times) * 0.9) - 1], times[-1], len(times)))
    finally:
        if driver:
            driver.quit()
        server.kill()
        server.wait()


if __name__ == "__main__":
    main()
