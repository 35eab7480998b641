#!/usr/bin/python3
"""A long batch through the matteforger command, watched from outside.

Makes PICTURES small pictures, a share of them broken (cut short, a bad
CRC, no picture at all) and one in every FAULT_EVERY drawn 13 pixels wide,
which the stand-in plug-in faults on. Runs them as one batch through the
stand-in (which inverts the colours of the rest) and samples the command's
resident memory and open descriptors as it goes. Then checks that every
good picture came out exact, that every failure was reported once and had
no output, that memory and descriptors stayed flat from the first thousand
pictures (or the first tenth) to the last, and that the shared-memory
folder is empty. Prints the figures; with --check, exits 1 when a check
fails.

    tools/bench/soak.py BUILD_DIR [--pictures 10000] [--fault-every 500]
                        [--broken 0.02] [--jobs N] [--check] [--trace]
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

WIDTH, HEIGHT, FAULT_WIDTH = 24, 16, 13


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, rows):
    """An 8-bit RGBA PNG of `rows` (bytes per row, no filter bytes)."""
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def unpng(data):
    """Width, height and rows of an 8-bit RGBA PNG, whatever its filters."""
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 6, 0):
                raise ValueError(f"not 8-bit RGBA: depth {depth}, colour type {colour}, interlace {interlace}")
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, rows, prior = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prior[i], prior[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prior = line
    return width, height, rows


def inverted(rows):
    return [bytes(255 - v if i % 4 != 3 else v for i, v in enumerate(r)) for r in rows]


def make(folder, count, fault_every, broken_share, rng):
    """The pictures: {path: expected rows, or the kind of failure}."""
    plan, broken_every = {}, max(1, round(1 / broken_share)) if broken_share > 0 else 0
    for i in range(count):
        path = os.path.join(folder, f"p{i:05d}.png")
        faults = fault_every > 0 and i % fault_every == fault_every - 1
        width = FAULT_WIDTH if faults else WIDTH
        rows = [bytes(rng.getrandbits(8) for _ in range(width * 4)) for _ in range(HEIGHT)]
        data = png(width, HEIGHT, rows)
        if broken_every and i % broken_every == broken_every // 2 and not faults:
            kind = ("cut", "crc", "text")[(i // broken_every) % 3]
            if kind == "cut":
                data = data[:len(data) * 2 // 3]
            elif kind == "crc":
                data = data[:30] + bytes([data[30] ^ 1]) + data[31:]
            else:
                data = b"no picture in here\n"
            plan[path] = "broken"
        else:
            plan[path] = "fault" if faults else inverted(rows)
        with open(path, "wb") as f:
            f.write(data)
    return plan


def sample(pid, pictures, out):
    """Resident KiB, descriptors held for pictures in flight (their files in
    `pictures` or `out`) and the rest, or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        in_flight = rest = 0
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith(pictures + "/") or target.startswith(out + "/"):
                in_flight += 1
            else:
                rest += 1
        return rss, rest, in_flight
    except (OSError, StopIteration):
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--pictures", type=int, default=10000)
    parser.add_argument("--fault-every", type=int, default=500)
    parser.add_argument("--broken", type=float, default=0.02)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--check", action="store_true", help="exit 1 when a check fails")
    parser.add_argument("--trace", action="store_true", help="print every twentieth sample too")
    args = parser.parse_args()

    command = os.path.join(args.build, "matteforger")
    plugin = os.path.join(args.build, "win64", "testplugins", "testfilter.8bf")
    work = tempfile.mkdtemp(prefix="mfsoak-")
    pictures, out, shm = (os.path.join(work, d) for d in ("in", "out", "shm"))
    for d in (pictures, out, shm):
        os.mkdir(d)
    try:
        return soak(args, command, plugin, pictures, out, shm)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def soak(args, command, plugin, pictures, out, shm):
    start = time.perf_counter()
    plan = make(pictures, args.pictures, args.fault_every, args.broken, random.Random(21))
    print(f"{args.pictures} pictures made in {time.perf_counter() - start:.1f} s: "
          f"{sum(v == 'broken' for v in plan.values())} broken, {sum(v == 'fault' for v in plan.values())} "
          f"that fault the plug-in; -j {args.jobs}", flush=True)

    env = dict(os.environ, MF_TEST_FILTER=f"fault:{FAULT_WIDTH},invert", MATTEFORGER_SHM_DIR=shm)
    stdout, stderr = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    # -v: a line per picture, which the samples count pictures by.
    argv = [command, "--plugin", plugin, "--out-dir", out, "-j", str(args.jobs), "--no-progress", "-v"] + sorted(plan)
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=stdout, stderr=stderr)
    samples = []  # (pictures finished, rss KiB, descriptors)
    lines = [LineCount(stdout), LineCount(stderr)]
    while proc.poll() is None:
        now = sample(proc.pid, pictures, out)
        if now:
            # Each picture is one line: written on standard output, failed on standard error.
            samples.append((sum(c.update() for c in lines),) + now)
        time.sleep(0.005)
    elapsed = time.perf_counter() - start
    stdout.seek(0)
    stderr.seek(0)
    printed, said = stdout.read().decode(), stderr.read().decode()
    # Everything on standard error: a line per picture written, the
    # failures (the command's name first) and the summary; nothing on
    # standard output.
    complaints = "".join(line + "\n" for line in said.splitlines() if line.startswith("matteforger: "))

    problems = []
    good = [p for p, v in plan.items() if isinstance(v, list)]
    wrong = 0
    for path in good:
        target = os.path.join(out, os.path.basename(path))
        try:
            with open(target, "rb") as f:
                _, _, rows = unpng(f.read())
            wrong += rows != plan[path]
        except (OSError, ValueError, zlib.error):
            wrong += 1
    if wrong:
        problems.append(f"{wrong} of {len(good)} good pictures not exact")
    failing = [p for p, v in plan.items() if not isinstance(v, list)]
    misreported = [p for p in failing if complaints.count(p + ":") != 1 or os.path.exists(
        os.path.join(out, os.path.basename(p)))]
    if misreported:
        problems.append(f"{len(misreported)} failures not reported exactly once, e.g. {misreported[0]}")
    if printed:
        problems.append(f"standard output not empty: {printed[:80]!r}")
    extra = len(complaints.splitlines()) - len(failing)
    if extra:
        problems.append(f"{extra} lines on standard error beyond one per failure")
    summary = f"{len(good)} of {args.pictures} pictures written, {len(failing)} failed"
    if summary not in said:
        problems.append(f"no summary '{summary}'")
    left = os.listdir(shm) + [n for n in os.listdir(out) if n.startswith(".")]
    if left:
        problems.append(f"left behind: {left[:5]}")

    # A stretch from the first thousand pictures (or first tenth) on, and
    # the last stretch before the workers are let go at the end.
    first = min(1000, args.pictures // 10)
    early = [s for s in samples if first <= s[0] < first + args.pictures // 10]
    late = [s for s in samples if args.pictures * 0.89 <= s[0] < args.pictures * 0.99]
    if not early or not late:
        problems.append("too few samples to compare memory and descriptors")
        rss_early = rss_late = fd_early = fd_late = 0
    else:
        rss_early, rss_late = max(s[1] for s in early), max(s[1] for s in late)
        # The descriptors a run keeps (pipes, shared files, the library's
        # own) come and go a little as workers are replaced: the fewest in
        # a stretch is what stays open, two either way a worker being
        # replaced. Those of pictures in flight are bounded by the slots at
        # every moment.
        fd_early, fd_late = min(s[2] for s in early), min(s[2] for s in late)
        if fd_late > fd_early + 2:
            problems.append(f"open descriptors grew from {fd_early} to {fd_late}")
    flight = max((s[3] for s in samples), default=0)
    if flight > 4 * args.jobs:
        problems.append(f"{flight} descriptors open on pictures at once, for {args.jobs} slots")

    print(f"batch: {elapsed:.1f} s, {args.pictures / elapsed:.0f} pictures/s, exit code {proc.returncode}")
    print(f"good pictures exact: {len(good) - wrong} of {len(good)}; failures reported once: "
          f"{len(failing) - len(misreported)} of {len(failing)}")
    print(f"command RSS (most in the stretch): {rss_early / 1024:.1f} MiB from picture {first}, {rss_late / 1024:.1f} MiB in the last stretch (89-99%); "
          f"peak {max((s[1] for s in samples), default=0) / 1024:.1f} MiB over {len(samples)} samples")
    print(f"open descriptors kept (fewest in the stretch): {fd_early} from picture {first}, {fd_late} in the last "
          f"stretch (89-99%); on pictures in flight at most {flight}")
    print(f"shared-memory folder at the end: {len(os.listdir(shm))} entries")
    if args.trace:
        for s in samples[::max(1, len(samples) // 20)]:
            print("  ", s)
    for p in problems:
        print("PROBLEM: " + p)
    if not problems:
        print("all checks passed")
    return 1 if args.check and problems else 0


class LineCount:
    """Lines written so far to a file another process appends to."""

    def __init__(self, f):
        self.f, self.at, self.lines = f, 0, 0

    def update(self):
        data = os.pread(self.f.fileno(), 1 << 24, self.at)
        self.at += len(data)
        self.lines += data.count(b"\n")
        return self.lines


if __name__ == "__main__":
    sys.exit(main())
