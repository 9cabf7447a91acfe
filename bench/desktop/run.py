#!/usr/bin/env python3
"""The desktop program's own cost, measured beside a bare present loop.

Runs the paced program (ribbonmelt) and bare_present, which presents a fixed
picture through the same texture, scaling and pacing, each for the same time
in a window of the same size under a private Xvfb, and reports the CPU use of
each process (user + system time from /proc/PID/stat), the difference, and
how evenly the frames came (from the frame log both write when
RIBBONMELT_FRAME_LOG is set).

    bench/desktop/run.py [--build build] [--seconds 10] [--size 960x720]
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


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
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


def measure(name, command, display, size, seconds, renderer, scratch, melt):
    log = os.path.join(scratch, name + ".frames")
    env = dict(os.environ, DISPLAY=display, RIBBONMELT_FRAME_LOG=log)
    if renderer:
        env["SDL_RENDER_DRIVER"] = renderer
    proc = subprocess.Popen([command], cwd=scratch, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    window = window_of(display, proc.pid)
    if window is None:
        proc.kill()
        sys.exit(f"run.py: {name} opened no window: {proc.stderr.read().decode().strip()}")
    w, h = size
    xenv = dict(os.environ, DISPLAY=display)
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
    }


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--size", default="960x720")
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

    xvfb, display = start_xvfb()
    results = {name: [] for name in programs}
    try:
        with tempfile.TemporaryDirectory(prefix="ribbonmelt-bench-") as scratch:
            for _ in range(args.rounds):
                for name, path in programs.items():
                    results[name].append(
                        measure(name, path, display, size, args.seconds, args.renderer, scratch,
                                args.melt))
    finally:
        xvfb.terminate()
        xvfb.wait()

    print(f"{'melt' if args.melt else 'ribbon'} phase, "
          f"window {size[0]}x{size[1]} under Xvfb, renderer "
          f"{args.renderer or 'SDL default'}, {args.seconds:g} s each, {args.rounds} round(s)")
    cpu = {}
    for name, runs in results.items():
        cpu[name] = statistics.fmean(r["cpu"] for r in runs)
        s = frame_stats(runs)
        print(f"{name:>13}: CPU {100 * cpu[name]:6.2f} % of one core", end="")
        if s:
            print(f" (main thread outside presenting: {100 * s['own']:.2f} %)"
                  f"; {s['count']} frames, interval mean {s['mean']:.3f} ms, "
                  f"sd {s['stdev']:.3f} ms, min {s['min']:.3f}, p1 {s['p01']:.3f}, "
                  f"p99 {s['p99']:.3f}, max {s['max']:.3f} ms; "
                  f"{100 * s['within_1ms']:.1f} % within 1 ms of {PERIOD_MS:.3f} ms; "
                  f"latest present {s['late_max']:.3f} ms after its deadline")
        else:
            print("; no frames logged")
    diff = cpu["ribbonmelt"] - cpu["bare_present"]
    print(f"   difference: {100 * diff:+6.2f} % of one core (the program's own share)")


if __name__ == "__main__":
    main()
