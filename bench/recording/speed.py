#!/usr/bin/env python3
"""How fast the capture tool records, side by side with other encoders on the same frames.

For each format, records a stretch (by default the melt minute, 4205 passes)
with the capture tool on one processor (--jobs 1) and on all of them (the
default), checks both give the same bytes, and times the encoder usually used
for that format on the same frames:

    --gif   against gifsicle -O3 of the tool's GIF (gifsicle codes from a GIF);
    --webp  against img2webp -lossless of the frames as PNGs;
    .avi    against ffmpeg's ZMBV encoder fed the same 8-bit frames.

Prints for each run the wall time, the real-time factor (the stretch plays
for 60 s), the processor time (user + system) and how many processors that
kept busy on average, the largest memory held (from /usr/bin/time, which
must be installed), the bytes, and the load average (1 minute) before and
after it. Beside the all-processor run: its speed-up over --jobs 1 and the
serial fraction those two times imply (Karp and Flatt's measure, an upper
bound on a loaded machine, where the tool does not get every processor).
Each figure is the best of --rounds, the tools taking turns, on whatever
load the machine has: compare the ratios of one run.

    bench/recording/speed.py [--capture build/ribbonmelt-capture] [--rounds 1]
                             [--only gif|webp|avi] [--stretch melt|ribbon]
                             [--baseline OTHER-CAPTURE] [--threads]

With --baseline (the tool built from an earlier commit) its time, memory and
bytes are shown too. With --threads, one more run of the tool on all
processors is sampled by perf (when installed): the main thread, which runs
the demo, hands the frames out and writes the file, is one thread, so
an idle machine would take at least the larger of its processor time and
the whole processor time shared by the processors (the main thread's work
overlapping the others' fully), and at most the main thread's time plus
the rest shared by the processors (not overlapping at all).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RATE = 70.086  # frames a second the demo shows

STRETCHES = {
    "melt": ["--keys", "4205:esc,8410:esc", "--from", "4206"],
    "ribbon": ["--frames", "4205"],
}
FRAMES = 4205


def timed(command, cwd, env=None):
    """Wall seconds, processor seconds (user + system), peak resident
    kilobytes, and the load average (1 minute) before and after the run."""
    load_before = os.getloadavg()[0]
    start = time.monotonic()
    out = subprocess.run(["/usr/bin/time", "-f", "peak %M cpu %U %S"] + command, cwd=cwd, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    load_after = os.getloadavg()[0]
    if out.returncode != 0:
        sys.exit(f"speed.py: {' '.join(command)} failed:\n{out.stderr}")
    peak, user, system = re.findall(r"peak (\d+) cpu ([\d.]+) ([\d.]+)", out.stderr)[-1]
    return Run(seconds, float(user) + float(system), int(peak), load_before, load_after)


class Run:
    def __init__(self, seconds, cpu, peak, load_before, load_after):
        self.seconds, self.cpu, self.peak = seconds, cpu, peak
        self.load_before, self.load_after = load_before, load_after


def line(what, run, size, note=""):
    print(f"  {what:30} {run.seconds:7.2f} s {FRAMES / RATE / run.seconds:7.1f}x"
          f" {run.cpu:7.2f} s {run.cpu / run.seconds:5.1f} {run.peak / 1024:6.0f} MB"
          f" {size:14,} B {run.load_before:5.1f}-{run.load_after:<5.1f} {note}")


def serial_fraction(one, all_, processors):
    """The share of the work that did not run in parallel, as far as the two
    times tell (Karp and Flatt's measure): 0 when all processors sped it up
    fully, 1 when they did not at all. On a loaded machine the tool does not
    get every processor, so this is an upper bound."""
    speedup = one.seconds / all_.seconds
    if processors < 2:
        return 1.0
    return (1 / speedup - 1 / processors) / (1 - 1 / processors)


def thread_times(command, cwd):
    """Processor seconds of the main thread (which runs the demo, hands the
    frames out and writes the file) and of all the threads, sampled by perf
    at 1000 Hz; None without perf."""
    if not shutil.which("perf"):
        return None
    data = os.path.join(cwd, "threads.perf")
    out = subprocess.run(["perf", "record", "-q", "-F", "1000", "-e", "cpu-clock", "-o", data,
                          "--"] + command, cwd=cwd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    if out.returncode != 0:
        return None
    script = subprocess.run(["perf", "script", "-i", data, "-F", "pid,tid"], cwd=cwd,
                            capture_output=True, text=True)
    os.remove(data)
    main_samples = every = 0
    for row in script.stdout.split("\n"):
        ids = row.replace("/", " ").split()
        if len(ids) == 2:
            every += 1
            main_samples += ids[0] == ids[1]
    return main_samples / 1000, every / 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--capture", default=os.path.join(ROOT, "build", "ribbonmelt-capture"))
    parser.add_argument("--baseline", help="an earlier capture tool to compare with")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--only", choices=["gif", "webp", "avi"], action="append")
    parser.add_argument("--stretch", choices=sorted(STRETCHES), default="melt")
    parser.add_argument("--threads", action="store_true",
                        help="also sample the threads with perf: the main thread's share")
    args = parser.parse_args()
    for program in ["/usr/bin/time", "gifsicle", "img2webp", "ffmpeg"]:
        if not shutil.which(program):
            sys.exit(f"speed.py: needs {program} (apt-get install time gifsicle webp ffmpeg)")
    capture = os.path.abspath(args.capture)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    stretch = STRETCHES[args.stretch]
    processors = len(os.sched_getaffinity(0))
    load = os.getloadavg()[0]
    print(f"{args.stretch} minute ({FRAMES} frames, {FRAMES / RATE:.0f} s at {RATE} Hz) on "
          f"{processors} processors, load {load:.1f}; best of {args.rounds}")
    print(f"  {'':30} {'wall':>9} {'real':>8} {'cpu':>9} {'cores':>5} {'memory':>9}"
          f" {'bytes':>16} {'load':>11}")
    formats = args.only or ["gif", "webp", "avi"]
    with tempfile.TemporaryDirectory(prefix="ribbonmelt-speed-") as work:
        # The frames as PNGs (for img2webp) and as raw 8-bit pictures with
        # their palette (for ffmpeg), made once.
        frames = os.path.join(work, "frames")
        os.mkdir(frames)
        if "webp" in formats or "avi" in formats:
            subprocess.run([capture] + stretch + ["--png-frames", os.path.join(frames, "f%05d.png")],
                           cwd=work, check=True, stderr=subprocess.DEVNULL)
        pngs = sorted(os.listdir(frames))
        for kind in formats:
            out = {"gif": "out.gif", "webp": "out.webp", "avi": "out.avi"}[kind]
            option = {"gif": "--gif", "webp": "--webp", "avi": "--video"}[kind]
            best = {}
            sizes = {}
            for _ in range(args.rounds):
                for name, command in [("one", [capture, "--jobs", "1"]), ("all", [capture])] + \
                        ([("baseline", [baseline])] if baseline else []):
                    target = os.path.join(work, f"{name}-{out}")
                    run = timed(command + stretch + [option, target], work)
                    if name not in best or run.seconds < best[name].seconds:
                        best[name] = run
                    sizes[name] = os.path.getsize(target)
                    if name == "baseline":
                        os.remove(target)
                # The other encoder, on the same frames.
                other_out = os.path.join(work, "other-" + out)
                if kind == "gif":
                    other = ["gifsicle", "-O3", os.path.join(work, "one-" + out), "-o", other_out]
                elif kind == "webp":
                    other = ["img2webp", "-lossless", "-d", "14", "-o", other_out] + \
                        [os.path.join(frames, p) for p in pngs]
                else:
                    other = ["ffmpeg", "-v", "error", "-y", "-framerate", "70086/1000", "-i",
                             os.path.join(frames, "f%05d.png"), "-c:v", "zmbv", other_out]
                    if args.stretch == "melt":
                        other[6:6] = ["-start_number", "4206"]
                run = timed(other, work)
                if "other" not in best or run.seconds < best["other"].seconds:
                    best["other"] = run
                sizes["other"] = os.path.getsize(other_out)
                os.remove(other_out)
            same = open(os.path.join(work, "one-" + out), "rb").read() == \
                open(os.path.join(work, "all-" + out), "rb").read()
            print(f"{kind}:")
            line("ribbonmelt-capture --jobs 1", best["one"], sizes["one"])
            line(f"ribbonmelt-capture ({processors} jobs)", best["all"], sizes["all"],
                 f"{best['one'].seconds / best['all'].seconds:.1f}x --jobs 1 (serial "
                 f"{serial_fraction(best['one'], best['all'], processors):.2f}), "
                 + ("same bytes" if same else "BYTES DIFFER"))
            other_name = {"gif": "gifsicle -O3", "webp": "img2webp -lossless",
                          "avi": "ffmpeg -c:v zmbv"}[kind]
            line(other_name, best["other"], sizes["other"],
                 f"tool {best['other'].seconds / best['all'].seconds:.1f}x faster")
            if baseline:
                line("baseline", best["baseline"], sizes["baseline"],
                     f"tool {best['baseline'].seconds / best['all'].seconds:.1f}x faster")
            if args.threads:
                target = os.path.join(work, "threads-" + out)
                times = thread_times([capture] + stretch + [option, target], work)
                if os.path.exists(target):
                    os.remove(target)
                if times:
                    main_thread, total = times
                    fastest = max(main_thread, total / processors)
                    slowest = main_thread + (total - main_thread) / processors
                    print(f"  main thread {main_thread:.2f} s of {total:.2f} s processor time "
                          f"({main_thread / total:.1%}): on {processors} idle processors "
                          f"{fastest:.2f}-{slowest:.2f} s "
                          f"({FRAMES / RATE / slowest:.0f}-{FRAMES / RATE / fastest:.0f}x real time)")
            for name in ("one", "all"):
                os.remove(os.path.join(work, f"{name}-{out}"))
            if not same:
                sys.exit(1)


if __name__ == "__main__":
    main()
