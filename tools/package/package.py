#!/usr/bin/env python3
"""Makes the download: one zip named with the version, the two builds in
folders named for their kind of host, the install text and checksums.

  package.py make  --name N --version V --description D --win32 DLL --win64 DLL --out DIR
  package.py check --name N --version V --description D --win32 DLL --win64 DLL --out DIR
"make" writes DIR/N-V.zip; "check" makes it in DIR the same way, then
opens it and checks every entry against the builds and the text. The name,
version and description are the CMake project's.
"""
import argparse
import hashlib
import os
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
BUILDS = (("32-bit hosts", "win32", 0x014C), ("64-bit hosts", "win64", 0x8664))
STAMP = (2026, 1, 1, 0, 0, 0)  # fixed, so the same builds give the same zip


def root_name(args):
    return args.name + "-" + args.version


def plugin_file(args):
    return args.name + ".8bf"


def install_text(args):
    with open(os.path.join(HERE, "INSTALL.txt"), encoding="utf-8") as f:
        text = f.read().replace("@NAME@", args.name).replace("@VERSION@", args.version)
        text = text.replace("@DESCRIPTION@", args.description)
    return text.replace("\n", "\r\n").encode("utf-8")


def contents(args):
    """The files of the package, by path inside its folder, in order."""
    files = []
    for folder, arch, _ in BUILDS:
        with open(getattr(args, arch), "rb") as f:
            files.append((folder + "/" + plugin_file(args), f.read()))
    files.append(("INSTALL.txt", install_text(args)))
    sums = "".join("%s  %s\r\n" % (hashlib.sha256(data).hexdigest(), name) for name, data in files)
    files.append(("SHA256SUMS.txt", sums.encode("ascii")))
    return files


def make(args):
    os.makedirs(args.out, exist_ok=True)
    path = os.path.join(args.out, root_name(args) + ".zip")
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in contents(args):
            info = zipfile.ZipInfo(root_name(args) + "/" + name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    os.replace(tmp, path)
    return path


def machine(data):
    """The machine field of a PE file, or None when it is not one."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", data, pe + 4)[0]


def check(args):
    path = make(args)
    problems = []
    root = root_name(args) + "/"
    with zipfile.ZipFile(path) as z:
        if z.testzip() is not None:
            problems.append("corrupt entry " + z.testzip())
        names = z.namelist()
        builds = [folder + "/" + plugin_file(args) for folder, _, _ in BUILDS]
        want = [root + n for n in builds + ["INSTALL.txt", "SHA256SUMS.txt"]]
        if sorted(names) != sorted(want):
            problems.append("entries %s, want %s" % (names, want))
            return path, problems
        for folder, arch, kind in BUILDS:
            data = z.read(root + folder + "/" + plugin_file(args))
            with open(getattr(args, arch), "rb") as f:
                if data != f.read():
                    problems.append(folder + ": not the built " + arch + " file")
            if machine(data) != kind:
                problems.append("%s: machine %s, want 0x%04x" % (folder, machine(data), kind))
        text = z.read(root + "INSTALL.txt").decode("utf-8")
        for needle in (args.name + " " + args.version, "32-bit hosts", "64-bit hosts", "Plug-ins",
                       "KestraPlug > " + args.name, "16-bit", "8-bit copy", "red component", "SHA256SUMS.txt"):
            if needle not in text:
                problems.append("INSTALL.txt does not say " + repr(needle))
        lines = z.read(root + "SHA256SUMS.txt").decode("ascii").splitlines()
        listed = {}
        for line in lines:
            digest, _, name = line.partition("  ")
            listed[name] = digest
        for name in builds + ["INSTALL.txt"]:
            if listed.get(name) != hashlib.sha256(z.read(root + name)).hexdigest():
                problems.append("SHA256SUMS.txt: wrong or no sum for " + name)
        if len(listed) != 3:
            problems.append("SHA256SUMS.txt lists %d files, want 3" % len(listed))
    return path, problems


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("mode", choices=("make", "check"))
    p.add_argument("--name", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--description", required=True)
    p.add_argument("--win32", required=True)
    p.add_argument("--win64", required=True)
    p.add_argument("--out", required=True)
    args = p.parse_args()
    if args.mode == "make":
        print(make(args))
        return 0
    path, problems = check(args)
    for problem in problems:
        print(path + ": " + problem, file=sys.stderr)
    if not problems:
        print(path + ": 4 entries, builds, install text and checksums as made")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
