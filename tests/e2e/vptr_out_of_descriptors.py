"""out_of_descriptors.supp keeps the vptr check from halting an engine that
has no descriptor free: the program given (vptr_out_of_descriptors.cpp)
makes a sound downcast, new to the check, with every descriptor taken.
Run as the other processes of the sanitizer build are, it is reported, so
it does reach the state where the check cannot read a vtable; run as
kyharness.out_of_descriptors_on_purpose runs a scenario's engines, it
goes through unreported.

Usage: vptr_out_of_descriptors.py PROGRAM"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, out_of_descriptors_on_purpose  # noqa: E402

REPORT = "does not point to an object of type"


def run(program):
    """Exit status and standard error of `program`."""
    done = subprocess.run([program], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stderr


program = sys.argv[1]
status, err = run(program)
check(status != 0 and REPORT in err,
      f"without the suppressions the cast should be reported and halt the program: exit {status}\n{err}")

out_of_descriptors_on_purpose()
status, err = run(program)
check(status == 0 and "runtime error" not in err,
      f"with out_of_descriptors.supp the cast should go through unreported: exit {status}\n{err}")
finish()
