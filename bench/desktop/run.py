#!/usr/bin/env python3
"""The desktop program's own cost, measured beside a bare present loop.

Runs the paced program (ribbonmelt) and bare_present, which presents a fixed
picture through the same window, scaling and pacing, each for the same time
in a window of the same size (or full screen) under a private Xvfb, and
reports for each the CPU use of the process (user + system time from
/proc/PID/stat), the share of its main thread's own time outside presenting
(the stable figure), the frame rate reached and how evenly the frames came
(from the frame log both write when RIBBONMELT_FRAME_LOG is set). With more
than one round the two alternate, and the CPU difference is given round by
round, as paired differences with their spread.

    bench/desktop/run.py [--build build] [--seconds 10] [--size 960x720]
                         [--screen 1280x1024] [--fullscreen]
                         [--renderer NAME] [--rounds 1] [--melt]

Needs Xvfb and xdotool (Debian: xvfb, xdotool). Not a test: it reports.
"""
import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PERIOD_MS = 1000 / 70.086


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15; fields[0] here is field 3.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def start_xvfb(screen):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen + "x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    # The number may come in pieces; Xvfb ends if it cannot write the rest,
    # so the pipe stays open as long as Xvfb runs.
    data = b""
    deadline = time.monotonic() + 10
    while b"\n" not in data and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 0.1)
        if ready:
            chunk = os.read(read_end, 32)
            if not chunk:
                break
            data += chunk
    number = data.decode().strip() if b"\n" in data else ""
    if not number:
        xvfb.kill()
        sys.exit("run.py: Xvfb did not start")
    xvfb.display_pipe = read_end
    return xvfb, ":" + number


def window_of(display, pid, timeout=10):
    env = dict(os.environ, DISPLAY=display)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                             env=env, capture_output=True, text=True).stdout.split()
        if out:
            return out[0]
        time.sleep(0.05)
    return None


def measure(name, command, display, size, seconds, renderer, scratch, melt, fullscreen):
    log = os.path.join(scratch, name + ".frames")
    # Settings of its own in the scratch folder: none remembered from the
    # user's runs, none left for them.
    env = dict(os.environ, DISPLAY=display, RIBBONMELT_FRAME_LOG=log,
               XDG_CONFIG_HOME=os.path.join(scratch, "config"))
    if renderer:
        env["SDL_RENDER_DRIVER"] = renderer
    proc = subprocess.Popen([command] + (["--fullscreen"] if fullscreen else []), cwd=scratch,
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    window = window_of(display, proc.pid)
    if window is None:
        proc.kill()
        sys.exit(f"run.py: {name} opened no window: {proc.stderr.read().decode().strip()}")
    w, h = size
    xenv = dict(os.environ, DISPLAY=display)
    if not fullscreen:
        subprocess.run(["xdotool", "windowsize", window, str(w), str(h)], env=xenv, check=True)
    if melt and name == "ribbonmelt":
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Escape"],
                       env=xenv, check=True)
    time.sleep(1.0)  # settle: first frames, resize, caches
    t0, c0 = time.monotonic_ns(), cpu_seconds(proc.pid)
    time.sleep(seconds)
    t1, c1 = time.monotonic_ns(), cpu_seconds(proc.pid)
    proc.send_signal(signal.SIGTERM)
    code = proc.wait(timeout=10)
    if code != 0:
        sys.exit(f"run.py: {name} ended with {code}")
    frames = []
    with open(log) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and t0 <= int(parts[0]) <= t1:
                frames.append(tuple(int(p) for p in parts))
    wall = (t1 - t0) / 1e9
    return {"cpu": (c1 - c0) / wall, "frames": frames, "wall": wall}


def frame_stats(runs):
    intervals, lateness, own, span = [], [], 0, 0
    for r in runs:
        f = r["frames"]
        intervals += [(b[0] - a[0]) / 1e6 for a, b in zip(f, f[1:])]
        lateness += [(p - d) / 1e6 for p, d, _ in f]
        if len(f) > 1:
            own += f[-1][2] - f[0][2]
            span += f[-1][0] - f[0][0]
    if len(intervals) < 2:
        return None
    q = sorted(intervals)
    return {
        "count": sum(len(r["frames"]) for r in runs),
        "mean": statistics.fmean(intervals),
        "stdev": statistics.stdev(intervals),
        "min": q[0], "max": q[-1],
        "p01": q[len(q) // 100], "p99": q[len(q) * 99 // 100],
        "within_1ms": sum(1 for x in intervals if abs(x - PERIOD_MS) <= 1.0) / len(intervals),
        "late_max": max(lateness),
        "own": own / span,
        "rate": sum(len(r["frames"]) - 1 for r in runs if r["frames"]) / (span / 1e9),
    }


def spread(values):
    if len(values) < 2:
        return f"{100 * values[0]:+.2f} %"
    return (f"{100 * statistics.fmean(values):+.2f} % (sd {100 * statistics.stdev(values):.2f}, "
            f"min {100 * min(values):+.2f}, max {100 * max(values):+.2f}, {len(values)} rounds)")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--size", default="960x720", help="window size")
    parser.add_argument("--screen", default="1280x1024", help="Xvfb screen size")
    parser.add_argument("--fullscreen", action="store_true",
                        help="both programs in full screen instead of a window of --size")
    parser.add_argument("--renderer", default="", help="SDL_RENDER_DRIVER for both")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--melt", action="store_true",
                        help="measure the program in the melt phase (Esc first)")
    args = parser.parse_args()
    size = tuple(int(v) for v in args.size.split("x"))
    programs = {
        "ribbonmelt": os.path.join(args.build, "ribbonmelt"),
        "bare_present": os.path.join(args.build, "bench", "desktop", "bare_present"),
    }
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            sys.exit(f"run.py: {tool} is not installed (apt-get install xvfb xdotool)")
    for path in programs.values():
        if not os.access(path, os.X_OK):
            sys.exit(f"run.py: {path} is not built (cmake --build {args.build})")

    xvfb, display = start_xvfb(args.screen)
    results = {name: [] for name in programs}
    try:
        with tempfile.TemporaryDirectory(prefix="ribbonmelt-bench-") as scratch:
            for round_ in range(args.rounds):
                # Alternating order, so that a drift of the machine's load
                # falls on both alike.
                order = list(programs.items())
                if round_ % 2:
                    order.reverse()
                for name, path in order:
                    results[name].append(
                        measure(name, path, display, size, args.seconds, args.renderer, scratch,
                                args.melt, args.fullscreen))
    finally:
        xvfb.terminate()
        xvfb.wait()

    where = (f"full screen {args.screen}" if args.fullscreen
             else f"window {size[0]}x{size[1]} on {args.screen}")
    print(f"{'melt' if args.melt else 'ribbon'} phase, {where} under Xvfb, renderer "
          f"{args.renderer or 'automatic'}, {args.seconds:g} s each, {args.rounds} round(s)")
    for name, runs in results.items():
        cpu = [r["cpu"] for r in runs]
        s = frame_stats(runs)
        print(f"{name:>13}: CPU {100 * statistics.fmean(cpu):6.2f} % of one core", end="")
        if len(cpu) > 1:
            print(f" (sd {100 * statistics.stdev(cpu):.2f})", end="")
        if s:
            print(f"; main thread outside presenting {100 * s['own']:.2f} %"
                  f"; {s['rate']:.3f} frames/s; {s['count']} frames, interval mean "
                  f"{s['mean']:.3f} ms, sd {s['stdev']:.3f} ms, min {s['min']:.3f}, "
                  f"p1 {s['p01']:.3f}, p99 {s['p99']:.3f}, max {s['max']:.3f} ms; "
                  f"{100 * s['within_1ms']:.1f} % within 1 ms of {PERIOD_MS:.3f} ms; "
                  f"latest present {s['late_max']:.3f} ms after its deadline")
        else:
            print("; no frames logged")
    paired = [a["cpu"] - b["cpu"] for a, b in zip(results["ribbonmelt"], results["bare_present"])]
    print(f"   difference, ribbonmelt - bare_present, round by round: {spread(paired)} of one core")
    own = []
    for a, b in zip(results["ribbonmelt"], results["bare_present"]):
        sa, sb = frame_stats([a]), frame_stats([b])
        if sa and sb:
            own.append(sa["own"] - sb["own"])
    if own:
        print(f"   difference of the main thread outside presenting: {spread(own)} of one core")


if __name__ == "__main__":
    main()
