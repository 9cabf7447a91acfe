#!/usr/bin/env python3
"""The page's player in headless Chromium: going to frames, stepping, links to
a frame, loaded session files and branches, each frame against the capture
tool's video memory and DAC for the same keys and frame.

    timeline_e2e.py --site DIR --capture PATH --scratch DIR [--only NAME]
"""
import os
import re
import sys
import time

from selenium.webdriver.common.keys import Keys

from browser import LOAD_S, Capture, Page, Run, expect, wait_for

# A session over both phases: a pause and its resume, the melt, its end.
SCRIPT = "300:space,300:a,900:esc,1500:esc"
SESSION_FILE = ("# ribbonmelt session: the keys the program was given, FRAME:KEY\n"
                "# 1500 frames shown; replay with\n"
                "# ribbonmelt-capture --keys @FILE --frames 1500\n"
                "300:space, 300:a\n900:esc   # on to the melt\n1500:esc\n")
# Frames on both sides of each key, in both phases, the end, and back again.
SEEKS = [(1, "ribbon"), (299, "ribbon"), (300, "ribbon"), (301, "ribbon"), (900, "ribbon"),
         (901, "melt"), (1499, "melt"), (1500, "melt"), (1200, "melt"), (2, "ribbon"), (777, "ribbon")]


def player(page, expr, *args):
    return page.js("window.ribbonmelt.timeline." + expr, *args)


def wait_player(page):
    return wait_for(lambda: page.js("window.ribbonmelt.timeline !== null && window.ribbonmelt.state") in
                    ("running", "paused", "ended"), LOAD_S, "the player")


def expect_frame(page, native, script, frame, what, screen=False):
    """The page is at `frame` and its video memory and DAC are the capture
    tool's for the script and that frame (and, with screen, its picture)."""
    expect(player(page, "frame()") == frame, "%s: at frame %s, not %d" % (what, player(page, "frame()"), frame))
    expected = native.start(script, frame).result()
    page.expect_memory(expected, script, frame, what)
    if screen:
        page.expect_screen(expected["video"], expected["dac"])


def load_session(page, text):
    return page.d.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "window.ribbonmelt.timeline.loadText(arguments[0], 'session.txt').then(done);", text)


def main():
    run = Run(__doc__, "capture")
    native = Capture(os.path.abspath(run.opt.capture), run.scratch)
    scratch = run.scratch
    with run:
        driver, url, check = run.driver, run.url, run.check

        def loaded_page(width=1000, height=500):
            page = Page(driver, url, width, height)
            wait_player(page)
            expect(load_session(page, SESSION_FILE) is None, "the session file did not load")
            return page

        def seeks():
            page = loaded_page()
            expect(player(page, "paused()"), "a loaded session does not open paused")
            expect(player(page, "length()") == 1500, "the timeline is %s frames long, not the file's 1500"
                   % player(page, "length()"))
            for frame, phase in SEEKS:
                expect(page.seek(frame) is None, "frame %d: %s" % (frame, player(page, "note()")))
                expect_frame(page, native, SCRIPT, frame, "a seek", screen=frame in (1500, 1200))
                expect(player(page, "phase()") == phase, "frame %d is in the %s phase, the page says %s"
                       % (frame, phase, player(page, "phase()")))
                where = page.text("where")
                expect(("Frame %d " % frame) in where and phase in where, "the page says %r at frame %d"
                       % (where, frame))
            expect(player(page, "script()") == SCRIPT, "seeks changed the session: %s" % player(page, "script()"))
            # Past the end: the message, and the last frame there is.
            problem = page.seek(1600)
            expect(problem and "past the end" in problem and "1500" in problem, "a seek past the end says %r" % problem)
            expect("past the end" in player(page, "note()"), "the page does not say so: %r" % player(page, "note()"))
            expect_frame(page, native, SCRIPT, 1500, "after a seek past the end")
        check("seek: frames across both phases and the end are the capture tool's", seeks)

        def steps():
            page = loaded_page()
            expect(page.seek(700) is None, "seek to 700")
            player(page, "step(1)")
            expect_frame(page, native, SCRIPT, 701, "one step on")
            player(page, "step(-1)")
            wait_for(lambda: not player(page, "busy()") and player(page, "frame()") == 700, 10, "one step back")
            expect_frame(page, native, SCRIPT, 700, "one step back")
            # The arrow keys, while paused, on the picture: the demo sees none.
            page.js("document.getElementById('screen').focus()")
            page.keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
            wait_for(lambda: player(page, "frame()") == 702, 10, "two steps by the right arrow")
            page.keys(Keys.ARROW_LEFT)
            wait_for(lambda: not player(page, "busy()") and player(page, "frame()") == 701, 10, "a step by the left arrow")
            expect_frame(page, native, SCRIPT, 701, "arrow steps")
            expect(player(page, "script()") == SCRIPT, "the arrows reached the demo: %s" % player(page, "script()"))
            expect("step one frame" in player(page, "note()"), "the page does not say how to step: %r"
                   % player(page, "note()"))
            # Stepping over the pause: it takes its key from the session.
            expect(page.seek(299) is None, "seek to 299")
            player(page, "step(1)")
            player(page, "step(1)")
            expect_frame(page, native, SCRIPT, 301, "steps over the pause")
            # Playing, the arrows are the demo's keys again.
            player(page, "play()")
            page.keys(Keys.ARROW_RIGHT)
            wait_for(lambda: ":00" in player(page, "script()"), 10, "the arrow to reach the demo while playing")
        check("step: one frame on and back by button and arrow keys, only while paused", steps)

        def links():
            page = loaded_page()
            expect(page.seek(1200) is None, "seek to 1200")
            link = player(page, "link()")
            expect("?k=" in link and link.endswith("&at=1200"), "the link is %r" % link)
            shown = page.js("window.ribbonmelt.memory()")
            opened = Page(driver, link)
            wait_for(lambda: opened.js("window.ribbonmelt.timeline && !window.ribbonmelt.timeline.busy() && "
                                       "window.ribbonmelt.timeline.frame() === 1200"), LOAD_S, "the link's frame")
            expect(player(opened, "paused()"), "the link does not open paused")
            expect(opened.js("window.ribbonmelt.memory()") == shown, "the link shows other bytes than the page it came from")
            # The keys so far: those after frame 1200 are not in the link.
            expect(player(opened, "script()") == "300:space,300:a,900:esc", "the link's session is %s"
                   % player(opened, "script()"))
            expect_frame(opened, native, SCRIPT, 1200, "the opened link", screen=True)
            # Ready to play on.
            player(opened, "play()")
            wait_for(lambda: player(opened, "frame()") > 1210, LOAD_S, "playing on from the link")
            # A link written by hand, with the keys as a key script.
            by_hand = Page(driver, url + "?keys=300:space,300:a,900:esc&at=1000")
            wait_for(lambda: by_hand.js("window.ribbonmelt.timeline && !window.ribbonmelt.timeline.busy() && "
                                        "window.ribbonmelt.timeline.frame() === 1000"), LOAD_S, "frame 1000")
            expect_frame(by_hand, native, SCRIPT, 1000, "a link with keys=")
        check("link: a copied link opens the same frame with the same bytes, paused", links)

        def long_link():
            page = Page(driver, url)
            wait_player(page)
            keys = "\n".join("%d:%s" % (i * 997, "space" if i % 2 else "a") for i in range(1, 201))
            expect(load_session(page, keys) is None, "200 keys did not load")
            link = player(page, "link()")
            expect(len(link) < 2000, "a link with 200 keys has %d characters" % len(link))
        check("link: 200 keys make a link under 2,000 characters", long_link)

        def loaded_file():
            path = os.path.join(scratch, "session.txt")
            with open(path, "w") as f:
                f.write(SESSION_FILE)
            page = Page(driver, url)
            wait_player(page)
            player(page, "play()")
            page.wait_frames(50)
            page.js("document.getElementById('load-file').hidden = false")
            page.d.find_element("id", "load-file").send_keys(path)
            wait_for(lambda: "Session loaded" in player(page, "note()"), LOAD_S, "the file to load")
            expect(player(page, "paused()") and player(page, "length()") == 1500,
                   "the loaded file is not paused at its start with the whole timeline")
            expect_frame(page, native, SCRIPT, 1, "a loaded file", screen=True)
            expect(player(page, "script()") == SCRIPT, "loaded %s" % player(page, "script()"))
            # Dropped on the page: a session of its own, from its first frame.
            dropped = "10:space,10:q,700:esc\n"
            player(page, "play()")
            page.wait_frames(30)
            page.js("(() => { const data = new DataTransfer();"
                    " data.items.add(new File([arguments[0]], 'dropped.txt', { type: 'text/plain' }));"
                    " document.getElementById('screen').dispatchEvent("
                    "   new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true })); })()",
                    dropped)
            wait_for(lambda: "from dropped.txt" in player(page, "note()"), LOAD_S, "the dropped file to load")
            expect(player(page, "paused()") and player(page, "frame()") == 1 and player(page, "length()") == 700,
                   "the dropped file is not paused at its start over its 700 frames")
            expect(page.seek(650) is None, "seek to 650 of the dropped session")
            expect_frame(page, native, "10:space,10:q,700:esc", 650, "a dropped file")
        check("load: a session file from the picker or dropped opens paused at its first frame", loaded_file)

        def branch():
            page = loaded_page()
            expect(page.seek(400) is None, "seek to 400")
            page.js("document.getElementById('screen').focus()")
            page.keys("x")  # plays on from 400 with the key
            wait_for(lambda: "A new branch of the session from frame" in player(page, "note()"), 10,
                     "the branch to be said")
            script = player(page, "script()")
            expect(re.fullmatch(r"300:space,300:a,(\d+):x", script), "after a key at 400 the session is %s" % script)
            expect(int(script.split(",")[-1].split(":")[0]) == 400, "the key went in at %s, not 400" % script)
            player(page, "pause()")
            expect(player(page, "length()") == player(page, "frame()"), "the timeline still reaches the old branch")
            expect_frame(page, native, script, player(page, "frame()"), "the branch")
        check("branch: a key after a seek drops the later keys and goes on from there", branch)

        def bad():
            cases = [("?k=AWG*&at=3", "k=AWG*"), ("?keys=5:escape&at=3", "5:escape"), ("?at=0", "at=0"),
                     ("?at=12x", "at=12x"), ("?keys=10:esc,20:esc&at=99", "past the end"),
                     ("?at=5&frames=5", "frames=5"), ("?k=kAMb&k=kAMb", "given twice")]
            for query, shown in cases:
                page = Page(driver, url + query)
                page.wait_state("error")
                text = page.text("failure-message")
                expect(shown in text, "%s: the message is %r" % (query, text))
                expect(page.visible("#failure-message"), "%s: the message is not visible" % query)
            page = Page(driver, url)
            wait_player(page)
            for text in ("100:nosuchkey\n", "0:esc\n", "not a session at all"):
                problem = load_session(page, text)
                expect(problem, "%r loaded" % text)
                expect("not a session file" in player(page, "note()"), "%r: the page says %r" % (text, player(page, "note()")))
            expect(page.state() in ("running", "paused"), "a bad file stopped the page's run")
        check("messages: bad links and files say what is wrong", bad)

        def bounded_states():
            # A long unpaced run keeps its saved states within their budget
            # (8 MB here, set before the page's scripts run): every other
            # state goes and states come half as often; a seek between the
            # states left is still the capture tool's frame.
            budget = 8 << 20
            added = driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                           {"source": "window.rmStateBudget = %d;" % budget})
            try:
                page = Page(driver, url + "?rate=0")
                wait_player(page)
            finally:
                driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                       {"identifier": added["identifier"]})
            page.wait_frames(500)
            page.js("document.getElementById('screen').focus()")
            page.keys(Keys.ESCAPE)
            wait_for(lambda: player(page, "states().spacing") >= 1024 and page.frames() > 30000, 180,
                     "the states to be thinned twice")
            player(page, "pause()")
            states = player(page, "states()")
            expect(states["bytes"] <= budget, "the states hold %d bytes, over the budget of %d" % (states["bytes"], budget))
            spacing = states["spacing"]
            expect(all(f == 1 or f % spacing == 0 for f in states["frames"]),
                   "states left off the spacing of %d: %s" % (spacing, states["frames"]))
            script = player(page, "script()")
            expect(re.fullmatch(r"\d+:esc", script), "the session is %s" % script)
            target = 2 * spacing + 77
            expect(page.seek(target) is None, "seek to %d: %s" % (target, player(page, "note()")))
            expect_frame(page, native, script, target, "a seek between thinned states")
        check("states: a long unpaced run keeps its saved states within their budget", bounded_states)

        def stop_long_seek():
            # A link to a frame days away: the run there can be stopped.
            page = Page(driver, url + "?at=50000000")
            wait_for(lambda: (page.js("window.ribbonmelt.timeline && window.ribbonmelt.timeline.frame()") or 0) > 2000,
                     LOAD_S, "the run to the frame to get going")
            expect("Going to frame 50000000" in page.text("status"),
                   "the run to the frame is not said")
            page.js("document.getElementById('stop').click()")
            page.wait_state("stopped")
            f = page.frames()
            time.sleep(1)
            expect(page.frames() == f, "frames still run after Stop")
        check("stop: a long run to a linked frame stops", stop_long_seek)
    return run.report()


if __name__ == "__main__":
    sys.exit(main())
