#!/usr/bin/env python3
"""Size and time of the capture tool's GIFs against gifsicle -O3 of the same frames.

Records each stretch below with build/ribbonmelt-capture --gif, optimises the
result with `gifsicle -O3` (the smallest that tool makes, losslessly) and
prints both sizes and times side by side. With --write, the gifsicle sizes go
to gifsicle_sizes.txt beside this script, which the recording tests hold the
tool's GIFs to.

    bench/recording/gif_size.py [--capture build/ribbonmelt-capture] [--only NAME] [--write]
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
# is the first 300 melt passes, short enough for a test.
STRETCHES = {
    "ribbon-minute": ["--frames", "4205"],
    "melt-minute": ["--keys", "4205:esc,8410:esc", "--from", "4206"],
    "melt-start": ["--keys", "4205:esc,4505:esc", "--from", "4206"],
}


def timed(command, cwd):
    start = time.monotonic()
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--capture", default=os.path.join(ROOT, "build", "ribbonmelt-capture"))
    parser.add_argument("--only", choices=sorted(STRETCHES), action="append")
    parser.add_argument("--write", action="store_true", help="record the gifsicle sizes")
    args = parser.parse_args()
    if not shutil.which("gifsicle"):
        sys.exit("gif_size.py: needs gifsicle (apt-get install gifsicle)")
    capture = os.path.abspath(args.capture)
    names = args.only or list(STRETCHES)
    figures = {}
    print(f"{'stretch':14} {'tool bytes':>12} {'time s':>7} {'gifsicle -O3':>13} {'time s':>7} {'tool/gifsicle':>14}")
    with tempfile.TemporaryDirectory(prefix="ribbonmelt-gif-bench-") as work:
        for name in names:
            gif = os.path.join(work, name + ".gif")
            optimised = os.path.join(work, name + ".O3.gif")
            tool_time = timed([capture] + STRETCHES[name] + ["--gif", gif], work)
            tool_size = os.path.getsize(gif)
            gifsicle_time = timed(["gifsicle", "-O3", gif, "-o", optimised], work)
            gifsicle_size = os.path.getsize(optimised)
            figures[name] = gifsicle_size
            print(f"{name:14} {tool_size:12,} {tool_time:7.2f} {gifsicle_size:13,} {gifsicle_time:7.2f}"
                  f" {tool_size / gifsicle_size:14.4f}")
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
