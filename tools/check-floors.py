#!/usr/bin/env python3
"""Every include runs downward.

A file in a floor's folder may include headers of its own floor and of the
floors below it, nothing else of the tree; the products above the floors
may include any floor and each other, never tests or tools. A header with a
line "// Included only by: FOLDER ..." is for those folders (and tests)
alone. Reads every source and header of the floors and the products, and
names each include that breaks a rule as file:line.
"""
import argparse
import os
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
ONLY_BY = re.compile(r'^\s*//\s*Included only by:\s*(.+?)\s*$', re.MULTILINE)
SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"}


def files_of(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file() and p.suffix in SUFFIXES)


def check(root, floors, products):
    rank = {name: i for i, name in enumerate(floors)}
    folders = {p.name for p in root.iterdir() if p.is_dir()}
    problems, files, includes = [], 0, 0
    # Headers that name who may include them.
    only_by = {}
    for owner in floors + products:
        for path in files_of(root / owner) if (root / owner).is_dir() else []:
            marker = ONLY_BY.search(path.read_text(encoding="utf-8", errors="replace"))
            if marker:
                only_by[path.relative_to(root).as_posix()] = marker.group(1).split()
    for owner in floors + products:
        if not (root / owner).is_dir():
            problems.append(f"{owner}/: no such folder")
            continue
        for path in files_of(root / owner):
            files += 1
            where = path.relative_to(root).as_posix()
            for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match or "/" not in match.group(1):
                    continue
                target = match.group(1)
                if target.startswith("."):  # relative to the including file
                    resolved = os.path.normpath(os.path.join(os.path.dirname(where), target))
                    target = pathlib.PurePath(resolved).as_posix()
                folder = target.split("/", 1)[0]
                if folder not in folders:
                    continue  # a system or library header
                includes += 1
                if target in only_by and owner not in only_by[target]:
                    problems.append(f"{where}:{number}: the {'floor' if owner in rank else 'product'} {owner} "
                                    f"includes \"{target}\", which only {', '.join(only_by[target])} may include")
                if owner in rank:
                    if folder not in rank:
                        problems.append(f"{where}:{number}: the floor {owner} includes \"{target}\", "
                                        f"which is above every floor")
                    elif rank[folder] > rank[owner]:
                        problems.append(f"{where}:{number}: the floor {owner} includes \"{target}\" "
                                        f"of the higher floor {folder}")
                elif folder not in rank and folder not in products:
                    problems.append(f"{where}:{number}: the product {owner} includes \"{target}\", "
                                    f"which is no product's")
    if files == 0:
        problems.append("no source or header found")
    return problems, files, includes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, required=True, help="the source tree")
    parser.add_argument("--floors", nargs="+", required=True, help="the floors' folders, lowest first")
    parser.add_argument("--products", nargs="*", default=[], help="the folders of the products above the floors")
    args = parser.parse_args()
    problems, files, includes = check(args.root, args.floors, args.products)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the floors ({' < '.join(args.floors)})")
        return 1
    print(f"{files} files, {includes} includes of the tree: every one runs downward ({' < '.join(args.floors)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
