#!/usr/bin/env python3
"""The include check on small trees of its own: it must name every include
that runs upward, in a header as in a source file, and pass a tree whose
includes all run downward."""
import pathlib
import subprocess
import sys
import tempfile

checker = sys.argv[1]

# Three floors and a product; every case adds its files to this tree.
base_tree = {
    "low/Low.h": "#pragma once\n",
    "mid/Mid.h": '#pragma once\n#include "low/Low.h"\n',
    "high/High.h": '#pragma once\n#include "mid/Mid.h"\n',
    "app/App.cpp": '#include "high/High.h"\n#include <vector>\n',
    "tests/Fixture.h": "#pragma once\n",
    "mid/Inner.h": "#pragma once\n// Included only by: mid app\n",
    "app/Other.cpp": '#include "mid/Inner.h"\n',
}

# (label, files added, the file:line the check must name; none: it passes)
cases = [
    ("upward in a header", {"low/Bad.h": '#pragma once\n\n#include "high/High.h"\n'}, ["low/Bad.h:3"]),
    ("upward in a source file", {"mid/Bad.cpp": '#include "mid/Mid.h"\n#include "high/High.h"\n'}, ["mid/Bad.cpp:2"]),
    ("spaced, with angle brackets", {"low/Bad.cpp": '#  include <mid/Mid.h>\n'}, ["low/Bad.cpp:1"]),
    ("relative to the file", {"low/Bad.h": '#include "../high/High.h"\n'}, ["low/Bad.h:1"]),
    ("a floor includes a product", {"high/Bad.cpp": '#include "app/App.h"\n'}, ["high/Bad.cpp:1"]),
    ("a product includes a test", {"app/Bad.cpp": '#include "tests/Fixture.h"\n'}, ["app/Bad.cpp:1"]),
    ("one file, two upward", {"low/Two.h": '#include "mid/Mid.h"\n#include "high/High.h"\n'},
     ["low/Two.h:1", "low/Two.h:2"]),
    ("downward, same floor, a comment", {"high/Good.cpp": '#include "high/High.h"\n#include "low/Low.h"\n'
                                                         '// #include "app/App.h" in a comment\n'}, []),
    ("a header for some folders only", {"high/Bad.cpp": '#include "mid/Mid.h"\n#include "mid/Inner.h"\n'},
     ["high/Bad.cpp:2"]),
    ("the tree as it stands", {}, []),
]

failures = 0
for label, added, named in cases:
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        for name, text in {**base_tree, **added}.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        run = subprocess.run([sys.executable, checker, "--root", str(root), "--floors", "low", "mid", "high",
                              "--products", "app"], capture_output=True, text=True)
        said = run.stdout + run.stderr
        ok = (run.returncode != 0) == bool(named) and all(f"{n}:" in said for n in named)
        if named:
            ok = ok and said.count(": the ") == len(named)
        print(f"{'ok  ' if ok else 'FAIL'} {label}")
        if not ok:
            failures += 1
            print(f"     exit {run.returncode}, wanted {'a failure naming ' + ', '.join(named) if named else 'a pass'}:")
            print("     " + said.replace("\n", "\n     "))

# A floor the list names but the tree lacks is a failure, not a pass.
with tempfile.TemporaryDirectory() as scratch:
    run = subprocess.run([sys.executable, checker, "--root", scratch, "--floors", "low"], capture_output=True, text=True)
    ok = run.returncode != 0 and "low/: no such folder" in run.stdout
    print(f"{'ok  ' if ok else 'FAIL'} a missing floor")
    failures += 0 if ok else 1

sys.exit(1 if failures else 0)
