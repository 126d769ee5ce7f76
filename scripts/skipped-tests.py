#!/usr/bin/env python3
"""Prints the skipped tests of test reports, one "name: reason" line each.

Reads ctest's JUnit reports (ctest --output-junit) and GoogleTest's XML
reports (--gtest_output=xml); files that do not exist are passed over (a
program that ended before writing one). The reason is what the test
printed: a scenario's "SKIPPED: <reason>" line before its exit code 77, or
the message of GTEST_SKIP().
"""
import sys
import xml.etree.ElementTree as ElementTree

LONGEST_REASON = 160


def first_line(text):
    for line in text.splitlines():
        if line.strip():
            line = line.strip()
            return line if len(line) <= LONGEST_REASON else line[:LONGEST_REASON - 3] + "..."
    return ""


def reason_from_output(output):
    """The reason in a test's output: the scenario harness's line, else the
    lines GoogleTest prints under "<file>:<line>: Skipped"."""
    lines = output.splitlines()
    for line in reversed(lines):
        if line.startswith("SKIPPED: "):
            return first_line(line[len("SKIPPED: "):])
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            rest = []
            for following in lines[i + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                rest.append(following)
            return first_line("\n".join(rest))
    return ""


def skipped_tests(path):
    """(name, reason) of each skipped test in the report at `path`."""
    try:
        root = ElementTree.parse(path).getroot()
    except FileNotFoundError:
        return []
    except ElementTree.ParseError as error:
        return [(path, f"the report could not be read ({error})")]
    found = []
    for case in root.iter("testcase"):
        skipped = case.find("skipped")
        if skipped is None:
            continue
        if case.get("result") == "skipped":
            # GoogleTest: the message is "<file>:<line>" and the text given.
            name = f"{case.get('classname')}.{case.get('name')}"
            reason = first_line((skipped.get("message") or "").partition("\n")[2])
        else:
            name = case.get("name")
            reason = reason_from_output(case.findtext("system-out") or "")
            if not reason and skipped.get("message"):
                reason = "no reason printed (" + skipped.get("message") + ")"
        found.append((name, reason or "no reason printed"))
    return found


def main(paths):
    for path in paths:
        for name, reason in skipped_tests(path):
            print(f"{name}: {reason}")


if __name__ == "__main__":
    main(sys.argv[1:])
