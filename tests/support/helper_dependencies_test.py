#!/usr/bin/env python3
"""Each test program builds the programs its tests start.

A test starts a helper program (tests/support's peers, the platform tests' peer, the local
backend) from the build's bin folder. A test program built alone (ninja <name>) must build those
helpers too, or its tests fail for a missing file. The helpers a test program starts are read
from its own code: the sources under tests/ of the objects linked into it that name a helper in
a string literal. Each such helper must be among the program's inputs in the build graph.

    helper_dependencies_test.py <build folder> <source folder>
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


def source_of(obj):
    """The source an object of tests/ is compiled from: tests/x/CMakeFiles/t.dir/y/Z.cpp.o is tests/x/y/Z.cpp."""
    match = re.match(r"(.*?)CMakeFiles/[^/]+\.dir/(.*)\.o$", obj)
    return match.group(1) + match.group(2) if match else None


def named_helpers(text, pattern):
    """The helpers the source names inside a string literal ("…name…")."""
    found = set()
    for literal in re.findall(r'"((?:[^"\\\n]|\\.)*)"', text):
        found.update(pattern.findall(literal))
    return found


# Programs that name a helper without starting it.
NAMED_NOT_STARTED = {
    ("updates_tests", "zumvel-backend"),  # the backend's place inside the update archives it builds
}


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
    named = {}  # source file -> the helpers it names
    word = r"[A-Za-z0-9_.-]"
    pattern = re.compile(r"(?<!" + word + r")(" + "|".join(re.escape(h) for h in sorted(helpers, key=len, reverse=True))
                         + r")(?!" + word + r")")
    source_root = sys.argv[2]
    for test, path in sorted(tests.items()):
        inputs = set(ninja(build, "-t", "inputs", path).split())
        starts = {}
        for obj in sorted(i for i in inputs if i.startswith("tests/") and i.endswith(".o")):
            source = source_of(obj)
            if source is None:
                continue
            if source not in named:
                try:
                    with open(f"{source_root}/{source}", encoding="utf-8", errors="replace") as file:
                        named[source] = named_helpers(file.read(), pattern)
                except FileNotFoundError:
                    named[source] = set()  # generated in the build folder (moc): names no helper
            for helper in named[source]:
                starts.setdefault(helper, source)
        for helper, obj in sorted(starts.items()):
            if (test, helper) in NAMED_NOT_STARTED:
                continue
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
