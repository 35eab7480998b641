#!/usr/bin/env python3
"""A kept worker's folder name, made again by someone else, is never used.

Another user can learn the worker folder's name as it appears (inotify on
the shared folder), wait until it is gone and make it again as a link to a
folder of the victim's. When the park later ends the idle worker, nothing
there may be touched: the victim's "shared" and "worker.log" stay."""
import ctypes
import os
import struct
import subprocess
import sys
import tempfile
import time

exe, sample = sys.argv[1], sys.argv[2]
IN_CREATE, IN_ISDIR = 0x100, 0x40000000
libc = ctypes.CDLL(None, use_errno=True)

with tempfile.TemporaryDirectory() as work:
    shm, victim, out = (os.path.join(work, d) for d in ("shm", "victim", "out"))
    for d in (shm, victim, out):
        os.mkdir(d)
    for name in ("shared", "worker.log"):
        with open(os.path.join(victim, name), "w") as f:
            f.write("the victim's own\n")
    fd = libc.inotify_init1(os.O_NONBLOCK)
    if fd < 0 or libc.inotify_add_watch(fd, shm.encode(), IN_CREATE) < 0:
        print("FAIL: no inotify here")
        sys.exit(1)
    env = dict(os.environ, MATTEFORGER_SHM_DIR=shm, MATTEFORGER_IDLE_SECONDS="2")
    run = subprocess.run([exe, "-q", sample, "-o", os.path.join(out, "mask.png")], env=env,
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        print(f"FAIL: the run exited {run.returncode}: {run.stderr}")
        sys.exit(1)
    names = set()
    while True:
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            break
        at = 0
        while at < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
            if mask & IN_ISDIR and name.startswith("matteforger-worker-"):
                names.add(name)
            at += 16 + length
    if not names:
        print("FAIL: no worker folder was seen being made")
        sys.exit(1)
    # The worker is idle in its park now; its folder is gone. Take the name.
    for name in names:
        path = os.path.join(shm, name)
        if os.path.lexists(path):
            print(f"FAIL: the worker's folder {name} is still there")
            sys.exit(1)
        os.symlink(victim, path)
    time.sleep(5)  # the park ends the worker after its 2 idle seconds
    left = sorted(os.listdir(victim))
    if left != ["shared", "worker.log"]:
        print(f"FAIL: the park removed the victim's files through {sorted(names)}: left {left}")
        sys.exit(1)
    print(f"PASS: {', '.join(sorted(names))} made again as a link; the victim's files stay")
