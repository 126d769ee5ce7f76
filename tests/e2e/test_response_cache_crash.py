"""The disk tier survives kill -9 while both proxies store answers, 20 times.

Each round clients store new pages of bounded size through the site and the
content proxy, and the engine is killed at a random moment: at once, or
after a SIGTERM, while the stop writes attributes and the index (or after
it ended).
After each restart "index.ini" parses, every file of ours in the folder
belongs to an entry the index lists (its body and its attributes both) once
the start's removal of leftovers has run, a foreign file is still there,
and a listed entry is served whole; after the
last round, with the origin stopped, a listed entry comes from the cache
whole or not at all (the start dropped it), never cut or mixed.
"""
import hashlib
import os
import random
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import TempFolder, check, finish, stop_peer, wait_for  # noqa: E402
from cache_setup import FRESH, Setup, body_of, cache_files, listed_keys  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "peers"))
import cache_origin  # noqa: E402

ROUNDS = 20
SIZE = 50000
SAMPLE = 4  # listed entries fetched per round, 40 after the last


def own_stem(name):
    for extension in (".kycache", ".ini"):
        stem = name[:-len(extension)]
        if name.endswith(extension) and len(stem) == 40 and all(c in "0123456789abcdef" for c in stem):
            return stem
    return None


def store_pages(setup, kind, round_, stop):
    i = 0
    while not stop.is_set():
        setup.fetch(kind, f"/{kind}/crash{round_}-{i}?{FRESH}&n={SIZE}", "--max-time", "5")
        i += 1


with TempFolder() as data:
    setup = Setup(data)
    folder = os.path.join(data, "cache")
    os.makedirs(folder, mode=0o700)
    foreign = os.path.join(folder, "notes.txt")
    with open(foreign, "w") as f:
        f.write("not the cache's")
    origin = cache_origin.start(setup.origin_port)
    engine = setup.start()
    chance = random.Random(16)
    started = time.monotonic()
    served = 0
    try:
        for round_ in range(ROUNDS):
            stop = threading.Event()
            writers = [threading.Thread(target=store_pages, args=(setup, kind, round_, stop)) for kind in ("rp", "cp")]
            for writer in writers:
                writer.start()
            time.sleep(chance.uniform(0.15, 0.4))
            if round_ % 2 == 0:
                # The stop's writes (attributes, index) cut at any point,
                # or, now and then, not at all.
                engine.proc.send_signal(signal.SIGTERM)
                time.sleep(chance.uniform(0.0, 0.7))
            engine.stop(signal.SIGKILL)
            stop.set()
            for writer in writers:
                writer.join()
            engine = setup.start()

            # What the kill left of entries the start cannot load is
            # removed in the background once the listeners are open: within
            # a few seconds, with no client storing meanwhile.
            keys = listed_keys(folder)
            listed = {hashlib.sha1(key.encode("latin-1")).hexdigest() for key in keys}

            def folder_state():
                names = cache_files(folder)
                stems = [own_stem(name) for name in names if name != "index.ini"]
                bodies = {name[:-8] for name in names if name.endswith(".kycache")}
                attributes = {name[:-4] for name in names if name.endswith(".ini") and name != "index.ini"}
                return names, bodies ^ attributes, {stem for stem in stems if stem is not None} - listed

            wait_for(lambda: not any(folder_state()[1:]), timeout=15)
            names, orphans, unlisted = folder_state()
            check("notes.txt" in names, f"round {round_}: a foreign file in the cache folder was deleted")
            check(not orphans, f"round {round_}: orphan cache files {sorted(orphans)}")
            check(not unlisted, f"round {round_}: files of entries the index does not list: {sorted(unlisted)}")

            # Listed entries are served whole (from the cache, or from the
            # origin when the start dropped them); after the last round,
            # with the origin stopped, from the cache whole or not at all.
            last = round_ == ROUNDS - 1
            if last:
                stop_peer(origin)
            for key in chance.sample(keys, min(40 if last else SAMPLE, len(keys))):
                target = key[key.index("/", key.index(">")):]
                kind = "rp" if key.startswith("<RProxy:") else "cp"
                _, status, _, body = setup.fetch(kind, target, "--max-time", "10")
                check(status == 200 or last, f"round {round_}: {key} not served: {status}")
                check(status != 200 or body == body_of(target.split("?")[0], SIZE),
                      f"round {round_}: {key} served {len(body)} bytes that are not the page")
                served += last and status == 200
        check(served > 0, "no listed entry was ever served from the cache")
        print(f"{ROUNDS} rounds in {time.monotonic() - started:.1f} s, {served} listed entries served", flush=True)
    finally:
        engine.__exit__(None, None, None)
        stop_peer(origin)

finish()
