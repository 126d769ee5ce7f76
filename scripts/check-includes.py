#!/usr/bin/env python3
"""Holds the source folders to the floors of README.md (its table under
"### Floors"): a file may include from its own folder, from the folders its
folder's row names and from what those may include in turn, and from
nothing else; a library's CMake dependencies on the other folders' libraries
obey the same rule. A row names only rows above it, so no two folders can
ever need each other.

Usage: check-includes.py [--root DIR]   (DIR: the repository, by default
the one holding this script)

Prints one line per include or dependency that points up or sideways, then
a summary; exits 0 when there is none, 1 when there is one, 2 when the table
cannot be read or is not a ladder of floors."""
import argparse
import os
import re
import sys

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ROW = re.compile(r"^\|\s*`([^`]+)/`\s*\|(.*)\|\s*$")
FOLDER = re.compile(r"`([^`]+)/`")
CMAKE_CALL = re.compile(r"\b(ky_folder_library|add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)",
                        re.S)


class TableError(Exception):
    pass


def read_floors(readme):
    """[(folder, [folders it names])] of the table under "### Floors", in
    its order, lowest floor first."""
    try:
        lines = open(readme, encoding="utf-8").read().splitlines()
    except OSError as e:
        raise TableError(f"cannot read {readme}: {e.strerror}")
    try:
        start = lines.index("### Floors")
    except ValueError:
        raise TableError(f'{readme} has no "### Floors" section')
    rows = []
    in_table = False
    for line in lines[start + 1:]:
        if line.startswith("|"):
            in_table = True
            match = ROW.match(line)
            if match:
                rows.append((match.group(1), FOLDER.findall(match.group(2))))
        elif in_table or line.startswith("#"):
            break
    if not rows:
        raise TableError(f'the "### Floors" section of {readme} holds no table of folders')
    seen = []
    for folder, below in rows:
        if folder in seen:
            raise TableError(f"{folder}/ has two rows")
        for other in below:
            if other not in seen:
                raise TableError(f"the row of {folder}/ names {other}/, which is not a row above it")
        seen.append(folder)
    return rows


def reachable(rows):
    """{folder: the set of folders its files may include, its own too}."""
    allowed = {}
    for folder, below in rows:
        allowed[folder] = {folder}.union(*(allowed[other] for other in below))
    return allowed


def folder_of(path, folders):
    """The table folder that holds `path` (the longest that does), or None."""
    best = None
    for folder in folders:
        if (path == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def source_files(root, folders):
    for top in sorted({folder.split("/")[0] for folder in folders}):
        for directory, subdirectories, files in os.walk(os.path.join(root, top)):
            subdirectories.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_ENDINGS):
                    yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")


def check_includes(root, allowed, problems):
    """Adds a line to `problems` for each include out of bounds; answers the
    number of files and includes read."""
    folders = list(allowed)
    files = includes = 0
    for path in source_files(root, folders):
        source = folder_of(path, folders)
        if source is None:
            continue
        if path.count("/") > source.count("/") + 1 and any(f.startswith(source + "/") for f in folders):
            # A folder beside rows of its own ("engine/new/x.cpp") would
            # otherwise take the floor of the folder around it.
            problems.append(f"{path}: {os.path.dirname(path)}/ has no row of its own in the floors")
            continue
        files += 1
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                includes += 1
                named = match.group(1)
                # A name beside the file ("X.h", "../y/X.h") counts where it
                # lands.
                beside = os.path.normpath(os.path.join(os.path.dirname(path), named)).replace(os.sep, "/")
                target = beside if os.path.isfile(os.path.join(root, beside)) else os.path.normpath(named)
                target_folder = folder_of(target, folders)
                if target_folder is None:
                    # tests/, bench/, or a header the sources do not hold.
                    problems.append(f'{path}:{number}: includes "{named}", which is in no folder of the floors')
                    continue
                if target_folder not in allowed[source]:
                    problems.append(f'{path}:{number}: includes "{named}" from {target_folder}/, which '
                                    f'{source}/ may not include')
    return files, includes


def check_libraries(root, allowed, problems):
    """The same rule for the CMake targets each folder declares and the
    libraries they link; answers the number of targets."""
    folders = list(allowed)
    owner = {}  # target -> folder
    calls = []  # (folder, file, target, [dependencies])
    for folder in folders:
        path = os.path.join(root, folder, "CMakeLists.txt")
        if not os.path.isfile(path):
            continue
        text = re.sub(r"#[^\n]*", "", open(path, encoding="utf-8").read())
        for command, arguments in CMAKE_CALL.findall(text):
            words = arguments.split()
            if not words:
                continue
            if command != "target_link_libraries":
                owner.setdefault(words[0], folder)
            if command in ("ky_folder_library", "target_link_libraries"):
                calls.append((folder, f"{folder}/CMakeLists.txt", words[0], words[1:]))
    for folder, path, target, dependencies in calls:
        for dependency in dependencies:
            other = owner.get(dependency)
            if other is not None and other not in allowed[folder]:
                problems.append(f"{path}: {target} links {dependency} of {other}/, which {folder}/ may not use")
    return len(owner)


def main():
    parser = argparse.ArgumentParser(description="Checks includes and library dependencies against the floors.")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    options = parser.parse_args()
    try:
        rows = read_floors(os.path.join(options.root, "README.md"))
    except TableError as e:
        print(f"check-includes: {e}", file=sys.stderr)
        return 2
    allowed = reachable(rows)
    problems = []
    files, includes = check_includes(options.root, allowed, problems)
    targets = check_libraries(options.root, allowed, problems)
    for problem in problems:
        print(problem)
    summary = f"{files} files, {includes} includes, {targets} targets of {len(rows)} floors"
    if problems:
        print(f"check-includes: {len(problems)} pointing up or sideways ({summary}; README.md, \"Floors\")")
        return 1
    print(f"check-includes: every include and library on its floor ({summary})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
