#!/usr/bin/env python3
"""The page for every user, in headless Chromium (the set-up is browser.py's):
a whole session by keyboard only and by mouse only, touch on a small phone
and in landscape, the picture never covered and every control large and
whole, whole-pixel scaling at several pixel ratios, one frame per display
refresh, axe-core's accessibility rules, offline reload and installability,
compressed serving, the messages without JavaScript or WebAssembly, and the
error page and Stop.

    page_e2e.py --site DIR --scratch DIR --axe AXE_MIN_JS [--only NAME]

Screens are checked against the page's own video memory and DAC (e2e.py
checks those against the capture tool).
"""
import base64
import gzip
import os
import sys
import time
import urllib.request

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from browser import LOAD_S, Failure, Page, Run, expect, serve, stop, wait_for

MIN_TARGET = 44  # CSS pixels, each way


def active(page):
    return page.js("document.activeElement && (document.activeElement.id || document.activeElement.tagName)")


def key_names(page):
    s = page.session()
    return [item.split(":")[1] for item in s.split(",")] if s else []


def own_screen(page):
    """The paused page's screen is its own memory's picture, whole, not covered."""
    page.wait_state("paused")
    memory = page.js("window.ribbonmelt.memory()")
    return page.expect_screen(base64.b64decode(memory["video"]), base64.b64decode(memory["dac"]))


def check_controls(page, what):
    """Controls never over the picture; every visible control at least 44x44
    CSS pixels and none of their text cut off."""
    report = page.js("""(() => {
        const pic = document.getElementById('screen').getBoundingClientRect();
        const panel = document.getElementById('controls').getBoundingClientRect();
        const out = [];
        for (const e of document.querySelectorAll('#controls button, #controls select, #controls a, #controls label, #controls p, #controls h1')) {
          const r = e.getBoundingClientRect();
          if (r.width === 0 || r.height === 0 || getComputedStyle(e).visibility === 'hidden') continue;
          const name = (e.id || e.tagName) + ' "' + e.textContent.trim().slice(0, 20) + '"';
          if (r.left < pic.right && r.right > pic.left && r.top < pic.bottom && r.bottom > pic.top)
            out.push(name + ' covers the picture');
          if (/^(BUTTON|SELECT|A)$/.test(e.tagName) && (r.width < arguments[0] - 0.01 || r.height < arguments[0] - 0.01))
            out.push(name + ' is ' + r.width.toFixed(1) + 'x' + r.height.toFixed(1));
          if (e.scrollWidth > e.clientWidth + 1 && e.tagName !== 'SELECT')
            out.push(name + ' is cut: ' + e.scrollWidth + ' wide in ' + e.clientWidth);
          if (r.left < panel.left - 0.5 || r.right > panel.right + 0.5)
            out.push(name + ' sticks out of the controls');
        }
        const c = document.getElementById('controls');
        if (c.scrollWidth > c.clientWidth + 1) out.push('the controls scroll sideways');
        if (document.documentElement.scrollWidth > innerWidth) out.push('the page scrolls sideways');
        return out;
      })()""", MIN_TARGET)
    expect(report == [], "%s: %s" % (what, "; ".join(report)))


def run_axe(page, axe, what):
    page.d.execute_script(axe + "\n;window.axe = window.axe || axe;")
    result = page.d.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document, { resultTypes: ['violations'] }).then((r) => done(r.violations.map((v) =>"
        " v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '))), (e) => done(['axe failed: ' + e]));")
    expect(result == [], "%s: axe-core finds %s" % (what, result))


def into_view(page, selector):
    page.js("document.querySelector(arguments[0]).scrollIntoView({ block: 'nearest' })", selector)


def tap(page, selector):
    """A tap on the element, scrolled into view first as a finger would."""
    into_view(page, selector)
    page.tap(selector)


def click(page, selector):
    """A mouse click at the middle of the element, as the mouse gives it."""
    into_view(page, selector)
    x0, y0, x1, y1 = [v / page.dpr for v in page.rect(selector)]
    at = {"x": (x0 + x1) / 2, "y": (y0 + y1) / 2}
    cdp = page.d.execute_cdp_cmd
    cdp("Input.dispatchMouseEvent", {"type": "mouseMoved", **at})
    cdp("Input.dispatchMouseEvent", {"type": "mousePressed", "button": "left", "buttons": 1, "clickCount": 1, **at})
    cdp("Input.dispatchMouseEvent", {"type": "mouseReleased", "button": "left", "buttons": 0, "clickCount": 1, **at})


def tab_to(page, element_id, backwards=False, limit=30):
    for _ in range(limit):
        if active(page) == element_id:
            return
        if backwards:
            ActionChains(page.d).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        else:
            page.keys(Keys.TAB)
    raise Failure("Tab never reached #%s (last %s)" % (element_id, active(page)))


def main():
    run = Run(__doc__, "axe")
    axe = open(run.opt.axe, encoding="utf-8").read()
    with run:
        driver, url, one_file, check = run.driver, run.url, run.one_file, run.check
        cdp = driver.execute_cdp_cmd

        def keyboard_only():
            page = Page(driver, url, 1280, 720)
            page.wait_frames(20)
            expect(active(page) == "screen", "the picture does not have the focus at the start: %s" % active(page))
            page.keys(Keys.SPACE)
            page.wait_state("paused")
            page.keys("a")
            page.wait_state("running")
            # The speed list keeps the focus and its own keys: arrows change
            # the speed, a letter picks by its first letter, nothing reaches the demo.
            before = page.session()
            tab_to(page, "rate")
            page.keys(Keys.ARROW_DOWN)
            wait_for(lambda: page.js("window.ribbonmelt.rate") == 60, 10, "ArrowDown to pick 60 Hz")
            page.keys(Keys.ARROW_DOWN)
            wait_for(lambda: page.js("window.ribbonmelt.rate") == 35, 10, "a second ArrowDown to pick 35 Hz")
            page.keys(Keys.SPACE, Keys.ESCAPE)
            expect(active(page) == "rate", "the speed list lost the focus to %s" % active(page))
            expect(page.session() == before, "keys on the list reached the demo: %s" % page.session())
            expect("rate=35" in page.js("location.search"), "the address does not keep the speed")
            # A focused button stays visible and focused with the keys resting.
            tab_to(page, "fullscreen")
            time.sleep(6)
            expect(active(page) == "fullscreen" and page.visible("#fullscreen"), "the focused button went away")
            page.keys(Keys.ENTER)
            wait_for(lambda: page.js("window.ribbonmelt.fullscreen().active"), 10, "Enter on the button: full screen")
            expect(active(page) == "fullscreen", "full screen moved the focus to %s" % active(page))
            page.keys(Keys.ENTER)
            wait_for(lambda: not page.js("window.ribbonmelt.fullscreen().active"), 10, "Enter again: leave")
            expect(page.session() == before, "Enter on the button reached the demo")
            # Back to the picture: the demo's keys reach it again.
            tab_to(page, "screen", backwards=True)
            page.keys(Keys.ESCAPE)
            wait_for(lambda: key_names(page)[-1:] == ["esc"], 10, "Esc to reach the demo")
            page.keys(Keys.ESCAPE)
            page.wait_state("ended")
            expect(active(page) == "again", "the end does not offer Start again: focus on %s" % active(page))
            expect(key_names(page) == ["space", "a", "esc", "esc"], "session %s" % page.session())
            page.keys(Keys.ENTER)
            wait_for(lambda: page.js("window.ribbonmelt.runs") == 2 and page.frames() > 10, LOAD_S, "a second run")
            expect(active(page) == "screen", "the new run does not give the picture the keys")
            page.expect_no_problems()
        check("keyboard only: a whole session, the focus where it was put and the keys with it", keyboard_only)

        def mouse_only():
            page = Page(driver, url, 1280, 720)
            page.wait_frames(20)
            for code in ("27", "32", "13"):
                expect(page.visible("#keys [data-code='%s']" % code), "no on-screen key %s for the mouse" % code)
            click(page, "#keys [data-code='32']")
            page.wait_state("paused")
            own_screen(page)
            click(page, "#keys [data-code='13']")
            page.wait_state("running")
            click(page, "#keys [data-code='27']")
            wait_for(lambda: key_names(page)[-1:] == ["esc"], 10, "the Esc button")
            f = page.frames()
            page.wait_frames(f + 10)
            click(page, "#keys [data-code='27']")
            page.wait_state("ended")
            expect(key_names(page) == ["space", "enter", "esc", "esc"], "session %s" % page.session())
            click(page, "#again")
            wait_for(lambda: page.js("window.ribbonmelt.runs") == 2, LOAD_S, "Start again by the mouse")
            click(page, "#stop")
            wait_for(lambda: page.state() == "stopped", 10, "Stop by the mouse")
            page.expect_no_problems()
        check("mouse only: the demo's keys on screen, pause, melt, end, start again, stop", mouse_only)

        # Phones and a desktop: the controls beside or below, never over the
        # picture, large enough for a finger, nothing cut off.
        for width, height, dpr, touch, where in [(320, 568, 2, True, "below"), (568, 320, 2, True, "side"),
                                                 (844, 390, 3, True, "side"), (390, 844, 3, True, "below"),
                                                 (1280, 720, 1, False, "side"), (1024, 1366, 2, True, "below")]:
            def layout(width=width, height=height, dpr=dpr, touch=touch, where=where):
                page = Page(driver, url, width, height, dpr, touch)
                page.wait_frames(20)
                expect(where in page.js("document.body.className"), "the controls are not %s the picture" % where)
                check_controls(page, "running")
                if touch:
                    tap(page, "#keys [data-code='32']")
                else:
                    page.keys(Keys.SPACE)
                box = own_screen(page)
                check_controls(page, "paused")
                sx0, sy0, sx1, sy1 = page.rect("#stage")
                expect(min(sx1 - sx0 - box["width"], sy1 - sy0 - box["height"]) < 2 * dpr,
                       "the picture %s does not fill its space %s" % (box, (sx0, sy0, sx1, sy1)))
                if touch:
                    tap(page, "#keys [data-code='32']")
                    page.wait_state("running")
                    tap(page, "#keys [data-code='27']")
                    wait_for(lambda: key_names(page)[-1:] == ["esc"], 10, "the Esc key by touch")
                    page.wait_frames(page.frames() + 10)
                    tap(page, "#keys [data-code='27']")
                    page.wait_state("ended")
                    expect("melt" not in page.text("hint"),
                           "after the end the hint still speaks of the melt")
                    check_controls(page, "ended")
                    tap(page, "#again")
                    wait_for(lambda: page.js("window.ribbonmelt.runs") == 2, LOAD_S, "start again by a tap")
            check("layout: %dx%d at %g%s, controls %s" % (width, height, dpr, " touch" if touch else "", where), layout)

        # Whole pixels: every source pixel the same whole number of device
        # pixels, the largest that fits; the choice is kept.
        for width, height, dpr in [(1000, 700, 1), (1000, 700, 1.5), (700, 900, 2), (844, 390, 3)]:
            def whole(width=width, height=height, dpr=dpr):
                page = Page(driver, url + "?scale=whole", width, height, dpr)
                page.wait_frames(20)
                page.keys(Keys.SPACE)
                box = own_screen(page)
                a, b = box["pixel"]
                expect(box["width"] == 320 * a and box["height"] == 200 * b and a <= b <= a + (a + 2) // 5,
                       "not whole pixels: %s" % box)
                sx0, sy0, sx1, sy1 = page.rect("#stage")
                expect(320 * (a + 1) > sx1 - sx0 or 200 * (a + 1) > sy1 - sy0,
                       "scale %d is not the largest in %s" % (a, (sx1 - sx0, sy1 - sy0)))
            check("whole pixels: %dx%d at device pixel ratio %g" % (width, height, dpr), whole)

        def scale_kept():
            page = Page(driver, url, 1000, 700)
            page.wait_frames(10)
            expect(page.js("window.ribbonmelt.layout.pixel") is None, "whole pixels before they were chosen")
            page.js("(() => { const s = document.getElementById('scale'); s.value = 'whole';"
                    " s.dispatchEvent(new Event('change')); })()")
            expect(page.js("window.ribbonmelt.layout.pixel") is not None, "the choice did not lay out again")
            expect("scale=whole" in page.js("location.search"), "the address does not keep whole pixels")
            page = Page(driver, url, 1000, 700)
            page.wait_frames(10)
            expect(page.js("window.ribbonmelt.layout.pixel") is not None, "whole pixels not remembered")
            page = Page(driver, url + "?scale=fit", 1000, 700)
            page.wait_frames(10)
            expect(page.js("window.ribbonmelt.layout.pixel") is None, "scale=fit in the address is not taken")
            page.js("(() => { const s = document.getElementById('scale'); s.value = 'fit';"
                    " s.dispatchEvent(new Event('change')); })()")
        check("whole pixels: remembered, and the address wins", scale_kept)

        def locked_pace():
            # The display's refresh as this run shows it: the page's own
            # measure must agree with the browser's animation callbacks.
            page = Page(driver, url + "?rate=60")
            page.wait_frames(10)
            wait_for(lambda: page.js("window.ribbonmelt.pace().refresh") > 0, 20, "the refresh measured")
            shown = page.d.execute_async_script(
                "const done = arguments[arguments.length - 1]; const t = [];"
                "const step = (now) => { t.push(now); if (t.length < 121) requestAnimationFrame(step);"
                " else { const d = t.slice(1).map((v, i) => v - t[i]).sort((a, b) => a - b); done(1000 / d[d.length >> 1]); } };"
                "requestAnimationFrame(step);")
            pace = page.js("window.ribbonmelt.pace()")
            expect(abs(pace["refresh"] / shown - 1) < 0.01, "the page measured %.2f Hz, the browser shows %.2f" % (
                pace["refresh"], shown))
            if abs(shown / 60 - 1) > 0.01:
                print("     the display here refreshes at %.2f Hz: locking tested at that rate" % shown)
                page = Page(driver, url + "?rate=%.3f" % shown)
                page.wait_frames(10)
                wait_for(lambda: page.js("window.ribbonmelt.pace().refresh") > 0, 20, "the refresh measured")
            wait_for(lambda: page.js("window.ribbonmelt.pace().locked"), 10, "the pace to lock to the refresh")
            expect(page.text("pace-note") == "", "a note on an even pace")
            # Five seconds of refreshes: exactly one frame in each.
            f0, t0, c0 = page.js("[window.ribbonmelt.frames(), window.ribbonmelt.ticks, window.ribbonmelt.framesPerTick.slice()]")
            time.sleep(5)
            f1, t1, c1 = page.js("[window.ribbonmelt.frames(), window.ribbonmelt.ticks, window.ribbonmelt.framesPerTick.slice()]")
            per = [b - a for a, b in zip(c0, c1)]
            print("     %d refreshes, %d frames; refreshes with 0, 1, 2, more frames: %s" % (t1 - t0, f1 - f0, per))
            expect(per[0] == 0 and per[2] == 0 and per[3] == 0 and per[1] > 100,
                   "not one frame per refresh: refreshes with 0, 1, 2, more frames %s" % per)
            expect(abs((f1 - f0) - (t1 - t0)) <= 1, "%d frames in %d refreshes" % (f1 - f0, t1 - t0))
            # Half the refresh: one frame every second refresh.
            page = Page(driver, url + "?rate=%g" % (round(shown) / 2 if abs(shown / 60 - 1) <= 0.01 else shown / 2))
            page.wait_frames(10)
            wait_for(lambda: page.js("window.ribbonmelt.pace().every") == 2, 20, "the pace to lock to every second refresh")
            c0 = page.js("window.ribbonmelt.framesPerTick.slice()")
            time.sleep(3)
            per = [b - a for a, b in zip(c0, page.js("window.ribbonmelt.framesPerTick.slice()"))]
            expect(per[2] == 0 and per[3] == 0 and abs(per[0] - per[1]) <= 1, "at half the refresh: %s" % per)
            # The VGA rate cannot be even here: the page says so.
            page = Page(driver, url)
            page.wait_frames(10)
            wait_for(lambda: "cannot be shown evenly" in page.text("pace-note"),
                     20, "the note that 70.086 Hz cannot be even on this display")
        check("pace: one frame per refresh at the display's rate, every second at half, a note otherwise", locked_pace)

        def accessible():
            page = Page(driver, url, 1280, 720)
            page.wait_frames(10)
            expect(page.js("document.querySelectorAll('main').length === 1 && document.querySelectorAll('h1').length === 1"),
                   "no main landmark or no single level-one heading")
            expect(page.js("document.getElementById('screen').getAttribute('aria-label')"), "the canvas has no name")
            run_axe(page, axe, "running")
            page.keys(Keys.SPACE)
            page.wait_state("paused")
            run_axe(page, axe, "paused")
            page.keys("a")
            page.wait_state("running")
            page.keys(Keys.ESCAPE)
            wait_for(lambda: key_names(page)[-1:] == ["esc"], 10, "Esc")
            page.wait_frames(page.frames() + 10)
            page.keys(Keys.ESCAPE)
            page.wait_state("ended")
            run_axe(page, axe, "ended")
            page = Page(driver, url + "?frames=-1", 390, 844, 3, True)
            page.wait_state("error")
            run_axe(page, axe, "error page on a phone")
            page = Page(driver, url + "?keys=1000:esc,1300:esc")
            page.wait_state("ended", LOAD_S)
            expect(not page.visible("#rate"), "a replay, which runs unpaced, shows the Speed list")
            run_axe(page, axe, "replay")
        check("accessible: landmarks, heading, named canvas, axe-core clean running, paused, ended, on errors", accessible)

        def full_screen_fallback():
            script = cdp("Page.addScriptToEvaluateOnNewDocument", {"source":
                         "delete Element.prototype.requestFullscreen; delete Element.prototype.webkitRequestFullscreen;"})
            try:
                page = Page(driver, url, 844, 390, 3, True)
                page.wait_frames(10)
                before = page.js("window.ribbonmelt.layout")
                tap(page, "#fullscreen")
                wait_for(lambda: page.js("window.ribbonmelt.fullscreen().filled"), 10, "the page to fill the viewport")
                expect(page.text("fullscreen") == "Leave full screen",
                       "no way out of full screen")
                expect("F11" not in page.text("hint"), "the touch hint names F11")
                after = page.js("window.ribbonmelt.layout")
                expect(after["width"] >= before["width"], "the picture shrank in full screen: %s, %s" % (before, after))
                check_controls(page, "filled")
                tap(page, "#keys [data-code='32']")
                own_screen(page)
                tap(page, "#fullscreen")
                wait_for(lambda: not page.js("window.ribbonmelt.fullscreen().active"), 10, "leaving full screen")
                page.expect_no_problems()
            finally:
                cdp("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})
        check("full screen without the Fullscreen API: the page fills the viewport, with its way out", full_screen_fallback)

        def no_script_no_wasm():
            cdp("Emulation.setScriptExecutionDisabled", {"value": True})
            try:
                page = Page(driver, url)
                text = page.d.find_element("tag name", "body").text
                expect("needs JavaScript" in text, "without JavaScript the page says %r" % text[:200])
            finally:
                cdp("Emulation.setScriptExecutionDisabled", {"value": False})
            script = cdp("Page.addScriptToEvaluateOnNewDocument", {"source": "delete window.WebAssembly;"})
            try:
                page = Page(driver, url)
                page.wait_state("error")
                expect(page.visible("#failure") and "WebAssembly" in page.text("failure"),
                       "without WebAssembly the page does not say so")
            finally:
                cdp("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})
        check("messages: without JavaScript, without WebAssembly", no_script_no_wasm)

        def reduced_motion():
            cdp("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-reduced-motion", "value": "reduce"}]})
            try:
                page = Page(driver, url)
                wait_for(lambda: page.state() == "waiting", 10, "the page to wait for a start")
                time.sleep(1)
                expect(page.frames() == 0 and page.visible("#again"), "with less motion asked for, the demo ran by itself")
                expect(active(page) == "again", "the start button does not have the focus")
                run_axe(page, axe, "waiting to start")
                page.keys(Keys.ENTER)
                page.wait_frames(10)
                expect(active(page) == "screen", "the started run does not give the picture the keys")
            finally:
                cdp("Emulation.setEmulatedMedia", {"features": []})
        check("less motion: the demo waits for Enter or the button", reduced_motion)

        def parameters():
            # The error page leads to a normal start.
            page = Page(driver, url + "?frames=-1")
            page.wait_state("error")
            expect(page.visible("#failure") and page.visible("#normal-start"), "no error page with a way on")
            click(page, "#normal-start")
            wait_for(lambda: page.js("location.search") == "" and page.state() == "running", LOAD_S, "a normal start")
            # A 100 KB value: the reason first, the value cut.
            # (The one-file page: the site's server takes no address that long.)
            page = Page(driver, one_file + "?keys=" + "a" * 100000)
            page.wait_state("error")
            text = page.text("status")
            expect(len(text) < 300 and text.startswith("Expected") and "(100002 characters)" in text,
                   "the message on a 100 KB value is %r" % text[:400])
            # Any run can be stopped: a replay that would run for ever.
            page = Page(driver, url + "?keys=1:a&frames=18446744073709551615")
            page.wait_frames(2000, LOAD_S)
            click(page, "#stop")
            wait_for(lambda: page.state() == "stopped", 10, "Stop to stop the replay")
            f = page.frames()
            time.sleep(1)
            expect(page.frames() == f, "frames still run after Stop")
            expect(page.visible("#ended-normal"), "no normal start after a stopped replay")
            click(page, "#again")
            wait_for(lambda: page.state() == "running" and page.js("window.ribbonmelt.runs") == 2, LOAD_S,
                     "the replay to start again")
            page.js("window.ribbonmelt.stop()")
            for query, shown in [("scale=big", "scale=big")]:
                page = Page(driver, url + "?" + query)
                page.wait_state("error")
                expect(shown in page.text("status"), "?%s: no message" % query)
        check("parameters: the error page's normal start, a long value cut, Stop for any run", parameters)

        def offline():
            # Compressed by web-serve when the browser asks for it.
            own, own_url = serve(run.site)
            try:
                for name in ("", "ribbonmelt.js", "ribbonmelt-wasm.wasm", "manifest.webmanifest"):
                    request = urllib.request.Request(own_url + name, headers={"Accept-Encoding": "gzip, deflate"})
                    with urllib.request.urlopen(request) as r:
                        expect(r.headers.get("Content-Encoding") == "gzip", "%s is not sent compressed" % (name or "/"))
                        data = gzip.decompress(r.read())
                    expect(data == open(os.path.join(run.site, name or "index.html"), "rb").read(),
                           "%s: the compressed bytes are not the file" % (name or "/"))
                page = Page(driver, own_url)
                page.wait_frames(10)
                head = page.js("[...document.head.querySelectorAll('meta[name=description], meta[property^=og], link[rel=icon]')].length")
                expect(head >= 4, "description, preview tags or favicon missing")
                wait_for(lambda: page.js("!!navigator.serviceWorker.controller"), 20, "the service worker to take the page")
                errors = cdp("Page.getInstallabilityErrors", {}).get("installabilityErrors", [])
                expect(errors == [], "not installable: %s" % errors)
            finally:
                stop(own)
            # The server is gone: a reload comes from the cache and runs.
            driver.get(own_url + "?rate=35")
            page.wait_frames(10)
            expect(page.state() == "running" and page.js("window.ribbonmelt.rate") == 35, "the offline page does not run")
            page.keys(Keys.SPACE)
            own_screen(page)
        check("offline: compressed, installable, and a reload without the server runs", offline)
    return run.report()


if __name__ == "__main__":
    sys.exit(main())
