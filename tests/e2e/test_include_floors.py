"""The include check of test.sh (scripts/check-includes.py) on a copy of the
source folders and README.md: the tree as it stands passes; each include
planted into the copy that points up a floor or sideways, each library
dependency that does, and a floors table that is no ladder fails it, naming
the place. An include down the floors, straight or through what a lower
floor may include, passes."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import SOURCE_DIR, TempFolder, check, finish  # noqa: E402

SCRIPT = os.path.join(SOURCE_DIR, "scripts", "check-includes.py")
FOLDERS = ["platform", "common", "engine", "gui"]

# The file planted into (appended to, or made), its text, the wanted exit
# code and what the output must hold.
CASES = [
    # The pipeline reaching the server container, which stands beside it.
    ("engine/pipeline/ProxyConnection.cpp", '#include "engine/service/ServerContainer.h"\n', 1,
     'engine/pipeline/ProxyConnection.cpp:{line}: includes "engine/service/ServerContainer.h" from engine/service/'),
    ("common/StringList.h", '#include "engine/http/HeaderRoutines.h"\n', 1,
     'common/StringList.h:{line}: includes "engine/http/HeaderRoutines.h" from engine/http/'),
    ("gui/LoginForm.cpp", '#include "engine/admin/AdminLogin.h"\n', 1,
     'gui/LoginForm.cpp:{line}: includes "engine/admin/AdminLogin.h" from engine/admin/, which gui/'),
    ("engine/reverse_proxy/ReverseProxy.h", '#include "engine/content_proxy/ContentProxy.h"\n', 1,
     'engine/reverse_proxy/ReverseProxy.h:{line}: includes "engine/content_proxy/ContentProxy.h"'),
    # A name beside the file counts where it lands.
    ("engine/http/DigestAuth.h", '#include "../admin/AdminServer.h"\n', 1,
     'engine/http/DigestAuth.h:{line}: includes "../admin/AdminServer.h" from engine/admin/'),
    ("engine/log/AccessLog.cpp", '#include "tests/support/TestListener.h"\n', 1,
     'engine/log/AccessLog.cpp:{line}: includes "tests/support/TestListener.h", which is in no folder'),
    # A new folder without a row would take the engine program's floor.
    ("engine/extra/Extra.cpp", '#include "engine/admin/AdminServer.h"\n', 1,
     "engine/extra/Extra.cpp: engine/extra/ has no row of its own"),
    ("engine/log/CMakeLists.txt", "target_link_libraries(ky_engine_log PUBLIC ky_engine_pipeline)\n", 1,
     "engine/log/CMakeLists.txt: ky_engine_log links ky_engine_pipeline of engine/pipeline/"),
    ("README.md", None, 2, "the row of engine/http/ names engine/admin/, which is not a row above it"),
    # Down the floors through the rows below: the administration server's row
    # names neither folder itself.
    ("engine/admin/AdminServer.cpp", '#include "engine/http/HeaderRoutines.h"\n#include "platform/Loop.h"\n', 0,
     "every include and library on its floor"),
]


def run(root):
    return subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True, timeout=60)


with TempFolder() as tmp:
    for folder in FOLDERS:
        shutil.copytree(os.path.join(SOURCE_DIR, folder), os.path.join(tmp, folder))
    shutil.copy(os.path.join(SOURCE_DIR, "README.md"), tmp)

    done = run(tmp)
    check(done.returncode == 0, f"the tree as it stands: exit {done.returncode}\n{done.stdout}{done.stderr}")

    for path, text, want_code, want in CASES:
        full = os.path.join(tmp, path)
        original = open(full).read() if os.path.exists(full) else None
        if path == "README.md":
            planted = original.replace("| `engine/http/` | `common/` |", "| `engine/http/` | `common/`, `engine/admin/` |")
            check(planted != original, "README.md: the row of engine/http/ was not found")
        else:
            planted = (original or "") + text
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(planted)
        line = len((original or "").splitlines()) + 1
        done = run(tmp)
        output = done.stdout + done.stderr
        check(done.returncode == want_code, f"{path}: exit {done.returncode}, wanted {want_code}\n{output}")
        check(want.format(line=line) in output, f"{path}: {want.format(line=line)!r} not in\n{output}")
        if original is None:
            shutil.rmtree(os.path.dirname(full))
        else:
            with open(full, "w") as f:
                f.write(original)

finish()
