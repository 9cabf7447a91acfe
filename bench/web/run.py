#!/usr/bin/python3
# Debian's own interpreter, where python3-selenium lives (another python3 may come first on the PATH).
"""What the web page costs in headless Chromium, beside an idle tab.

Serves the site on 127.0.0.1, opens it in headless Chromium (Debian's, through
chromedriver) at a given viewport and measures the CPU time of every process
of the browser (user + system, from /proc) over the same stretch in each
state: an idle tab (a blank page), the ribbon phase, the same behind another
tab (hidden), the melt phase, paused, and ended. Reports cores used (CPU
seconds per second) and each state's ratio to the idle tab, all in one run.

    bench/web/run.py [--site build/web/site] [--size 1280x720] [--seconds 10]
                     [--rounds 1] [--compare SITE]

--compare SITE measures another build of the site the same way, in the same
run (for example the page before a change). Not a test: it reports.
"""
import argparse
import os
import subprocess
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

HERE = os.path.dirname(os.path.abspath(__file__))
SERVE = os.path.join(HERE, "..", "..", "hosts", "web", "serve.py")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def children():
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            table.setdefault(int(fields[1]), []).append(int(entry))
    return table


def tree(root):
    table = children()
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        todo.extend(table.get(pid, []))
    return pids


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    # utime and stime are fields 14 and 15; fields[0] here is field 3.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def measure(root, seconds):
    """Cores used by the browser's processes over `seconds`."""
    before = {pid: cpu_seconds(pid) for pid in tree(root)}
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    used = 0.0
    for pid in tree(root):
        now = cpu_seconds(pid)
        if now is not None:
            used += now - (before.get(pid) or 0.0)
    return used / elapsed


def wait(driver, script, timeout=60):
    end = time.monotonic() + timeout
    while not driver.execute_script("return " + script):
        if time.monotonic() > end:
            sys.exit("run.py: waited %d s for %s" % (timeout, script))
        time.sleep(0.05)


def states(driver, url, seconds):
    """The page's states one after the other; yields (name, cores)."""
    root = driver.service.process.pid
    keys = lambda *k: ActionChains(driver).send_keys(*k).perform()
    driver.get("about:blank")
    time.sleep(1)
    yield "idle tab", measure(root, seconds)
    driver.get(url)
    wait(driver, "window.ribbonmelt && window.ribbonmelt.frames() > 20")
    time.sleep(1)
    yield "ribbon", measure(root, seconds)
    # The ribbon phase behind another tab (a blank one, as the idle tab).
    page_tab = driver.current_window_handle
    driver.switch_to.new_window("tab")
    time.sleep(1)
    yield "hidden", measure(root, seconds)
    driver.close()
    driver.switch_to.window(page_tab)
    time.sleep(1)
    keys(Keys.ESCAPE)
    wait(driver, "window.ribbonmelt.frames() > 0")
    time.sleep(1)
    yield "melt", measure(root, seconds)
    keys(Keys.SPACE)
    wait(driver, "window.ribbonmelt.state === 'paused'")
    time.sleep(1)
    yield "paused", measure(root, seconds)
    keys("a")
    time.sleep(0.5)
    keys(Keys.ESCAPE)
    wait(driver, "window.ribbonmelt.state === 'ended'")
    time.sleep(1)
    yield "ended", measure(root, seconds)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--site", default=os.path.join(HERE, "..", "..", "build", "web", "site"))
    ap.add_argument("--compare", help="another build of the site, measured in the same run")
    ap.add_argument("--size", default="1280x720")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--chromium", default="/usr/bin/chromium")
    ap.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    opt = ap.parse_args()
    width, height = (int(v) for v in opt.size.split("x"))

    sites = [("page", opt.site)] + ([("compare", opt.compare)] if opt.compare else [])
    servers, urls = [], {}
    for name, site in sites:
        if not os.path.isfile(os.path.join(site, "index.html")):
            sys.exit("run.py: %s has no built site (scripts/web-build)" % site)
        server = subprocess.Popen([sys.executable, SERVE, site, "0"], stdout=subprocess.PIPE, text=True)
        servers.append(server)
        urls[name] = server.stdout.readline().strip()

    options = webdriver.ChromeOptions()
    options.binary_location = opt.chromium
    for arg in ["--headless=new", "--window-size=%d,%d" % (width, height), "--no-first-run",
                "--disable-background-networking", "--disable-component-update"]:
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(opt.chromedriver), options=options)
    results = {}
    try:
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        for _ in range(opt.rounds):
            for name, _site in sites:
                for state, cores in states(driver, urls[name], opt.seconds):
                    results.setdefault((name, state), []).append(cores)
    finally:
        driver.quit()
        for server in servers:
            server.kill()

    print("headless Chromium at %dx%d, %g s per state, %d round(s); cores = CPU s per s, all browser processes"
          % (width, height, opt.seconds, opt.rounds))
    for name, _site in sites:
        idle = min(results[(name, "idle tab")])
        print("%s (%s):" % (name, dict(sites)[name]))
        for state in ["idle tab", "ribbon", "hidden", "melt", "paused", "ended"]:
            cores = min(results[(name, state)])
            print("  %-9s %6.3f cores  %5.1f x idle" % (state, cores, cores / idle if idle else float("inf")))


if __name__ == "__main__":
    main()
