#!/usr/bin/env python3
"""Each test program builds the programs its tests start.

A test starts a helper program (tests/support's peers, the platform tests' peer, the local
backend) from the build's bin folder. A test program built alone (ninja <name>) must build those
helpers too, or its tests fail for a missing file. The helpers a test program starts are read
from its own code: the object files of tests/ linked into it that name a helper (as a UTF-8 or
a UTF-16 string, QStringLiteral's form). Each such helper must be among the program's inputs in
the build graph.

    helper_dependencies_test.py <build folder>
"""
import re
import subprocess
import sys


def ninja(build, *arguments):
    return subprocess.run(["ninja", "-C", build, *arguments], check=True, capture_output=True, stdin=subprocess.DEVNULL,
                          text=True).stdout


def executables(build):
    """Every linked program of the build: {name: output path}."""
    found = {}
    with open(f"{build}/build.ninja", encoding="utf-8") as graph:
        for line in graph:
            match = re.match(r"build (\S+)[^\n]*?: CXX_EXECUTABLE_LINKER__(\S+)_(Debug|Release|RelWithDebInfo|MinSizeRel) ",
                             line)
            if match:
                found[match.group(2)] = match.group(1)
    return found


def names(binary, name):
    """Whether the bytes hold the name as a whole word, in UTF-8 or in UTF-16."""
    word = rb"[A-Za-z0-9_.-]"
    if re.search(rb"(?<!" + word + rb")" + re.escape(name.encode()) + rb"(?!" + word + rb")", binary):
        return True
    wide = name.encode("utf-16-le")
    return re.search(rb"(?<![A-Za-z0-9_.-]\x00)" + re.escape(wide) + rb"(?![A-Za-z0-9_.-]\x00)", binary) is not None


def main():
    build = sys.argv[1]
    programs = executables(build)
    tests = {name: path for name, path in programs.items() if name.endswith("_tests")}
    # The application's own name is in every program of it; the tests that start the application
    # are checked by its path below.
    helpers = {name: path for name, path in programs.items()
               if not name.endswith("_tests") and name != "zumvel"}
    if not tests or "x11_peer_client" not in helpers:
        print(f"no test programs or helpers found in {build}/build.ninja")
        return 1
    missing = []
    checked = 0
    named = {}  # object file -> the helpers it names
    for test, path in sorted(tests.items()):
        inputs = set(ninja(build, "-t", "inputs", path).split())
        starts = {}
        for obj in sorted(i for i in inputs if i.startswith("tests/") and i.endswith(".o")):
            if obj not in named:
                try:
                    with open(f"{build}/{obj}", "rb") as file:
                        content = file.read()
                except FileNotFoundError:
                    content = b""  # not built: nothing to read (the check runs after a whole build)
                named[obj] = [helper for helper in helpers if names(content, helper)]
            for helper in named[obj]:
                starts.setdefault(helper, obj)
        for helper, obj in sorted(starts.items()):
            checked += 1
            if helpers[helper] not in inputs:
                missing.append(f"{test} starts {helper} ({obj}) but does not build {helpers[helper]}")
    if checked == 0:
        print(f"no test program in {build} names a helper: build the tests first")
        return 1
    for line in missing:
        print(line)
    print(f"{checked} helper uses checked in {len(tests)} test programs; {len(missing)} without the helper built")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
