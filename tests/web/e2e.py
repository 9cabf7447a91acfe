#!/usr/bin/env python3
"""End-to-end test of the web version in headless Chromium, on the page
served from 127.0.0.1 as a user would open it, and on the one-file page
opened from the disk (the set-up is browser.py's).

    e2e.py --site DIR --capture PATH --trace PATH --scratch DIR [--only NAME]

Replays key scripts in the page and compares them with the capture tool and
the native trace; then runs the live page: what it shows on the screen
against what the capture tool computes for the same keys and frame, at
several sizes and pixel ratios, its pace, its messages, keys, touch keys,
speed choice and saved sessions.
"""
import base64
import os
import re
import sys
import time
import urllib.parse

from selenium.webdriver.common.keys import Keys

from browser import LOAD_S, Capture, Page, Run, expect, serve, stop, wait_for

VGA_HZ = 70.086

# A replay runs unpaced, as fast as the machine goes; on a loaded machine
# the long one takes minutes.
REPLAY_S = 240


def compare_replay(page, expected):
    page.wait_state("ended", REPLAY_S)
    web = page.js("window.ribbonmelt.result")
    expect(web["exitCode"] == expected["exitCode"], "exit code %s, capture tool %s" % (web["exitCode"], expected["exitCode"]))
    expect(base64.b64decode(web["video"]) == expected["video"], "video memory differs from the capture tool's")
    expect(base64.b64decode(web["dac"]) == expected["dac"], "DAC differs from the capture tool's")
    if "frameHash" in expected:
        expect(web["frames"] == expected["frames"], "frames shown %s, native %s" % (web["frames"], expected["frames"]))
        expect(web["frameHash"] == expected["frameHash"], "some frame on the way differs from the native build")


def check_paused_screen(page, native):
    """The paused page shows what the capture tool computes for the keys that
    reached the machine, at the frame where it stopped; its own video memory
    and DAC are the capture tool's too."""
    page.wait_state("paused")
    frames = page.frames()
    session = page.session()
    expected = native.start(session, frames).result()
    page.expect_memory(expected, session, frames, "the paused page")
    box = page.js("window.ribbonmelt.layout")
    canvas = box["canvas"]
    css = page.rect("#screen")
    expect([round(v) for v in css] == [canvas["x"], canvas["y"], canvas["x"] + canvas["width"], canvas["y"] + canvas["height"]],
           "canvas at %s, layout says %s" % (css, canvas))
    # The picture itself where it fills the box (the browser enlarges it), else the box in device pixels.
    backing = page.js("[document.getElementById('screen').width, document.getElementById('screen').height]")
    expect(backing == ([320, 200] if [canvas["width"], canvas["height"]] == [box["width"], box["height"]]
                       else [canvas["width"], canvas["height"]]), "the backing store is %s for %s" % (backing, box))
    page.expect_screen(expected["video"], expected["dac"])
    return frames, session


# --- The checks --------------------------------------------------------------

REPLAYS = [
    # The long run: every one of 10^5 ribbon frames and 10^4 melt passes.
    ("100,000 ribbon frames and 10,000 melt passes", "100000:esc,110000:esc", None),
    ("ribbon then melt, ended by Esc twice", "1000:esc,1300:esc", None),
    ("pause, resume, ignored keys, melt cut off by the frame limit",
     "150:space,151:x,200:plus,201:minus,202:enter,300:space,300:q,400:esc,420:a,421:b", 700),
    ("keys queued faster than frames, one read per frame", "50:a,50:b,50:c,50:esc,50:d,60:esc", None),
    ("a pause with no key left ends the run", "250:space", None),
]

BAD_PARAMETERS = [
    # query, what the message must show
    ("keys=10:esc,0:a", '"0:a"'),
    ("frames=-1", "frames=-1"), ("frames=%2B5", "frames=+5"), ("frames=1e3", "frames=1e3"),
    ("frames=1.5", "frames=1.5"), ("frames=18446744073709551616", "frames=18446744073709551616"),
    ("frames=", "frames="), ("frames=%205", "frames= 5"), ("frames=0x10", "frames=0x10"),
    ("memory=-600", "memory=-600"), ("memory=600.0", "memory=600.0"), ("memory=6e2", "memory=6e2"),
    ("memory=641", "memory=641"), ("memory=99999999999999999999999", "memory=99999999999999999999999"),
    ("rate=-1", "rate=-1"), ("rate=%2B70", "rate=+70"), ("rate=7e1", "rate=7e1"), ("rate=70.0861", "rate=70.0861"),
    ("rate=1001", "rate=1001"), ("rate=.5", "rate=.5"), ("rate=70.", "rate=70."),
    ("nofpu=2", "nofpu=2"),
    # The tools' rules: no NUL, no repeats, no unknown names, frames from 1.
    ("keys=10:esc%00garbage", "keys=10:esc\\x00garbage"), ("frames=10&frames=20", "frames is given twice"),
    ("frame=10", "did you mean frames?"), ("framehash=1", "only a replay"), ("frames=0", "frames=0"), ("frames=5%0A6", "frames=5\\n6"),
]

KEY_TABLE = [
    ({"key": "a", "code": "KeyA"}, 97), ({"key": "A", "code": "KeyA", "shiftKey": True}, 65),
    ({"key": " ", "code": "Space"}, 32), ({"key": "+", "code": "Equal", "shiftKey": True}, 43),
    ({"key": "-", "code": "Minus"}, 45), ({"key": "z", "code": "KeyY"}, 122),  # layout respected
    ({"key": "Enter", "code": "Enter"}, 13), ({"key": "Backspace", "code": "Backspace"}, 8),
    ({"key": "Escape", "code": "Escape"}, 27),
    ({"key": "a", "code": "KeyA", "ctrlKey": True}, 1), ({"key": "Z", "code": "KeyZ", "ctrlKey": True, "shiftKey": True}, 26),
    ({"key": "[", "code": "BracketLeft", "ctrlKey": True}, 27), ({"key": "ArrowUp", "code": "ArrowUp"}, 0),
    ({"key": "F5", "code": "F5"}, 0), ({"key": "Delete", "code": "Delete"}, 0),
    ({"key": "é", "code": "Digit2"}, 0), ({"key": "x", "code": "KeyX", "altKey": True}, 0),
    ({"key": "@", "code": "KeyQ", "ctrlKey": True, "altKey": True}, 64),  # AltGr
    ({"key": "Shift", "code": "ShiftLeft", "shiftKey": True}, None), ({"key": "Control", "code": "ControlLeft"}, None),
    ({"key": "Dead", "code": "BracketRight"}, None),
]


def main():
    run = Run(__doc__, "capture", "trace")
    native = Capture(os.path.abspath(run.opt.capture), run.scratch, os.path.abspath(run.opt.trace))
    with run:
        driver, url, one_file, downloads, check = run.driver, run.url, run.one_file, run.downloads, run.check

        # Replays: the page's bytes are the capture tool's, frame for frame.
        for name, keys, frames in REPLAYS:
            def replay(keys=keys, frames=frames):
                pending = native.start(keys, frames)
                query = {"keys": keys, "framehash": 1}  # and the hash of every frame on the way
                if frames:
                    query["frames"] = frames
                page = Page(driver, url + "?" + urllib.parse.urlencode(query))
                compare_replay(page, pending.result())
                page.expect_no_problems()
            check("replay: " + name, replay)

        def one_file_replay():
            keys = "1000:esc,1300:esc"
            pending = native.start(keys)
            page = Page(driver, one_file + "?keys=" + keys + "&framehash=1")
            compare_replay(page, pending.result())
            page.expect_no_problems()
        check("one file from the disk: a replay gives the capture tool's bytes", one_file_replay)

        def one_file_live():
            page = Page(driver, one_file)
            page.wait_frames(30)
            page.keys(Keys.SPACE)
            check_paused_screen(page, native)
        check("one file from the disk: the live page shows the right picture", one_file_live)

        # Parameters: one reading of numbers, the capture tool's.
        def bad_parameters():
            for query, shown in BAD_PARAMETERS:
                page = Page(driver, url + "?" + query)
                page.wait_state("error")
                text = page.text("status")
                expect(shown in text and "\n" not in text, "?%s: the message is %r" % (query, text))
                expect(page.visible("#status"), "?%s: the message is not visible" % query)
                expect(page.frames() == 0, "?%s: the program ran" % query)
        check("parameters: negatives, signs, exponents, fractions and overflow are refused", bad_parameters)

        def messages_stay():
            page = Page(driver, url + "?keys=5:nosuchkey")
            page.wait_state("error")
            time.sleep(10.5)
            expect(page.visible("#status"), "the error is gone after 10 s")
            expect('"5:nosuchkey"' in page.text("status"), "the error changed")
        check("messages: an error is still visible after 10 s", messages_stay)

        def module_missing():
            broken = os.path.join(run.scratch, "site-without-module")
            os.makedirs(broken, exist_ok=True)
            for name in ("index.html", "ribbonmelt.js", "ribbonmelt-wasm.js"):
                with open(os.path.join(run.site, name), "rb") as f, open(os.path.join(broken, name), "wb") as g:
                    g.write(f.read())
            other, other_url = serve(broken)
            try:
                page = Page(driver, other_url)
                page.wait_state("error")
                time.sleep(10.5)
                expect(page.visible("#status") and "did not load" in page.text("status"),
                       "the module's failure is not shown after 10 s")
            finally:
                stop(other)
        check("messages: a module that did not load is still said after 10 s", module_missing)

        def key_mapping():
            page = Page(driver, url)
            page.wait_state("running")
            got = page.js("arguments[0].map((init) => window.ribbonmelt.characterCode(new KeyboardEvent('keydown', init)))",
                          [k for k, _ in KEY_TABLE])
            expect(got == [c for _, c in KEY_TABLE], "codes %s, expected %s" % (got, [c for _, c in KEY_TABLE]))
        check("live: keys map to the character codes the BIOS gives", key_mapping)

        def live_run():
            page = Page(driver, url, 1000, 500, 1)
            page.wait_frames(20)
            rate = page.clock_rate(8)
            print("     frame rate %.3f per second over 8 s" % rate)
            expect(abs(rate / VGA_HZ - 1) <= 0.005, "frame rate %.3f, not %.3f within 0.5 %% (%d stalls of the "
                   "browser over 100 ms skipped %d frames)" % (rate, VGA_HZ, page.stalls, page.skipped))

            # Space pauses: the screen shows the capture tool's picture of that
            # frame, nothing runs, and the pause is said until it ends.
            page.keys(Keys.SPACE)
            frames, session = check_paused_screen(page, native)
            ticks, draws = page.js("[window.ribbonmelt.ticks, window.ribbonmelt.draws]")
            time.sleep(10.5)
            expect(page.js("[window.ribbonmelt.ticks, window.ribbonmelt.draws]") == [ticks, draws],
                   "the page ran animation callbacks or drew while paused")
            expect(page.frames() == frames, "frames ran while paused")
            expect(page.visible("#status") and "Paused" in page.text("status"),
                   "the pause is not shown after 10 s")

            # The saved session is the keys that reached the machine, and the
            # page's replay of it ends on the picture the live page showed.
            live = page.js("window.ribbonmelt.memory()")
            page.js("document.getElementById('save').click()")
            saved = os.path.join(downloads, "ribbonmelt-session.txt")
            wait_for(lambda: os.path.exists(saved), 20, "the saved session")
            lines = [ln for ln in open(saved).read().splitlines() if ln and not ln.startswith("#")]
            expect(lines == [session], "saved %r, the session is %r" % (lines, session))
            expect(("--frames %d" % frames) in open(saved).read(), "the saved session does not give its frame count")

            # Tab belongs to the page: focus moves to its controls and no key
            # reaches the demo; Enter on a focused button acts on it.
            page.keys("a")  # resumes
            page.wait_state("running")
            page.keys(Keys.TAB)
            expect(page.js("document.activeElement.tagName") in ("SELECT", "BUTTON"), "Tab did not move the focus")
            page.js("document.activeElement.blur()")
            page.wait_frames(frames + 10)
            expect(page.session() == session + ",%d:a" % page_key_frame(page, "a"),
                   "keys other than the typed ones reached the demo: %s" % page.session())

            # Esc: on to the melt, which keeps running; Esc again ends it.
            page.keys(Keys.ESCAPE)
            f = page.frames()
            page.wait_frames(f + 20)
            expect(page.state() == "running", "the melt is not running")
            page.keys(Keys.ESCAPE)
            page.wait_state("ended")
            expect(page.js("window.ribbonmelt.exitCode") == 0, "exit code")
            expect(page.visible("#ended-message") and not page.visible("#screen"), "the end is not shown")
            ticks = page.js("window.ribbonmelt.ticks")
            time.sleep(2)
            expect(page.js("window.ribbonmelt.ticks") <= ticks + 1, "the page still animates after the end")

            # Enter starts again, with the focus on the button or not.
            page.keys(Keys.ENTER)
            wait_for(lambda: page.js("window.ribbonmelt.runs") == 2 and page.frames() > 20, LOAD_S, "a second run")
            expect(page.visible("#screen"), "the picture is not back")
            page.keys(Keys.ESCAPE, Keys.ESCAPE)
            page.wait_state("ended")
            page.js("document.body.focus()")
            page.keys(Keys.SPACE)
            wait_for(lambda: page.js("window.ribbonmelt.runs") == 3, LOAD_S, "a third run")

            # The page's own replay of the saved session.
            replay = Page(driver, url + "?" + urllib.parse.urlencode({"keys": session, "frames": frames}))
            replay.wait_state("ended", REPLAY_S)
            result = replay.js("window.ribbonmelt.result")
            expect(result["video"] == live["video"] and result["dac"] == live["dac"],
                   "the replay of the saved session ends on another picture than the live page showed")
            page.expect_no_problems()
        check("live: picture, 70.086 Hz, pause, session, keyboard, end and start again", live_run)

        def full_buffer():
            page = Page(driver, url)
            page.wait_frames(20)
            # Twenty keys in one go reach the machine at one poll: the BIOS
            # buffer keeps 15 and drops the rest (the last, a Space, too: no
            # pause follows), and the session keeps all.
            page.js("(() => { for (const key of 'abcdefghijklmnopqrs ') "
                    "window.dispatchEvent(new KeyboardEvent('keydown', { key })); })()")
            wait_for(lambda: page.session().count(":") == 20, 10, "the keys to arrive")
            frames = {item.split(":")[0] for item in page.session().split(",")}
            expect(len(frames) == 1, "the keys arrived at frames %s, not at one" % sorted(frames))
            page.wait_frames(int(frames.pop()) + 20)
            expect(page.state() == "running", "the dropped Space paused the demo")
            page.keys(Keys.SPACE)
            check_paused_screen(page, native)
        check("session: keys dropped by the full buffer are kept and replay the same", full_buffer)

        # Crisp at every size and device pixel ratio: the screen of the paused
        # page is the nearest-neighbour picture, device pixel for device pixel.
        for width, height, dpr in [(640, 400, 1), (640, 400, 2), (800, 600, 1.5), (1280, 720, 1), (333, 517, 2)]:
            def crisp(width=width, height=height, dpr=dpr):
                page = Page(driver, url, width, height, dpr)
                page.wait_frames(30)
                page.keys(Keys.SPACE)
                check_paused_screen(page, native)
                box = page.js("window.ribbonmelt.layout")
                expect(abs(box["width"] * 3 - box["height"] * 4) <= 4 * dpr, "not 4:3: %s" % box)
                sx0, sy0, sx1, sy1 = page.rect("#stage")
                sw, sh = (sx1 - sx0) / dpr, (sy1 - sy0) / dpr
                expect(max(box["width"] / dpr - sw, box["height"] / dpr - sh) <= 0 and
                       min(sw - box["width"] / dpr, sh - box["height"] / dpr) < 2,
                       "the picture %s does not fill the %gx%g left beside the controls" % (box, sw, sh))
            check("crisp: %dx%d at device pixel ratio %g" % (width, height, dpr), crisp)

        def ratio_change():
            # Zooming or moving the window to another screen changes the
            # ratio without a reload; the page lays itself out again.
            page = Page(driver, url, 640, 400, 1)
            page.wait_frames(30)
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": 640, "height": 400, "deviceScaleFactor": 2, "mobile": False})
            page.dpr = 2
            wait_for(lambda: page.js("window.ribbonmelt.layout.dpr") == 2, 10, "a layout at the new ratio")
            page.keys(Keys.SPACE)
            check_paused_screen(page, native)
        check("crisp: after the device pixel ratio changes from 1 to 2", ratio_change)

        def touch():
            page = Page(driver, url, 390, 844, 3, touch=True)
            page.wait_frames(30)
            expect(page.visible("#keys"), "no touch keys")
            box = page.js("window.ribbonmelt.layout")
            keys = page.rect("#keys")
            expect(box["y"] + box["height"] <= keys[1], "the touch keys cover the picture")
            page.tap("#keys [data-code='32']")
            page.wait_state("paused")
            expect(page.session().endswith(":space"), "Space did not reach the demo")
            check_paused_screen(page, native)
            page.tap("#other-key")
            wait_for(lambda: page.js("document.activeElement.id") == "typing", 10, "the typing field")
            driver.execute_cdp_cmd("Input.insertText", {"text": "x"})
            page.wait_state("running")
            page.tap("#keys [data-code='27']")
            wait_for(lambda: page.session().endswith(":esc"), 10, "Esc")
            expect(re.fullmatch(r"\d+:space,\d+:x,\d+:esc", page.session()),
                   "session %s" % page.session())
            page.tap("#keys [data-code='27']")
            page.wait_state("ended")
            page.tap("#again")
            wait_for(lambda: page.js("window.ribbonmelt.runs") == 2, LOAD_S, "start again by a tap")
        check("touch: the key row reaches the demo, below the picture", touch)

        def fullscreen():
            page = Page(driver, url)
            page.wait_frames(20)
            page.keys(Keys.F11)
            wait_for(lambda: page.js("window.ribbonmelt.fullscreen().active"), 10, "full screen")
            # The keyboard lock is asked for once full screen has begun and
            # is granted a moment later (later still on a loaded machine).
            wait_for(lambda: page.js("window.ribbonmelt.fullscreen().escLocked"), 10,
                     "Esc to be kept for the page in full screen")
            expect("F11 or the button: leave full screen" in page.text("hint"),
                   "the hint does not say how to leave full screen")
            expect(page.text("fullscreen") == "Leave full screen", "button label")
            page.keys(Keys.ESCAPE)
            wait_for(lambda: page.session().endswith(":esc"), 10, "Esc to reach the demo")
            expect(page.js("window.ribbonmelt.fullscreen().active"), "Esc left full screen")
            expect("F11" not in page.session(), "F11 reached the demo")
            page.keys(Keys.F11)
            wait_for(lambda: not page.js("window.ribbonmelt.fullscreen().active"), 10, "leaving full screen")
            expect(re.fullmatch(r"\d+:esc", page.session()), "keys other than Esc reached the demo")
        check("full screen: F11 enters and leaves, Esc reaches the demo there", fullscreen)

        def hidden_tab():
            page = Page(driver, url)
            page.wait_frames(20)
            page.js("(() => { window.visibilityLog = []; document.addEventListener('visibilitychange', () =>"
                    " window.visibilityLog.push([document.visibilityState, window.ribbonmelt.frames(), performance.now()])); })()")
            main_tab = driver.current_window_handle
            driver.switch_to.new_window("tab")
            time.sleep(3)
            driver.close()
            driver.switch_to.window(main_tab)
            wait_for(lambda: page.js("window.visibilityLog.length") >= 2, 10, "the page to be hidden and shown")
            (hidden, f_hidden, t_hidden), (shown, f_shown, t_shown) = page.js("window.visibilityLog")[:2]
            expect(hidden == "hidden" and shown == "visible", "visibility %s, %s" % (hidden, shown))
            expect(t_shown - t_hidden > 2000, "hidden for only %.0f ms" % (t_shown - t_hidden))
            expect(f_shown - f_hidden <= 1, "%d frames ran while hidden" % (f_shown - f_hidden))
            time.sleep(0.5)
            now = page.js("[window.ribbonmelt.frames(), performance.now()]")
            burst = now[0] - f_shown - (now[1] - t_shown) * VGA_HZ / 1000
            expect(burst < 5, "%.0f frames more than the normal rate after the tab came back" % burst)
            rate = page.clock_rate(5)
            expect(abs(rate / VGA_HZ - 1) <= 0.005, "after a hidden tab the rate is %.3f" % rate)
        check("hidden tab: nothing runs, then the normal rate", hidden_tab)

        def rates():
            page = Page(driver, url + "?rate=35")
            page.wait_frames(10)
            rate = page.clock_rate(5)
            expect(abs(rate / 35 - 1) <= 0.005, "rate=35 ran at %.3f" % rate)
            expect(page.js("document.getElementById('rate').value") == "35", "the control does not show 35")
            page.js("(() => { const s = document.getElementById('rate'); s.value = '70.086';"
                    " s.dispatchEvent(new Event('change')); })()")
            rate = page.clock_rate(5)
            expect(abs(rate / VGA_HZ - 1) <= 0.005, "the control's 70.086 ran at %.3f" % rate)
            page = Page(driver, url + "?rate=0")
            page.wait_frames(10)
            f0 = page.frames()
            time.sleep(2)
            unpaced = (page.frames() - f0) / 2
            print("     unpaced: %.0f frames a second" % unpaced)
            expect(unpaced > 4 * VGA_HZ, "rate=0 ran only %.0f frames a second" % unpaced)
        check("speed: rate=35, the control, and rate=0 unpaced", rates)
    return run.report()


def page_key_frame(page, key):
    last = page.session().split(",")[-1]
    expect(last.endswith(":" + key), "the last key is %s, not %s" % (last, key))
    return int(last.split(":")[0])


if __name__ == "__main__":
    sys.exit(main())
