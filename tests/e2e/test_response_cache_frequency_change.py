"""A change of the verify-frequency table takes effect at once while
requests keep coming.

With the override on and html at 60 s, requests for .html and for ever new
extensions flow through the site; then the administration command sets html
to 5 s. Within 2 s a new .html answer that the cache stores carries an
Expires 5 s after its Date (not 60), and a copy stored before the change is
asked of the origin again once it is 5 s old.
"""
import email.utils
import http.client
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import TempFolder, check, declared, finish  # noqa: E402
from cache_setup import header, running  # noqa: E402

# The new extensions come at most this often, so that the levels the cache
# remembers for them stay below the count at which it forgets them all.
NEW_EXTENSION_PERIOD = 0.005


def set_levels(setup, html_level):
    fields = declared("SET_CACHE_OPTIONS", cacheSize="64", cacheMaxObjectSize="16", diskCacheSize="0",
                      diskCacheMaxObjectSize="0", overrideServerFrequency="true",
                      verifyFrequencyExtensions="html,css", frequencyLevels=f"{html_level},60")
    return setup.admin.ask("SET_CACHE_OPTIONS", fields)[1].get("result") == "true"


def expires_after_date(setup, path):
    """Seconds from the Date to the Expires of a GET of `path` through the
    site; None without both."""
    _, status, head, _ = setup.fetch("rp", path)
    date, expires = header(head, "Date"), header(head, "Expires")
    if status != 200 or not date or not expires:
        return None
    return (email.utils.parsedate_to_datetime(expires) - email.utils.parsedate_to_datetime(date)).total_seconds()


def load(setup, stop, failures):
    """Two clients until `stop`: one asks for a held .html and .css page in
    turn, the other for a page of a new extension each time."""
    def run(targets, pause):
        connection = http.client.HTTPConnection("127.0.0.1", setup.site_port, timeout=10)
        n = 0
        while not stop.is_set():
            n += 1
            try:
                connection.request("GET", targets(n))
                answer = connection.getresponse()
                answer.read()
                if answer.status != 200:
                    failures.append(answer.status)
            except (OSError, http.client.HTTPException) as error:
                failures.append(repr(error))
                connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", setup.site_port, timeout=10)
            time.sleep(pause)
        connection.close()

    threads = [threading.Thread(target=run, args=(lambda n: ("/load/a.html", "/load/s.css")[n % 2], 0), daemon=True),
               threading.Thread(target=run, args=(lambda n: f"/load/page{n}.e{n}", NEW_EXTENSION_PERIOD),
                                daemon=True)]
    for thread in threads:
        thread.start()
    return threads


with TempFolder() as data, running(data) as setup:
    check(set_levels(setup, 60), "SET_CACHE_OPTIONS (html 60) refused")
    before = expires_after_date(setup, "/probe/before.html")
    check(before is not None and 55 <= before <= 65, f"html at 60 s: Expires {before} s after the Date")
    setup.fetch("rp", "/held.html")
    stored = time.monotonic()

    stop, failures = threading.Event(), []
    threads = load(setup, stop, failures)
    time.sleep(1.0)
    check(set_levels(setup, 5), "SET_CACHE_OPTIONS (html 5) refused")
    changed = time.monotonic()

    # A new answer within 2 s goes by the new level.
    seen, n = None, 0
    while seen is None and time.monotonic() < changed + 2.0:
        n += 1
        after = expires_after_date(setup, f"/probe/after{n}.html")
        if after is not None and after <= 10:
            seen = time.monotonic() - changed
    check(seen is not None, f"html at 5 s: {n} answers in 2 s, the last with Expires {after} s after the Date")

    # The copy held from before the change is asked of the origin again
    # once 5 s old (a little later on a slow machine), not after 60 s.
    while len(setup.hits("/held.html")) < 2 and time.monotonic() < stored + 5.0 + 2.0:
        setup.fetch("rp", "/held.html")
        time.sleep(0.2)
    age = time.monotonic() - stored
    check(len(setup.hits("/held.html")) == 2, f"the copy held before the change still answered at {age:.1f} s")

    stop.set()
    for thread in threads:
        thread.join(15)
    check(not failures, f"load answers other than 200: {failures[:5]}")
    print(f"the new level showed {seen} s after the command")

finish()
