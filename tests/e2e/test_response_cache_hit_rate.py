"""The response cache's hit rate counts each client request once, however
many times the request looks its copy up: a site request whose first
server fails goes to the next (and looks up again) and is still one
request of the cache.

A site with the cache on, whose rule sends first to a port where nothing
listens and then to its backup, an origin that answers fresh copies: the
first GET fails over and stores the copy, the second is a hit. The
administration server then reads a hit rate of 50%."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import Admin, check, finish, free_port, stop_peer  # noqa: E402
from rp_setup import reverse_proxy_site  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "peers"))
import cache_origin  # noqa: E402

origin_port = free_port()
origin = cache_origin.start(origin_port)
try:
    rules = [("http://failover.test/", f"TargetServers={{dead}},http://127.0.0.1:{origin_port}/\n")]
    # Weight 1 makes the origin a backup: the server that fails comes first.
    with reverse_proxy_site(rules, https=False, cache=True, servers=(origin_port,),
                            capacities={origin_port: 1}) as site:
        url = f"http://127.0.0.1:{site['http']}/page?cc=max-age=600"
        for attempt in range(2):
            done = subprocess.run(["curl", "-s", "--max-time", "20", "-o", "/dev/null", "-w", "%{http_code}",
                                   "-H", "Host: failover.test", url], capture_output=True)
            check(done.stdout == b"200", f"GET {attempt + 1}: {done.stdout!r}")
        done = subprocess.run(["curl", "-s", f"http://127.0.0.1:{origin_port}/__hits"], capture_output=True)
        check(done.stdout.decode().count("/page") == 1, f"the origin was asked {done.stdout!r}")
        _, fields = Admin(site["admin"][0]).ask("GET_CACHE_DATA")
        check(fields.get("totalCacheHitRate") in ("50%", "50.00%", "50.0%"),
              f"hit rate after a failed-over miss and a hit: {fields.get('totalCacheHitRate')}")
        check(site["engine"].stop() == 0, "engine exit code")
finally:
    stop_peer(origin)

finish()
