#!/usr/bin/env python3
"""Size and time of the capture tool's GIFs against gifsicle -O3 of the same frames.

Records each stretch below with build/ribbonmelt-capture --gif, optimises the
result with `gifsicle -O3` (the smallest that tool makes, losslessly) and
prints both sizes and times side by side. With --write, the gifsicle sizes go
to gifsicle_sizes.txt beside this script, which the recording tests hold the
tool's GIFs to. With --baseline OTHER-CAPTURE (a build of an earlier
version), that tool records the same stretches too, and the times are compared
(each the best of --rounds, the two tools taking turns).

    bench/recording/gif_size.py [--capture build/ribbonmelt-capture] [--baseline PATH]
                                [--rounds N] [--only NAME] [--write]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# name: capture arguments. The minutes are those of the README; melt-start
# is the first 300 melt passes, short enough for a test, and enlarged the
# first 60 frames at the largest size, 2560 x 1920.
STRETCHES = {
    "ribbon-minute": ["--frames", "4205"],
    "melt-minute": ["--keys", "4205:esc,8410:esc", "--from", "4206"],
    "melt-start": ["--keys", "4205:esc,4505:esc", "--from", "4206"],
    "enlarged": ["--keys", "40:esc,60:esc", "--scale", "8", "--aspect"],
}


def timed(command, cwd):
    start = time.monotonic()
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--capture", default=os.path.join(ROOT, "build", "ribbonmelt-capture"))
    parser.add_argument("--baseline", help="an earlier capture tool to compare times with")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--only", choices=sorted(STRETCHES), action="append")
    parser.add_argument("--write", action="store_true", help="record the gifsicle sizes")
    args = parser.parse_args()
    if not shutil.which("gifsicle"):
        sys.exit("gif_size.py: needs gifsicle (apt-get install gifsicle)")
    capture = os.path.abspath(args.capture)
    names = args.only or list(STRETCHES)
    figures = {}
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    print(f"{'stretch':14} {'tool bytes':>12} {'time s':>7} {'gifsicle -O3':>13} {'time s':>7}"
          f" {'tool/gifsicle':>14}" + (f" {'baseline bytes':>15} {'time s':>7} {'time ratio':>10}" if baseline else ""))
    with tempfile.TemporaryDirectory(prefix="ribbonmelt-gif-bench-") as work:
        for name in names:
            gif = os.path.join(work, name + ".gif")
            optimised = os.path.join(work, name + ".O3.gif")
            tool_time = base_time = float("inf")
            base_size = 0
            for _ in range(args.rounds):
                if baseline:
                    base_gif = os.path.join(work, name + ".baseline.gif")
                    base_time = min(base_time, timed([baseline] + STRETCHES[name] + ["--gif", base_gif], work))
                    base_size = os.path.getsize(base_gif)
                    os.remove(base_gif)
                tool_time = min(tool_time, timed([capture] + STRETCHES[name] + ["--gif", gif], work))
            tool_size = os.path.getsize(gif)
            gifsicle_time = timed(["gifsicle", "-O3", gif, "-o", optimised], work)
            gifsicle_size = os.path.getsize(optimised)
            figures[name] = gifsicle_size
            print(f"{name:14} {tool_size:12,} {tool_time:7.2f} {gifsicle_size:13,} {gifsicle_time:7.2f}"
                  f" {tool_size / gifsicle_size:14.4f}" +
                  (f" {base_size:15,} {base_time:7.2f} {tool_time / base_time:10.2f}" if baseline else ""))
            os.remove(gif)
            os.remove(optimised)
    if args.write:
        path = os.path.join(HERE, "gifsicle_sizes.txt")
        old = {}
        if os.path.exists(path):
            for line in open(path):
                if line.strip() and not line.startswith("#"):
                    key, value = line.split()
                    old[key] = int(value)
        old.update(figures)
        with open(path, "w") as out:
            out.write("# Bytes of gifsicle -O3 of the capture tool's GIF of each stretch in gif_size.py\n")
            for key in STRETCHES:
                if key in old:
                    out.write(f"{key} {old[key]}\n")
        print("wrote", path)


if __name__ == "__main__":
    main()
