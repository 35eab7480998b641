#!/usr/bin/env python3
"""The format check on throwaway git repositories: it must fail on a badly
formatted line that a change touches (committed on a branch, committed last
on main, or not committed at all), and pass while such lines are only old
ones that the change leaves alone."""
import os
import pathlib
import subprocess
import sys
import tempfile

checker, style = sys.argv[1], sys.argv[2]  # tools/check-format.py, the project's .clang-format
GOOD = "int Good() { return 1; }\n"
BAD = "int  Bad( ){return 2;}\n"


def git(repo, *args):
    subprocess.run(["git", "-C", str(repo), *args], check=True, capture_output=True)


def commit(repo, files, message):
    for name, text in files.items():
        (repo / name).write_text(text)
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", message)


# (label, what is done after main's badly formatted legacy commit, extra
# environment, the file the check must name; none: it passes)
def branch_good(repo):
    git(repo, "switch", "-q", "-c", "topic")
    commit(repo, {"legacy.cpp": BAD + "\n" + GOOD, "new.cpp": GOOD}, "good lines beside old bad ones")


def branch_bad(repo):
    git(repo, "switch", "-q", "-c", "topic")
    commit(repo, {"new.cpp": GOOD + BAD}, "a bad line")
    commit(repo, {"other.cpp": GOOD}, "a good commit after it")


def main_last_bad(repo):
    commit(repo, {"new.cpp": BAD}, "a bad line, last on main")


def main_last_good(repo):
    commit(repo, {"new.cpp": GOOD}, "a good line, last on main")


def uncommitted_bad(repo):
    git(repo, "switch", "-q", "-c", "topic")
    (repo / "legacy.cpp").write_text(BAD + BAD.replace("Bad", "Worse"))


def base_given(repo):
    commit(repo, {"new.cpp": GOOD}, "a good line")


cases = [
    ("a branch touching only good lines", branch_good, {}, None),
    ("a bad line committed on a branch", branch_bad, {}, "new.cpp"),
    ("on main: a bad line in the last commit", main_last_bad, {}, "new.cpp"),
    ("on main: old bad lines, a good last commit", main_last_good, {}, None),
    ("a bad line not yet committed", uncommitted_bad, {}, "legacy.cpp"),
    ("MF_FORMAT_BASE before the legacy commit", base_given, {"MF_FORMAT_BASE": "main~2"}, "legacy.cpp"),
]

failures = 0
for label, act, env, named in cases:
    with tempfile.TemporaryDirectory() as scratch:
        repo = pathlib.Path(scratch)
        git(repo, "init", "-q", "-b", "main")
        git(repo, "config", "user.email", "probe@example.invalid")
        git(repo, "config", "user.name", "probe")
        commit(repo, {".clang-format": pathlib.Path(style).read_text()}, "style")
        commit(repo, {"legacy.cpp": BAD}, "legacy, never formatted")
        act(repo)
        environment = {k: v for k, v in os.environ.items() if k != "MF_FORMAT_BASE"}
        run = subprocess.run([sys.executable, checker, str(repo)], capture_output=True, text=True,
                             env={**environment, **env})
        said = run.stdout + run.stderr
        ok = (run.returncode != 0) == bool(named) and "Traceback" not in said
        if named:
            ok = ok and f"+++ b/{named}" in said
        print(f"{'ok  ' if ok else 'FAIL'} {label}")
        if not ok:
            print(said)
            failures += 1
sys.exit(1 if failures else 0)
