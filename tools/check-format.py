#!/usr/bin/env python3
"""The lines a change touches follow .clang-format; the rest of the tree is
left as it is. The change is everything since a base commit, uncommitted
edits included (git clang-format --diff BASE). The base: MF_FORMAT_BASE if
set; else the merge base with the branch's upstream (or main) when that is
not HEAD itself; else HEAD's first parent, so that on main (as in CI) the
last commit's lines are checked."""
import os
import shutil
import subprocess
import sys

root = sys.argv[1] if len(sys.argv) > 1 else "."
EMPTY_TREE = "4b825dc642cb6eb9a060e54bf8d69288fbee4904"


def git(*args):
    return subprocess.run(["git", "-C", root, *args], capture_output=True, text=True)


def commit(ref):
    run = git("rev-parse", "--verify", "-q", ref + "^{commit}")
    return run.stdout.strip() if run.returncode == 0 else None


def base():
    given = os.environ.get("MF_FORMAT_BASE")
    if given:
        return given, "MF_FORMAT_BASE"
    head = commit("HEAD")
    for ref in ("@{upstream}", "main", "origin/main"):
        tip = commit(ref)
        if tip is None:
            continue
        fork = git("merge-base", "HEAD", tip).stdout.strip()
        if fork and fork != head:
            return fork, f"the merge base with {ref}"
        break
    parent = commit("HEAD^1")
    if parent:
        return parent, "HEAD's first parent"
    return EMPTY_TREE, "nothing (HEAD has no parent)"


tool = shutil.which("git-clang-format")
binary = shutil.which("clang-format")
if not tool or not binary:
    sys.exit("check-format: git-clang-format and clang-format are needed (Debian: clang-format)")
if commit("HEAD") is None:
    sys.exit(f"check-format: {root} is not a git checkout with a commit")
since, why = base()
# C and C++ only: git clang-format would also take JSON and others.
run = subprocess.run([tool, "--binary", binary, "--extensions", "c,h,cc,cpp,cxx,hh,hpp,hxx,inl", "--diff", since, "--"],
                     cwd=root, capture_output=True, text=True)
said = run.stdout + run.stderr
if run.returncode not in (0, 1) or "Traceback" in said:
    sys.exit(f"check-format: git clang-format failed:\n{said}")
# A diff means clang-format would change a touched line.
if any(line.startswith("@@") for line in run.stdout.splitlines()):
    print(run.stdout, end="")
    print(f"check-format: the lines above, changed since {since[:12]} ({why}), do not follow .clang-format;")
    print(f"  git clang-format {since[:12]} formats just those")
    sys.exit(1)
print(f"check-format: every line changed since {since[:12]} ({why}) follows .clang-format")
