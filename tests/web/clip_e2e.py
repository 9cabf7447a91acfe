#!/usr/bin/env python3
"""Clips and pictures of the web page in headless Chromium, against the
capture tool: a clip made in the page's worker has the bytes of
ribbonmelt-capture --gif/--webp for the same script, range and options, and
"Save picture" writes the bytes of --png for the frame shown. Also: a clip
can be cancelled, and a bad range is refused with a message.

    clip_e2e.py --site DIR --capture PATH --scratch DIR [--only NAME]
"""
import base64
import os
import re
import sys
import urllib.parse

from selenium.webdriver.common.keys import Keys

from browser import LOAD_S, Capture, Page, Run, expect, wait_for

CLIP_S = 120

# Replayed sessions and clips of them: (name, keys, frames, options); the
# options are the panel's and the capture tool's.
CLIPS = [
    ("a GIF of every second frame of the ribbon", "", 800,
     {"from": 101, "to": 800, "format": "gif", "every": 2, "scale": 1, "aspect": False}),
    ("a GIF of every frame across the melt's start, scaled 2x at 4:3", "300:esc,620:esc", 700,
     {"from": 250, "to": 420, "format": "gif", "every": 1, "scale": 2, "aspect": True}),
    # "to": None is the session's last frame, where the program ended itself.
    ("a GIF of every third frame to the program's own end", "200:esc,380:esc", 600,
     {"from": 150, "to": None, "format": "gif", "every": 3, "scale": 1, "aspect": False}),
    ("a WebP across the melt's start", "300:esc", 400,
     {"from": 280, "to": 330, "format": "webp", "every": 1, "scale": 1, "aspect": False}),
]

BAD_RANGES = [
    ({"from": 300, "to": 200}, "starts at frame 300, after its end at frame 200"),
    ({"from": 1, "to": 401}, "ends at frame 401, after the session's last frame 400"),
    ({"from": "0", "to": 10}, '"0" is not a frame number'),
    ({"from": "x1", "to": 10}, '"x1" is not a frame number'),
    ({"from": 1, "to": "2.5"}, '"2.5" is not a frame number'),
]


def native_clip(native, keys, frames, o):
    """The capture tool's clip of the session for the panel's options."""
    args = ["--from", str(o["from"]), "--every", str(o["every"]), "--scale", str(o["scale"])]
    if o["aspect"]:
        args.append("--aspect")
    return native.output(keys, frames, *args, "--" + o["format"], "@OUT")


def native_png(native, keys, frames):
    return native.output(keys, frames, "--png", "@OUT")


def wait_clip_module(page):
    wait_for(lambda: page.js("window.ribbonmelt.clip && window.ribbonmelt.clip.features"), LOAD_S,
             "the clip module's features")


def replay_page(driver, url, keys, frames):
    query = {"frames": frames}
    if keys:
        query["keys"] = keys
    page = Page(driver, url + "?" + urllib.parse.urlencode(query))
    page.wait_state("ended", CLIP_S)
    wait_clip_module(page)
    return page


def press(page, button_id):
    """Clicks a button of the controls. It is focused first: the page's note
    on where the keys go grows when a control takes the focus, which moves
    the controls below it between the press and the release of a click."""
    page.js("document.getElementById(arguments[0]).focus()", button_id)
    page.d.find_element("id", button_id).click()


def make_clip(page, options):
    """Sets the panel's fields, presses Make clip and waits for the end."""
    page.js("window.ribbonmelt.clip.open()")
    page.js("window.ribbonmelt.clip.set(arguments[0])", options)
    before = page.js("window.ribbonmelt.clip.last && window.ribbonmelt.clip.last.name")
    press(page, "clip-make")
    wait_for(lambda: not page.js("window.ribbonmelt.clip.busy"), CLIP_S, "the clip")
    return before


def last_file(page):
    last = page.js("window.ribbonmelt.clip.last && "
                   "{name: window.ribbonmelt.clip.last.name, data: window.ribbonmelt.clip.last.base64()}")
    expect(last, "no file was made: %r" % page.js("window.ribbonmelt.clip.message()"))
    return last["name"], base64.b64decode(last["data"])


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def expect_same(got, want, what):
    expect(got == want, "%s: %d bytes, the capture tool's %d, first difference at byte %d"
           % (what, len(got), len(want), first_difference(got, want)))


def main():
    run = Run(__doc__, "capture")
    native = Capture(os.path.abspath(run.opt.capture), run.scratch)
    with run:
        driver, url, downloads, check = run.driver, run.url, run.downloads, run.check

        for name, keys, frames, options in CLIPS:
            def clip(keys=keys, frames=frames, options=options):
                page = replay_page(driver, url, keys, frames)
                if options["to"] is None:
                    options = dict(options, to=page.frames())
                    expect(options["to"] < frames, "the program did not end before frame %d" % frames)
                make_clip(page, options)
                got_name, got = last_file(page)
                expect(got_name == "ribbonmelt-%d-%d.%s" % (options["from"], options["to"], options["format"]),
                       "the file is called %s" % got_name)
                expect_same(got, native_clip(native, keys, options["to"], options), got_name)
                page.expect_no_problems()
            check("clip: " + name + " has the capture tool's bytes", clip)

        def live_clip():
            # A live session: the keys typed are the script, the default
            # range the last 10 s up to the frame shown.
            page = Page(driver, url)
            page.wait_frames(60)
            page.keys(Keys.ESCAPE)
            page.wait_frames(900)
            page.js("window.ribbonmelt.clip.open()")
            start = int(page.js("document.getElementById('clip-start').value"))
            end = int(page.js("document.getElementById('clip-end').value"))
            expect(end - start + 1 == 701, "the default range is %d..%d, not the last 10 s" % (start, end))
            script = page.session()
            expect(re.fullmatch(r"\d+:esc", script), "the session is %r" % script)
            make_clip(page, {"every": 2})
            _, got = last_file(page)
            want = native_clip(native, script, end,
                               {"from": start, "every": 2, "scale": 1, "aspect": False, "format": "gif"})
            expect_same(got, want, "the live session's last 10 s")
        check("clip: the last 10 s of a live session have the capture tool's bytes", live_clip)

        def player():
            # A page opened at a frame of a session: the default range is the
            # last 10 s up to it, shown on the timeline; after a seek the
            # picture is that frame's.
            keys = "300:esc,1500:esc"
            page = Page(driver, url + "?" + urllib.parse.urlencode({"keys": keys, "at": 1200}))
            wait_for(lambda: page.js("window.ribbonmelt.timeline && window.ribbonmelt.timeline.frame()") == 1200,
                     CLIP_S, "the player at frame 1200: %r" % page.js("window.ribbonmelt.error"))
            wait_clip_module(page)
            press(page, "clip-open")
            marks = page.js("window.ribbonmelt.timeline.marks()")
            expect(marks == {"start": 500, "end": 1200}, "the timeline's marks are %r" % marks)
            make_clip(page, {"every": 2, "format": "gif"})
            name, got = last_file(page)
            expect(name == "ribbonmelt-500-1200.gif", "the file is called %s" % name)
            want = native_clip(native, keys, 1200,
                               {"from": 500, "every": 2, "scale": 1, "aspect": False, "format": "gif"})
            expect_same(got, want, "the last 10 s up to the frame linked")
            press(page, "clip-close")
            expect(page.js("window.ribbonmelt.timeline.marks()") == {"start": None, "end": None},
                   "the marks stay on the timeline with the panel closed")
            message = page.seek(777)
            expect(message is None, "the seek said %r" % message)
            press(page, "save-picture")
            wait_for(lambda: page.js("window.ribbonmelt.clip.last && window.ribbonmelt.clip.last.name")
                     == "ribbonmelt-frame-777.png", 30, "the picture")
            _, got = last_file(page)
            expect_same(got, native_png(native, keys, 777), "the picture after a seek to frame 777")
            page.expect_no_problems()
        check("player: a clip up to the frame linked, and the picture after a seek", player)

        def picture():
            for keys, frames in (("", 1), ("", 777), ("500:esc", 900)):
                page = replay_page(driver, url, keys, frames)
                name = "ribbonmelt-frame-%d.png" % frames
                path = os.path.join(downloads, name)
                if os.path.exists(path):
                    os.remove(path)
                press(page, "save-picture")
                wait_for(lambda: page.js("window.ribbonmelt.clip.last && window.ribbonmelt.clip.last.name")
                         == name, 30, "the picture")
                _, got = last_file(page)
                expect_same(got, native_png(native, keys, frames), "%s (keys %r)" % (name, keys))
                wait_for(lambda: os.path.exists(path), 30, "the download of " + name)
                with open(path, "rb") as f:
                    expect(f.read() == got, "the downloaded %s differs from the picture made" % name)
        check("picture: Save picture downloads the bytes --png writes", picture)

        def cancel():
            page = replay_page(driver, url, "", 400)
            # A clip far longer than the session shown, so that it is still
            # running when cancelled.
            page.js("window.ribbonmelt.clip.open()")
            page.js("window.ribbonmelt.clip.set({from: 1, to: 400, every: 1, scale: 8, format: 'webp'})")
            press(page, "clip-make")
            wait_for(lambda: page.js("window.ribbonmelt.clip.progress") > 0, 60, "progress")
            expect(page.visible("#clip-cancel") and page.visible("#clip-progress"),
                   "no visible cancel button and progress bar while the clip runs")
            press(page, "clip-cancel")
            wait_for(lambda: not page.js("window.ribbonmelt.clip.busy"), 5, "the cancel")
            expect("Cancelled" in page.js("window.ribbonmelt.clip.message()"),
                   "the message is %r" % page.js("window.ribbonmelt.clip.message()"))
            expect(page.js("window.ribbonmelt.clip.last") is None, "a file was made")
            expect(not page.visible("#clip-cancel"), "the cancel button stays")
            # The panel works again afterwards.
            options = {"from": 10, "to": 60, "every": 2, "scale": 1, "format": "gif", "aspect": False}
            make_clip(page, options)
            _, got = last_file(page)
            expect_same(got, native_clip(native, "", 60, options), "a clip after a cancel")
        check("clip: Cancel ends the clip, and the next one is made", cancel)

        def bad_ranges():
            page = replay_page(driver, url, "", 400)
            for fields, shown in BAD_RANGES:
                page.js("window.ribbonmelt.clip.open()")
                page.js("window.ribbonmelt.clip.set(arguments[0])", fields)
                press(page, "clip-make")
                text = page.js("window.ribbonmelt.clip.message()")
                expect(shown in text, "%r: the message is %r" % (fields, text))
                expect(page.visible("#clip-message"), "%r: the message is not visible" % fields)
                expect(not page.js("window.ribbonmelt.clip.busy"), "%r: a clip started" % fields)
            expect(page.js("window.ribbonmelt.clip.last") is None, "a file was made")
        check("clip: a bad range is refused with a message", bad_ranges)
    return run.report()


if __name__ == "__main__":
    sys.exit(main())
