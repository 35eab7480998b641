#!/usr/bin/python3
"""Whole-process benchmark of the matteforger command against ImageMagick
and the vips command line doing the same mask, in one run on this machine.

Prints wall times (best of several runs), peak memory (the proportional set
size of the whole process tree, sampled every few milliseconds, so pages the
command shares with its worker count once), output sizes and the ratios.
Asserts nothing: the figures are for reading.

    tools/bench/cli-bench.py BUILD_DIR [--quick] [--no-huge] [--calls-only]

--calls-only times only the repeated calls and the call without a Wine server.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

FG, BG = "#203040", "#e0d0c0"
FG_RGB = [0x20, 0x30, 0x40]
BG_RGB = [0xE0, 0xD0, 0xC0]


def run(argv, **kw):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kw)


def tree(pid):
    """pid and every descendant, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def timed(commands, env=None):
    """Wall time of a list of commands run one after the other."""
    start = time.perf_counter()
    for argv in commands:
        run(argv, env=env)
    return time.perf_counter() - start


def peak(commands, env=None):
    """Peak PSS (MiB) over the commands, each process tree sampled every 5 ms."""
    best = 0
    for argv in commands:
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL)
        top = [0]

        def sample():
            while proc.poll() is None:
                top[0] = max(top[0], pss_kib(tree(proc.pid)))
                time.sleep(0.005)

        t = threading.Thread(target=sample)
        t.start()
        proc.wait()
        t.join()
        if proc.returncode != 0:
            raise SystemExit(f"failed: {' '.join(argv)}")
        best = max(best, top[0])
    return best / 1024


def ReadBytes(path):
    with open(path, "rb") as f:
        return f.read()


def best_of(n, commands, env=None):
    return min(timed(commands, env) for _ in range(n))


def make_picture(path, size, depth, work):
    """RGBA noise colours under a blobby transparency with soft edges, like a
    large sprite sheet: big clear and solid areas, every level at the edges."""
    v = lambda name: os.path.join(work, name)
    run(["vips", "gaussnoise", v("n.v"), str(size // 8), str(size // 8), "--sigma", "60", "--mean", "128"])
    run(["vips", "resize", v("n.v"), v("b.v"), "8", "--kernel", "cubic"])
    run(["vips", "linear", v("b.v"), v("a.v"), "3", " -256", "--uchar"])
    for band in range(3):
        run(["vips", "gaussnoise", v(f"c{band}.v"), str(size), str(size), "--sigma", "50", "--mean", str(60 + 50 * band)])
    run(["vips", "bandjoin", " ".join(v(f"c{b}.v") for b in range(3)) + " " + v("a.v"), v("rgba.v")])
    if depth == 16:
        run(["vips", "linear", v("rgba.v"), v("rgba16.v"), "257", "0"])
        run(["vips", "cast", v("rgba16.v"), v("rgba16c.v"), "ushort"])
        run(["vips", "copy", v("rgba16c.v"), path, "--interpretation", "rgb16"])
    else:
        run(["vips", "cast", v("rgba.v"), v("rgba8.v"), "uchar"])
        run(["vips", "copy", v("rgba8.v"), path, "--interpretation", "srgb"])
    for name in os.listdir(work):
        if name.endswith(".v"):
            os.unlink(v(name))


def max_difference(a, b, work):
    """The largest difference between two pictures' colour samples, by vips
    (an opaque mask is written without its transparency)."""
    d = os.path.join(work, "d.v")
    colours = []
    for n, picture in enumerate((a, b)):
        colours.append(os.path.join(work, f"colours{n}.v"))
        subprocess.run(["vips", "extract_band", picture, colours[-1], "0", "--n", "3"], capture_output=True)
    out = subprocess.run(["vips", "subtract", colours[0], colours[1], d], capture_output=True)
    if out.returncode:
        return "n/a"
    res = subprocess.run(["vips", "abs", d, d + "a.v"], capture_output=True)
    res = subprocess.run(["vips", "max", d + "a.v"], capture_output=True, text=True)
    for f in (d, d + "a.v", *colours):
        if os.path.exists(f):
            os.unlink(f)
    return res.stdout.strip()


def main():
    build = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv
    calls_only = "--calls-only" in sys.argv
    huge = "--no-huge" not in sys.argv and not calls_only
    mf = os.path.join(build, "matteforger")
    convert = shutil.which("convert-im6.q16") or "/usr/bin/convert"
    mogrify = shutil.which("mogrify-im6.q16") or "/usr/bin/mogrify"
    repeats = 2 if quick else 3
    work = tempfile.mkdtemp(prefix="mf-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    files = tempfile.mkdtemp(prefix="mf-bench-files-")
    im_env = dict(os.environ, MAGICK_THREAD_LIMIT=str(os.cpu_count()))
    # Calls that compare files run themselves, so their whole work is in
    # their own process tree (the resident's served call is not).
    mf_env = dict(os.environ, MATTEFORGER_RESIDENT="0")
    rows = []

    def show(case, tool, seconds, ref, mib=None, size=None, raw=None):
        ratio = seconds / ref if ref else 1.0
        mem = f"{mib:.0f} MiB" if mib is not None else ""
        if mib is not None and raw:
            mem += f" ({mib * 1024 * 1024 / raw:.2f}x raw)"
        rows.append((case, tool, f"{seconds:.3f}", f"{ratio:.2f}", mem, f"{size:,}" if size else ""))
        print(f"  {tool:<12} {seconds:8.3f} s   {ratio:5.2f}x matteforger   {mem:<22} {size or '':>12}", flush=True)

    print(f"matteforger: {subprocess.run([mf, '--version'], capture_output=True, text=True).stdout.split(chr(10))[0]}")
    print(f"ImageMagick: {subprocess.run([convert, '-version'], capture_output=True, text=True).stdout.split(chr(10))[0]}")
    print(f"vips:        {subprocess.run(['vips', '--version'], capture_output=True, text=True).stdout.strip()}")
    print(f"cores: {os.cpu_count()}; wall time is the best of {repeats} runs; memory is peak PSS of the process tree")

    # ---- One 4096 x 4096 RGBA picture, 8 and 16 bits ----------------------------
    for depth in () if calls_only else (8, 16):
        src = os.path.join(files, f"in{depth}.png")
        make_picture(src, 4096, depth, work)
        raw = 4096 * 4096 * 4 * depth // 8
        print(f"\n== one 4096x4096 RGBA {depth}-bit PNG ({os.path.getsize(src):,} bytes, {raw >> 20} MiB raw)")
        out_mf = os.path.join(files, f"mf{depth}.png")
        out_im = os.path.join(files, f"im{depth}.png")
        out_vips = os.path.join(files, f"vips{depth}.png")
        mf_cmd = [[mf, "-q", src, "-o", out_mf, "-f", FG, "-b", BG]]
        im_cmd = [[convert, src, "-alpha", "extract", "-colorspace", "sRGB", "+level-colors", f"{FG},{BG}",
                   "-alpha", "opaque", ("PNG32:" if depth == 8 else "PNG64:") + out_im]]
        a = os.path.join(work, "alpha.v")
        m = os.path.join(work, "mask.v")
        scale = 1 if depth == 8 else 257
        vips_cmd = [["vips", "extract_band", src, a, "3"],
                    ["vips", "linear", a, m, " ".join(str((BG_RGB[k] - FG_RGB[k]) / 255) for k in range(3)),
                     " ".join(str(FG_RGB[k] * scale) for k in range(3))] + (["--uchar"] if depth == 8 else []),
                    ["vips", "bandjoin_const", m, out_vips, str(255 * scale)]]
        if depth == 16:
            vips_cmd[2:] = [["vips", "cast", m, m + "c.v", "ushort"],
                            ["vips", "bandjoin_const", m + "c.v", out_vips, "65535"]]
        t_mf = best_of(repeats, mf_cmd, mf_env)
        show("4096 " + str(depth), "matteforger", t_mf, t_mf, peak(mf_cmd, mf_env), os.path.getsize(out_mf), raw)
        t_im = best_of(repeats, im_cmd, im_env)
        show("4096 " + str(depth), "ImageMagick", t_im, t_mf, peak(im_cmd, im_env), os.path.getsize(out_im), raw)
        t_vips = best_of(repeats, vips_cmd)
        show("4096 " + str(depth), "vips CLI", t_vips, t_mf, peak(vips_cmd), os.path.getsize(out_vips), raw)
        for f in os.listdir(work):
            os.unlink(os.path.join(work, f))
        print(f"  largest difference, matteforger vs ImageMagick: {max_difference(out_mf, out_im, work)}; "
              f"vs vips: {max_difference(out_mf, out_vips, work)}")
        if depth == 8:
            print(f"  goals: wall <= vips CLI: {t_mf / t_vips:.2f}x of it; <= 0.5x ImageMagick: {t_mf / t_im:.2f}x; "
                  f"output <= 1.1x ImageMagick's: {os.path.getsize(out_mf) / os.path.getsize(out_im):.2f}x")
        else:
            print(f"  goal: wall <= ImageMagick: {t_mf / t_im:.2f}x of it")

    # ---- 200 sprites of 256 x 256 ------------------------------------------------------
    sprites = os.path.join(files, "sprites")
    os.makedirs(sprites)
    make_picture(os.path.join(files, "sheet.png"), 256 * 20, 8, work)
    for i in range(200):
        x, y = (i % 20) * 256, (i // 20) * 256
        run(["vips", "crop", os.path.join(files, "sheet.png"), os.path.join(sprites, f"s{i:03}.png"),
             str(x), str(y), "256", "256"])
    names = sorted(os.path.join(sprites, n) for n in os.listdir(sprites))
    out_mf = os.path.join(files, "out-mf")
    out_im = os.path.join(files, "out-im")
    os.makedirs(out_mf)
    os.makedirs(out_im)
    if not calls_only:
        print(f"\n== 200 sprites of 256x256 RGBA 8-bit, one call")
        mf_cmd = [[mf, "-q", "--out-dir", out_mf, "-f", FG, "-b", BG] + names]
        mog_cmd = [[mogrify, "-path", out_im, "-alpha", "extract", "-colorspace", "sRGB", "+level-colors", f"{FG},{BG}",
                    "-alpha", "opaque", "-define", "png:format=png32"] + names]
        folder_bytes = lambda d: sum(os.path.getsize(os.path.join(d, n)) for n in os.listdir(d))
        t_mf = best_of(repeats, mf_cmd, mf_env)
        show("200 sprites", "matteforger", t_mf, t_mf, peak(mf_cmd, mf_env), folder_bytes(out_mf))
        t_mog = best_of(repeats, mog_cmd, im_env)
        show("200 sprites", "mogrify", t_mog, t_mf, peak(mog_cmd, im_env), folder_bytes(out_im))
        mf1_cmd = [mf_cmd[0][:2] + ["-j", "1"] + mf_cmd[0][2:]]
        t_mf1 = best_of(repeats, mf1_cmd, mf_env)
        show("200 sprites", "mf -j 1", t_mf1, t_mf, peak(mf1_cmd, mf_env))
        print(f"  goal: wall <= mogrify: {t_mf / t_mog:.2f}x of it (one worker: {t_mf1 / t_mog:.2f}x)")

    # ---- 20000 x 20000 -------------------------------------------------------------------
    if huge:
        big = os.path.join(files, "big.png")
        run(["vips", "black", os.path.join(work, "k.v"), "20000", "20000", "--bands", "4"])
        run(["vips", "copy", os.path.join(work, "k.v"), big, "--interpretation", "srgb"])
        os.unlink(os.path.join(work, "k.v"))
        print(f"\n== one 20000x20000 RGBA 8-bit PNG (1526 MiB raw)")
        for plugin in ("win64", "win32"):
            out = os.path.join(files, f"big-{plugin}.png")
            cmd = [mf, "-q", big, "-o", out, "--plugin", os.path.join(build, plugin, "Matteforger.8bf")]
            start = time.perf_counter()
            res = subprocess.run(cmd, capture_output=True, text=True, env=mf_env)
            took = time.perf_counter() - start
            what = "converted" if res.returncode == 0 else f"exit {res.returncode}: {res.stderr.strip()}"
            print(f"  {plugin} plug-in: {what} in {took:.1f} s")
            if os.path.exists(out):
                os.unlink(out)

    # ---- Repeated calls, with and without a Wine server running -------------------------
    # Every figure above had one running (./dev keeps one). "No server" ends
    # it (and so every worker parked in it) before each timed run.
    if shutil.which("wineserver") and os.environ.get("WINEPREFIX"):
        def no_server():
            subprocess.run(["wineserver", "-k"], capture_output=True)
            subprocess.run(["wineserver", "-w"], capture_output=True)

        def best_cold(commands, env=None):
            times = []
            for _ in range(repeats):
                no_server()
                times.append(timed(commands, env))
            return min(times)

        # ---- What one call costs before any picture: the process's start -----------
        def median_ms(argv, n=30, env=None):
            times = []
            for _ in range(n):
                start = time.perf_counter()
                subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
                times.append(time.perf_counter() - start)
            times.sort()
            return times[len(times) // 2] * 1000

        print(f"\n== one call's start (median of 30 runs)")
        t_version = median_ms([mf, "--version"])
        print(f"  matteforger --version {t_version:6.1f} ms   vips --version {median_ms(['vips', '--version']):6.1f} ms"
              f"   convert -version {median_ms([convert, '-version']):6.1f} ms")
        one = [mf, names[0], "-o", os.path.join(files, "one.png")]
        subprocess.run(one, capture_output=True)  # leaves the worker idle for the timed calls
        print(f"  one 256x256 sprite, worker kept {median_ms(one, 10):6.1f} ms (through the resident front end)   "
              f"run by the call itself {median_ms(one, 10, dict(os.environ, MATTEFORGER_RESIDENT='0')):6.1f} ms")
        print(f"  goal: matteforger --version <= 15 ms: {t_version:.1f} ms")
        # What the resident saves a call, in two parts: loading the run module
        # (libvips and its libraries) and starting libvips (vips_init, its
        # modules included). Timed in a fresh Python each time, which has a
        # few of those libraries (libc, libz) loaded already.
        module = os.path.join(build, "lib", "matteforger", "run", "matteforger-run.so")
        probe = ("import ctypes, os, time\n"
                 "t0 = time.perf_counter()\n"
                 f"m = ctypes.CDLL({module!r}, mode=os.RTLD_NOW | os.RTLD_LOCAL)\n"
                 "t1 = time.perf_counter()\n"
                 "m.MatteforgerWarm()\n"
                 "t2 = time.perf_counter()\n"
                 "print((t1 - t0) * 1000, (t2 - t1) * 1000)\n")
        parts = [tuple(map(float, subprocess.run([sys.executable, "-c", probe], check=True, capture_output=True,
                                                 text=True).stdout.split())) for _ in range(15)]
        load = sorted(p[0] for p in parts)[len(parts) // 2]
        init = sorted(p[1] for p in parts)[len(parts) // 2]
        print(f"  a call's libvips, median of 15: loading the run module {load:5.1f} ms, vips_init {init:5.1f} ms")

        twenty = names[:20]
        out_batch = os.path.join(files, "out-batch")
        out_loop = os.path.join(files, "out-loop")
        os.makedirs(out_batch)
        os.makedirs(out_loop)
        batch_cmd = [[mf, "-q", "--out-dir", out_batch] + twenty]
        loop = 'for f in "$@"; do "$MF" -q "$f" -o "$OUT/${f##*/}"; done'
        loop_cmd = [["bash", "-c", loop, "loop"] + twenty]
        loop_env = dict(os.environ, MF=mf, OUT=out_loop)
        print(f"\n== 20 sprites of 256x256: a shell loop of 20 calls against one batch")
        rows_loop = []
        for label, cold in (("server running", False), ("no server", True)):
            t_batch = best_cold(batch_cmd) if cold else best_of(repeats, batch_cmd)
            t_loop = best_cold(loop_cmd, loop_env) if cold else best_of(repeats, loop_cmd, loop_env)
            rows_loop.append((label, t_batch, t_loop))
            print(f"  {label:<15} batch {t_batch:7.3f} s   loop {t_loop:7.3f} s   loop/batch {t_loop / t_batch:5.2f}x"
                  f"   ({t_loop / 20 * 1000:.0f} ms a call)", flush=True)
        # The same loop with no idle worker kept: what each call pays for Wine.
        t_unkept = best_of(repeats, loop_cmd, dict(loop_env, MATTEFORGER_IDLE_SECONDS="0"))
        print(f"  {'no worker kept':<15} (MATTEFORGER_IDLE_SECONDS=0, server running)  loop {t_unkept:7.3f} s   "
              f"loop/batch {t_unkept / rows_loop[0][1]:5.2f}x   ({t_unkept / 20 * 1000:.0f} ms a call)")
        # The same loop with every call run by itself: what the resident saves.
        t_itself = best_of(repeats, loop_cmd, dict(loop_env, MATTEFORGER_RESIDENT="0"))
        print(f"  {'no resident':<15} (MATTEFORGER_RESIDENT=0, server running)  loop {t_itself:7.3f} s   "
              f"loop/batch {t_itself / rows_loop[0][1]:5.2f}x   ({t_itself / 20 * 1000:.0f} ms a call)")
        # The floor: 20 starts of the process alone (libvips's own start included).
        t_floor = best_of(repeats, [["bash", "-c", 'for f in "$@"; do "$MF" --version; done', "loop"] + twenty], loop_env)
        print(f"  {'floor':<15} (20 x matteforger --version)  {t_floor:7.3f} s   "
              f"{t_floor / rows_loop[0][1]:5.2f}x the batch   ({t_floor / 20 * 1000:.0f} ms a call)")
        same = all(ReadBytes(os.path.join(out_batch, n)) == ReadBytes(os.path.join(out_loop, n))
                   for n in os.listdir(out_batch))
        print(f"  loop and batch wrote the same bytes: {same}")
        print(f"  goal: loop <= 1.5x batch: {rows_loop[0][2] / rows_loop[0][1]:.2f}x with a server running, "
              f"{rows_loop[1][2] / rows_loop[1][1]:.2f}x without")

        print(f"\n== one 4096x4096 RGBA 8-bit PNG, no Wine server running before the call")
        src = os.path.join(files, "in8-cold.png")
        make_picture(src, 4096, 8, work)
        cold_cmd = [[mf, "-q", src, "-o", os.path.join(files, "cold.png"), "-f", FG, "-b", BG]]
        a = os.path.join(work, "alpha.v")
        m = os.path.join(work, "mask.v")
        vips_cold = [["vips", "extract_band", src, a, "3"],
                     ["vips", "linear", a, m, " ".join(str((BG_RGB[k] - FG_RGB[k]) / 255) for k in range(3)),
                      " ".join(str(FG_RGB[k]) for k in range(3)), "--uchar"],
                     ["vips", "bandjoin_const", m, os.path.join(files, "cold-vips.png"), "255"]]
        t_cold = best_cold(cold_cmd, mf_env)
        t_vips_cold = best_of(repeats, vips_cold)
        print(f"  matteforger, no server {t_cold:8.3f} s   vips CLI {t_vips_cold:8.3f} s   "
              f"goal: <= 0.6x vips CLI: {t_cold / t_vips_cold:.2f}x of it")
        # Back as ./dev left it: one persistent server.
        subprocess.run(["wineserver", "-p"], capture_output=True)

    shutil.rmtree(work)
    shutil.rmtree(files)


if __name__ == "__main__":
    main()
