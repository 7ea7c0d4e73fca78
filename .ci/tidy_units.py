#!/usr/bin/env python3
"""What CI's clang-tidy step checks: every tracked src/*.cpp, as few translation units as possible.

usage: .ci/tidy_units.py BUILD_DIR OUT_DIR

The test build compiles the libraries as unity builds (CMake's Unity/unity_N_cxx.cxx, each including
a batch of our .cpp files). Checking those batches instead of each file parses Qt's headers once
per batch rather than once per file. Each batch becomes a file named UnifiedSource-*.cpp in OUT_DIR,
with the same compile command: clang's static analyzer treats .cpp files included from a file of
that name as code of the translation unit (otherwise it skips every function that is not in the
main file, and its checks would pass silently); the other checks report what is in our files
through .clang-tidy's HeaderFilterRegex.

Writes OUT_DIR/compile_commands.json and prints the units to check, one a line, largest first.
A tracked file that no unit covers is printed as it is, to be checked on its own with the compile
command clang-tidy infers for it from the others, so that nothing is left out unnoticed.
"""

import json
import os
import re
import shlex
import subprocess
import sys

UNITY = re.compile(r"/CMakeFiles/([^/]+)\.dir/Unity/unity_(\d+)_cxx\.cxx$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def main():
    build_dir, out_dir = (os.path.abspath(p) for p in sys.argv[1:3])
    root = os.path.abspath(".")
    src = os.path.join(root, "src") + os.sep
    tracked = {
        os.path.join(root, p)
        for p in subprocess.run(["git", "ls-files", "-z", "src/*.cpp"], check=True,
                                capture_output=True, text=True).stdout.split("\0") if p
    }
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)

    os.makedirs(out_dir, exist_ok=True)
    units, commands, covered = [], [], set()
    for entry in entries:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        match = UNITY.search(path)
        if match:
            with open(path, encoding="utf-8") as f:
                included = [os.path.normpath(p) for p in INCLUDE.findall(f.read())]
            if not included or not all(p.startswith(src) for p in included):
                continue
            unit = os.path.join(out_dir, f"UnifiedSource-{match[1]}-{match[2]}.cpp")
            with open(unit, "w", encoding="utf-8") as f:
                f.write(f"// The sources of {os.path.relpath(path, build_dir)}, for clang-tidy.\n")
                for p in included:
                    f.write(f'#include "{p}" // NOLINT(bugprone-suspicious-include)\n')
            arguments = entry.get("arguments") or shlex.split(entry["command"])
            places = [i for i, a in enumerate(arguments)
                      if os.path.normpath(os.path.join(entry["directory"], a)) == path]
            if len(places) != 1:
                sys.exit(f"tidy_units: cannot find {path} once in its compile command")
            arguments[places[0]] = unit
            commands.append({"directory": entry["directory"], "file": unit,
                             "arguments": arguments})
            size = sum(os.path.getsize(p) for p in included)
            units.append((size, unit))
            covered.update(included)
        elif path in tracked:
            commands.append(entry)
            units.append((os.path.getsize(path), path))
            covered.add(path)

    with open(os.path.join(out_dir, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(commands, f, indent=1)
    alone = sorted(tracked - covered)
    for p in alone:
        print(f"tidy_units: {os.path.relpath(p, root)} is in no unit of {build_dir}: "
              "checked on its own", file=sys.stderr)
    print(f"tidy_units: {len(covered & tracked)} of {len(tracked)} files of src/ in "
          f"{len(units)} units", file=sys.stderr)
    for _, unit in sorted(units, reverse=True):
        print(unit)
    for p in alone:
        print(p)


if __name__ == "__main__":
    main()
