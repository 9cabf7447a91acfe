#!/usr/bin/python3
# Debian's own interpreter, where python3-selenium lives (another python3 may come first on the PATH).
"""How fast the page computes, with and without WebAssembly's vectors, beside
the native capture tool, all in one run.

Serves the site on 127.0.0.1 and opens it in headless Chromium (Debian's,
through chromedriver) twice for each measurement: once as the page loads it
where the browser has SIMD128 (the module ribbonmelt-wasm-simd.js) and once
with the plain module (window.rmPlainModule set before the page's script
runs). Measured:

- replays (unpaced): a ribbon run and a melt run, frames a second from the
  page's own clock; the result's video memory and DAC must be the capture
  tool's for the same keys, or the run fails;
- live at rate=0 (unpaced): frames a second over a stretch of the ribbon and
  of the melt;
- the capture tool on the same keys (wall time of the whole process);
- inside the page, once a replay has ended: the time of a melt pass and of
  a ribbon frame (drawing and copy) alone, in each module, without the
  page's work around every frame (the rest of the program's frame, the
  player's saved states, the picture shown; a replay here hashes no frame,
  as none is asked for with framehash=1);
- with --baseline SITE, another build of the site (the page before a
  change) the same way, with the module it loads (its kernels too where it
  has window.ribbonmelt.timeKernels).

    bench/web/compute.py [--site build/web/site] [--capture build/ribbonmelt-capture]
                         [--baseline SITE] [--rounds 3] [--seconds 3]

The fastest of --rounds rounds is reported (other work only adds time), the
rounds interleaved so that both modules see the same load. Not a test: it
reports, and exits non-zero only when a replay's bytes differ.
"""
import argparse
import base64
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
SERVE = os.path.join(ROOT, "hosts", "web", "serve.py")

# (name, keys): ribbon frames with one melt pass at the end, and melt passes
# after one ribbon frame.
REPLAYS = [("ribbon", "20000:esc,20001:esc"), ("melt", "1:esc,4001:esc")]
KERNEL_PASSES, KERNEL_FRAMES = 300, 3000

# Runs in the page: waits for the run to end, and gives the frames and the
# page's clock at the first frame and at the end.
TIME_REPLAY = """
const done = arguments[arguments.length - 1];
let first = null;
(function poll() {
  const r = window.ribbonmelt;
  if (r && r.state === 'error') { done({ error: r.error }); return; }
  if (r && r.frames() > 0 && first === null) first = { frames: r.frames(), t: performance.now() };
  if (r && r.state === 'ended') {
    const t = performance.now();
    done({ first, last: { frames: r.frames(), t }, module: r.module, result: r.result });
    return;
  }
  setTimeout(poll, 2);
})();
"""


def processor():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown processor"


def browser(opt, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = opt.chromium
    for arg in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--window-size=1000,600"]:
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(opt.chromedriver), options=options)


def load(driver, url, module):
    """Opens url with the given module (None: as the page chooses); the plain
    one by the page's switch."""
    driver.get("about:blank")
    if module is None:
        driver.get(url)
        return
    script = "window.rmPlainModule = %s;" % ("true" if module == "plain" else "false")
    added = driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": script})
    try:
        driver.get(url)
    finally:
        driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": added["identifier"]})


def page_replay(driver, url, keys, module):
    """Frames a second, the result, and the kernels' times (us) after it."""
    load(driver, url + "?" + urllib.parse.urlencode({"keys": keys}), module)
    r = driver.execute_async_script(TIME_REPLAY)
    if "error" in r:
        sys.exit("compute.py: the page failed: %s" % r["error"])
    if module is not None and r["module"] != module:
        sys.exit("compute.py: the page ran the %s module, not the %s one" % (r["module"], module))
    fps = (r["last"]["frames"] - r["first"]["frames"]) / ((r["last"]["t"] - r["first"]["t"]) / 1000)
    # Twice: the first lets the engine compile the code it runs at full speed.
    kernels = None
    for _ in range(2):
        kernels = driver.execute_script("return window.ribbonmelt.timeKernels ? window.ribbonmelt.timeKernels(%d, %d) "
                                        ": null" % (KERNEL_PASSES, KERNEL_FRAMES))
    if kernels:
        kernels = {"melt": kernels["melt"] * 1000 / KERNEL_PASSES, "ribbon": kernels["ribbon"] * 1000 / KERNEL_FRAMES}
    return fps, r["result"], kernels


def page_live(driver, url, module, seconds):
    """Frames a second at rate=0 over `seconds` of the ribbon, then of the melt."""
    load(driver, url + "?rate=0", module)
    got = {}
    for phase in ("ribbon", "melt"):
        if phase == "melt":
            ActionChains(driver).send_keys(Keys.ESCAPE).perform()
            end = time.monotonic() + 30
            while driver.execute_script("return window.ribbonmelt.frames()") < 1000:
                if time.monotonic() > end:
                    sys.exit("compute.py: the melt did not start")
                time.sleep(0.02)
        else:
            end = time.monotonic() + 30
            while driver.execute_script("return window.ribbonmelt && window.ribbonmelt.frames()") < 1000:
                if time.monotonic() > end:
                    sys.exit("compute.py: the page did not run")
                time.sleep(0.02)
        a = driver.execute_script("return [window.ribbonmelt.frames(), performance.now()]")
        time.sleep(seconds)
        b = driver.execute_script("return [window.ribbonmelt.frames(), performance.now()]")
        got[phase] = (b[0] - a[0]) / ((b[1] - a[1]) / 1000)
    if module is not None and driver.execute_script("return window.ribbonmelt.module") != module:
        sys.exit("compute.py: the live page ran another module than the %s one" % module)
    return got


def native(capture, keys, scratch):
    """The capture tool's frames a second for keys, and its video and DAC."""
    os.makedirs(scratch, exist_ok=True)
    t = time.monotonic()
    subprocess.run([capture, "--keys", keys, "--dump-video", "video.bin", "--dump-dac", "dac.bin"], cwd=scratch,
                   check=True, stdout=subprocess.DEVNULL)
    elapsed = time.monotonic() - t
    frames = int(keys.rsplit(",", 1)[1].split(":")[0])
    with open(os.path.join(scratch, "video.bin"), "rb") as v, open(os.path.join(scratch, "dac.bin"), "rb") as d:
        return frames / elapsed, v.read(), d.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--site", default=os.path.join(ROOT, "build", "web", "site"))
    ap.add_argument("--capture", default=os.path.join(ROOT, "build", "ribbonmelt-capture"))
    ap.add_argument("--baseline", help="another build of the site, measured the same way")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=3)
    ap.add_argument("--chromium", default="/usr/bin/chromium")
    ap.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    opt = ap.parse_args()
    for path, what in ((os.path.join(opt.site, "ribbonmelt-wasm-simd.js"), "a built site (scripts/web-build)"),
                       (opt.capture, "the capture tool")):
        if not os.path.exists(path):
            sys.exit("compute.py: %s not found: needs %s" % (path, what))

    server = subprocess.Popen([sys.executable, SERVE, opt.site, "0"], stdout=subprocess.PIPE, text=True)
    baseline = None
    if opt.baseline:
        baseline = subprocess.Popen([sys.executable, SERVE, opt.baseline, "0"], stdout=subprocess.PIPE, text=True)
    driver = None
    best = {}
    wrong = []
    # This run's own folders, removed at its end: the browser's profile and
    # the capture tool's outputs.
    scratch = tempfile.mkdtemp(prefix="ribbonmelt-compute-native-")
    profile = tempfile.mkdtemp(prefix="ribbonmelt-compute-")

    def keep(key, fps):
        best[key] = max(best.get(key, 0.0), fps)

    def keep_fastest(key, us):
        best[key] = min(best.get(key, float("inf")), us)

    # (label, site's address, module): the baseline with whatever it loads.
    pages = []

    try:
        url = server.stdout.readline().strip()
        pages = [("plain", url, "plain"), ("simd128", url, "simd128")]
        if baseline:
            pages.insert(0, ("baseline", baseline.stdout.readline().strip(), None))
        driver = browser(opt, profile)
        driver.set_script_timeout(600)
        version = driver.capabilities.get("browserVersion", "?")
        for _ in range(opt.rounds):
            for name, keys in REPLAYS:
                fps, video, dac = native(opt.capture, keys, os.path.join(scratch, name))
                keep(("replay", name, "native"), fps)
                for label, address, module in pages:
                    fps, result, kernels = page_replay(driver, address, keys, module)
                    keep(("replay", name, label), fps)
                    if base64.b64decode(result["video"]) != video or base64.b64decode(result["dac"]) != dac:
                        wrong.append("%s replay with the %s page" % (name, label))
                    for kernel, us in (kernels or {}).items():
                        keep_fastest(("kernel", kernel, label), us)
            for label, address, module in pages:
                for phase, fps in page_live(driver, address, module, opt.seconds).items():
                    keep(("live", phase, label), fps)
    finally:
        if driver is not None:
            driver.quit()
        for s in [server] + ([baseline] if baseline else []):
            s.kill()
            s.wait()
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)

    print("Processor: %s; Chromium %s (headless); fastest of %d rounds" % (processor(), version, opt.rounds))
    labels = [p[0] for p in pages]
    print("frames a second computed   %10s" % "native" + "".join(" %10s" % l for l in labels) +
          "  simd/plain" + ("  simd/baseline" if baseline else ""))
    for how, name in [("replay", n) for n, _ in REPLAYS] + [("live", "ribbon"), ("live", "melt")]:
        label = "%s, %s" % ("replay" if how == "replay" else "live at rate=0", name)
        n = best.get((how, name, "native"))
        row = "  %-24s %10s" % (label, "%.0f" % n if n else "")
        row += "".join(" %10.0f" % best[(how, name, l)] for l in labels)
        row += " %10.1fx" % (best[(how, name, "simd128")] / best[(how, name, "plain")])
        if baseline:
            row += " %13.1fx" % (best[(how, name, "simd128")] / best[(how, name, "baseline")])
        print(row)
    timed = [l for l in labels if ("kernel", "melt", l) in best]
    print("inside the page, alone     %10s" % "" + "".join(" %10s" % l for l in timed) + "  simd/plain" +
          ("  simd/baseline" if "baseline" in timed else ""))
    for kernel, what in (("melt", "melt pass"), ("ribbon", "ribbon frame")):
        row = "  %-24s %10s" % (what, "") + "".join(" %7.1f us" % best[("kernel", kernel, l)] for l in timed)
        s = best[("kernel", kernel, "simd128")]
        row += " %10.1fx" % (best[("kernel", kernel, "plain")] / s)
        if "baseline" in timed:
            row += " %13.1fx" % (best[("kernel", kernel, "baseline")] / s)
        print(row)
    if wrong:
        print("DIFFERENT BYTES from the capture tool: " + "; ".join(wrong))
        return 1
    print("Every replay gave the capture tool's video memory and DAC.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
