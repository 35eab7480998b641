#!/usr/bin/env python3
"""One GIMP call of the filter against GIMP's own load and save of the same
picture (a SIDE x SIDE RGBA PNG, 8 bits), timed inside headless sessions:
the session writes a message between steps and each step is the time
between two messages. A session loads, saves, runs plug-in-matteforger three
times (the first starts a worker, the others take the one it kept) and
saves again. Each session has an environment of its own, so none takes a
worker an earlier one kept. The fastest of RUNS sessions counts for each
step. Usage: gimp-bench.py BUILD [SIDE] [RUNS]"""
import os
import shutil
import subprocess
import sys
import time

build = sys.argv[1]
side = int(sys.argv[2]) if len(sys.argv) > 2 else 2048
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
work = os.path.join(build, "gimp-bench")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(os.path.join(work, "profile", "plug-ins"))
for folder in ("brushes", "dynamics", "fonts", "gradients", "palettes", "patterns", "tool-presets"):
    os.makedirs(os.path.join(work, "profile", folder))
with open(os.path.join(work, "gimprc"), "w") as rc:
    rc.write('(plug-in-path "%s/lib/gimp/2.0/plug-ins:${gimp_plug_in_dir}/plug-ins")\n' % build)
source = os.path.join(work, "in.png")
subprocess.run(["convert", "-size", "%dx%d" % (side, side), "-define", "gradient:angle=45",
                "gradient:rgba(255,0,0,0)-rgba(0,0,255,1)", "PNG32:" + source], check=True)
output = os.path.join(work, "out.png")

steps = ["load", "save", "first call", "second call", "third call"]
drawable = "(car (gimp-image-get-active-drawable image))"
filter_call = "(plug-in-matteforger RUN-NONINTERACTIVE image %s)" % drawable
save = '(gimp-file-save RUN-NONINTERACTIVE image %s "%s" "out.png")' % (drawable, output)
script = ('(begin (gimp-message "mark") (let ((image (car (gimp-file-load RUN-NONINTERACTIVE "%s" "in.png"))))'
          ' (gimp-message "mark") %s (gimp-message "mark") %s (gimp-message "mark") %s (gimp-message "mark")'
          ' %s (gimp-message "mark") %s))' % (source, save, filter_call, filter_call, filter_call, save))


def session(script, n):
    env = dict(os.environ, GIMP2_DIRECTORY=os.path.join(work, "profile"), MF_BENCH_SESSION="%d-%d" % (os.getpid(), n))
    gimp = subprocess.Popen(["timeout", "600", "gimp-console-2.10", "-i", "-g", os.path.join(work, "gimprc"),
                             "--stack-trace-mode=never", "-b", script, "-b", "(gimp-quit 0)"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
    marks, log = [], []
    for line in gimp.stderr:
        log.append(line)
        if line.strip().endswith("mark"):
            marks.append(time.monotonic())
    gimp.wait()
    return [b - a for a, b in zip(marks, marks[1:])], "".join(log)


session('(gimp-message "warm-up")', 0)  # the first session registers the plug-ins
best = {}
for n in range(1, runs + 1):
    if os.path.exists(output):
        os.remove(output)
    times, log = session(script, n)
    if len(times) != len(steps) or not os.path.exists(output):
        sys.exit("gimp-bench: the session did not finish:\n" + log)
    for step, t in zip(steps, times):
        best[step] = min(best.get(step, t), t)
loadsave = best["load"] + best["save"]
print("%d x %d RGBA 8-bit PNG, fastest of %d sessions each" % (side, side, runs))
print("  GIMP load + save (PNG):       %6.2f s  (load %.2f, save %.2f)" % (loadsave, best["load"], best["save"]))
for step in ("first call", "second call", "third call"):
    print("  %-29s %6.2f s  (%.2f x load + save)" % (step + " of the filter:", best[step], best[step] / loadsave))
