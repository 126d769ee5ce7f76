"""A second engine on the same data folder refuses to run and touches no
file; an engine on another folder runs alongside."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Engine, TempFolder, check, finish, prepare_folder, settled_snapshot, snapshot  # noqa: E402

with TempFolder() as first_folder, TempFolder() as other_folder:
    prepare_folder(first_folder)
    prepare_folder(other_folder)
    with Engine("--data-dir", first_folder) as first:
        check(first.wait_running(), f"first engine did not start: {first.stderr()}")
        # What the first engine writes itself is done before the second comes.
        before = settled_snapshot(first_folder)
        check("Ky.ini" in before, f"no Ky.ini after the first start: {sorted(before)}")

        # Also through another spelling of the same folder.
        for spelling in (first_folder, first_folder + "/./"):
            with Engine("--data-dir", spelling) as second:
                code = second.wait()
                check(code == 1, f"second engine ({spelling}): exit code {code}")
                want = f"KyEngine: another engine is already running on {first_folder}"
                check(want in second.stderr(), f"second engine message: {second.stderr()!r}")
            after = snapshot(first_folder)
            check(after == before, f"the second engine changed the folder: {sorted(before)} -> {sorted(after)}")

        with Engine("--data-dir", other_folder) as other:
            check(other.wait_running(), f"engine on another folder did not start: {other.stderr()}")
            check(other.stop() == 0, "engine on another folder: exit code")

        check(first.proc.poll() is None, "the first engine ended")
        check(first.stop() == 0, "first engine: exit code")

    # Once the first has stopped, the folder is free again.
    with Engine("--data-dir", first_folder) as again:
        check(again.wait_running(), f"restart on the freed folder failed: {again.stderr()}")
        check(again.stop() == 0, "restart: exit code")

finish()
