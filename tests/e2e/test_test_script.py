"""test.sh's closing summary: the skipped tests of every phase with the
reason each printed (a scenario's exit code 77, GoogleTest's GTEST_SKIP),
and a build that fails still ends with the summary, its phase named and the
later phases run, those of its own tests named as not run. The fuzzers'
phase runs the fuzzers alone and the sanitizers' phase every other test of
the shared build. An include that points up a floor fails the includes
phase. Installing asks for the test peers too.

Runs a copy of test.sh whose cmake and ThreadSanitizer programs are
stand-ins, the real installer over stubbed package tools, the real include
check with the repository's floors over the sources planted here, and the
real ctest on test lists written here; the skipping tests are a real
scenario harness call and a real GoogleTest program of the sanitizer
build."""
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import BIN_DIR, SOURCE_DIR, TempFolder, check, finish, skip  # noqa: E402
from script_stubs import (TEST_PEERS, copy_script, package_tool_stubs, requested_packages, run_script,  # noqa: E402
                          stub)

GTEST = os.path.join(BIN_DIR, "ky_tests_engine_cache")
if not os.access(GTEST, os.X_OK):
    skip(f"{GTEST} is not built")
# A test of that program that always skips when run on its own.
DRIVER = "DiskCacheCrashDriver.StoreUntilKilled"
DRIVER_REASON = "only run as the crash test's driver"
TOOL_REASON = "ky-no-such-tool is not installed"
TSAN_PROGRAMS = ["ky_tests_platform", "ky_tests_engine_cache", "ky_tests_engine_server", "ky_tests_engine_settings",
                 "ky_tests_engine_log", "ky_tests_engine_filters", "ky_tests_engine_service",
                 "ky_tests_engine_reverse_proxy", "ky_tests_engine_admin"]

# cmake: configuring succeeds; building the folder named by KY_FAIL_BUILD
# fails as a compile error does.
CMAKE = """#!/bin/sh
echo "cmake $*" >> "$(dirname "$0")/../cmake.log"
if [ "$1" = --build ] && [ "$2" = "$KY_FAIL_BUILD" ]; then
  echo "FAILED: main.cpp.o" >&2
  exit 1
fi
"""


def cmake_text(text):
    return json.dumps(text)  # a CMake quoted argument reads the same escapes for these texts


def test_list(folder, tests):
    """A ctest list in `folder`: (name, command, properties) per test."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as f:
        for name, command, properties in tests:
            f.write(f"add_test({name} {' '.join(cmake_text(a) for a in command)})\n")
            if properties:
                f.write(f"set_tests_properties({name} PROPERTIES {properties})\n")


def summary_of(stdout):
    """The lines from "test.sh summary" on."""
    lines = stdout.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("test.sh summary ("):
            return lines[i:]
    return []


def verdicts(summary):
    """{phase: verdict} of the summary's phase lines ("  <phase> (<where>)  <time>  <verdict>")."""
    found = {}
    for line in summary:
        match = re.match(r"  (\w+) \(.*?\)\s+\d+ (?:min \d+ )?s\s+(.*)$", line)
        if match:
            found[match.group(1)] = match.group(2)
    return found


def skipped_lines(summary):
    """The lines under "skipped tests:"."""
    if "skipped tests:" not in summary:
        return set()
    lines = summary[summary.index("skipped tests:") + 1:]
    return {line.strip() for line in lines if line.startswith("  ")}


BUILD_FAILED = "FAILED: the build failed (see the output above)"
INCLUDE_UP = "FAILED: an include or a library points up a floor (see the output above)"
# A source of the HTTP helpers that includes the administration server.
PLANTED = {"engine/http/Planted.h": '#pragma once\n#include "engine/admin/AdminServer.h"\n'}
NEEDS_TOOL = ("e2e_needs_tool", ["python3", "-c", "import sys; sys.path.insert(0, sys.argv[1]); "
                                 "import kyharness; kyharness.need_tools('ky-no-such-tool')",
                                 os.path.join(SOURCE_DIR, "tests", "e2e")], 'SKIP_RETURN_CODE "77"')
# As gtest_discover_tests registers a test.
GTEST_SKIPS = (DRIVER, [GTEST, f"--gtest_filter={DRIVER}"], 'SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]"')
PASSES = ("passes", ["true"], "")
FAILS = ("fails_on_purpose", ["false"], "")
FUZZ = 'LABELS "fuzz"'
FUZZ_PASSES = ("fuzz_passes", ["true"], FUZZ)
FUZZ_FAILS = ("fuzz_fails", ["false"], FUZZ)
NOT_BUILT = "not run: build-test did not build"

CASES = [
    # name, folder whose build fails, sources planted, build-test's tests,
    # wanted exit code, wanted verdicts by phase, wanted skipped lines,
    # wanted last line
    ("all built", "", {}, [FUZZ_PASSES, NEEDS_TOOL, GTEST_SKIPS, PASSES], 0,
     {"packages": "passed", "includes": "passed", "build": "passed", "fuzzers": "passed",
      "ThreadSanitizer": "passed, 1 skipped", "sanitizers": "passed, 2 skipped"},
     {f"ThreadSanitizer: {DRIVER}: {DRIVER_REASON}", f"sanitizers: {DRIVER}: {DRIVER_REASON}",
      f"sanitizers: e2e_needs_tool: {TOOL_REASON}"},
     "phases: 6 passed, 0 failed"),
    ("a fuzzer fails", "", {}, [FUZZ_FAILS, PASSES], 1,
     {"packages": "passed", "includes": "passed", "build": "passed", "fuzzers": "FAILED: fuzz_fails",
      "ThreadSanitizer": "passed, 1 skipped", "sanitizers": "passed"},
     {f"ThreadSanitizer: {DRIVER}: {DRIVER_REASON}"},
     "phases: 5 passed, 1 failed"),
    ("ThreadSanitizer build fails", "build-tsan", {}, [FUZZ_PASSES, NEEDS_TOOL, PASSES, FAILS], 1,
     {"packages": "passed", "includes": "passed", "build": "passed", "fuzzers": "passed",
      "ThreadSanitizer": BUILD_FAILED, "sanitizers": "FAILED: fails_on_purpose, 1 skipped"},
     {f"sanitizers: e2e_needs_tool: {TOOL_REASON}"},
     "phases: 4 passed, 2 failed"),
    ("shared build fails", "build-test", {}, [FUZZ_PASSES, PASSES], 1,
     {"packages": "passed", "includes": "passed", "build": BUILD_FAILED, "fuzzers": NOT_BUILT,
      "ThreadSanitizer": "passed, 1 skipped", "sanitizers": NOT_BUILT},
     {f"ThreadSanitizer: {DRIVER}: {DRIVER_REASON}"},
     "phases: 3 passed, 1 failed, 2 not run"),
    ("an include points up", "", PLANTED, [FUZZ_PASSES, PASSES], 1,
     {"packages": "passed", "includes": INCLUDE_UP, "build": "passed", "fuzzers": "passed",
      "ThreadSanitizer": "passed, 1 skipped", "sanitizers": "passed"},
     {f"ThreadSanitizer: {DRIVER}: {DRIVER_REASON}"},
     "phases: 5 passed, 1 failed"),
]

for name, fail_build, planted, tests, want_code, want_verdicts, want_skipped, want_last in CASES:
    with TempFolder() as tmp:
        copy_script(tmp, "test.sh")
        copy_script(tmp, "scripts/install-deps.sh")
        copy_script(tmp, "scripts/skipped-tests.py")
        copy_script(tmp, "scripts/check-includes.py")
        copy_script(tmp, "README.md")
        for path, text in planted.items():
            os.makedirs(os.path.dirname(os.path.join(tmp, path)), exist_ok=True)
            with open(os.path.join(tmp, path), "w") as f:
                f.write(text)
        package_tool_stubs(tmp)
        stub(os.path.join(tmp, "tools", "cmake"), CMAKE)
        test_list(os.path.join(tmp, "build-test"), tests)
        for program in TSAN_PROGRAMS:
            # Each stands for a ThreadSanitizer program; the cache tests' one
            # runs the real program on its skipping test, with test.sh's options.
            text = "#!/bin/sh\nexit 0\n"
            if program == "ky_tests_engine_cache":
                text = f"#!/bin/sh\nexec '{GTEST}' \"$@\" --gtest_filter={DRIVER}\n"
            stub(os.path.join(tmp, "build-tsan", "bin", program), text)

        done = run_script(tmp, "test.sh", {"KY_FAIL_BUILD": fail_build}, timeout=120)
        summary = summary_of(done.stdout)
        label = f"{name}: "
        check(done.returncode == want_code, label + f"exit code {done.returncode}\n{done.stdout}\n{done.stderr}")
        check(summary != [], label + f"no summary:\n{done.stdout[-2000:]}")
        check(verdicts(summary) == want_verdicts, label + f"verdicts {verdicts(summary)}")
        check(skipped_lines(summary) == want_skipped, label + f"skipped lines {sorted(skipped_lines(summary))}")
        check(summary[-1:] == [want_last], label + f"last line {summary[-1:]}")
        for path in planted:
            check(f"{path}:2: includes \"engine/admin/AdminServer.h\"" in done.stdout,
                  label + f"{path} not named:\n{done.stdout[-2000:]}")
        built = open(os.path.join(tmp, "cmake.log")).read() if os.path.exists(os.path.join(tmp, "cmake.log")) else ""
        for folder in ("build-tsan", "build-test"):
            check(f"--build {folder}" in built, label + f"{folder} not built: {built!r}")
        packages = requested_packages(tmp)
        check(TEST_PEERS <= packages and "cmake" in packages, label + f"installed {sorted(packages)}")

finish()
