"""A request that goes to its back end on a connection of its own (a POST,
or another method HTTP does not call idempotent) asks the server to close
that connection after its answer ("Connection: close"), and the engine
closes its side only after the server did, through a site and a content
proxy alike. So after a run of POSTs no connection towards the back end
waits in TIME_WAIT on the engine's side (each such wait holds a local port
for a minute: towards any address but loopback a steady flow of POSTs
would run out of them), and no more connections to the back end are open
than before the POSTs. The client's GETs keep the kept connection they
had. A server that does not close is closed on after a while."""
import hashlib
import http.client
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from kyharness import check, finish, tcp_states, wait_for  # noqa: E402
from listeners import both  # noqa: E402
from raw_backend import RawBackend  # noqa: E402

CLIENT_WAIT = 10
ESTABLISHED, TIME_WAIT = "01", "06"


def echo(connection, listener, method, path, body=None):
    """(status, the echo back end's JSON or the body) of one request."""
    headers = {"Host": listener.host.decode()}
    if body is not None:
        headers["Content-Length"] = str(len(body))
    connection.request(method, listener.target(path).decode(), body=body, headers=headers)
    answer = connection.getresponse()
    data = answer.read()
    try:
        return answer.status, json.loads(data)
    except ValueError:
        return answer.status, data


def towards(port):
    """(open, in TIME_WAIT) of the connections towards the back end on
    `port`: the engine's side of them, as the engine is its only client."""
    states = tcp_states(remote_port=port)
    return sum(state == ESTABLISHED for state in states), sum(state == TIME_WAIT for state in states)


def never_closes(request):
    """Answers every request and leaves the connection open."""
    return b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"


with both() as listeners:
    for listener in listeners:
        backend = listener.backend_port
        kept = http.client.HTTPConnection("127.0.0.1", listener.port, timeout=CLIENT_WAIT)
        status, first = echo(kept, listener, "GET", "/echo?n=0")
        check(status == 200, f"{listener}: the first GET: {status} {first}")
        time.sleep(0.2)  # the first GET's back-end connection settles
        open_before, _ = towards(backend)

        wrong = []
        for i in range(100):
            body = b"order=%d;" % i * (i + 1)
            connection = kept if i < 70 else http.client.HTTPConnection("127.0.0.1", listener.port,
                                                                        timeout=CLIENT_WAIT)
            status, answer = echo(connection, listener, "POST", f"/echo?post={i}", body)
            if connection is not kept:
                connection.close()
            if status != 200 or not isinstance(answer, dict) or \
                    answer.get("body_sha256") != hashlib.sha256(body).hexdigest() or \
                    answer.get("request_line", "").split(" ")[0] != "POST":
                wrong.append((i, status, str(answer)[:80]))
            elif not any(line.lower() == "connection: close" for line in answer.get("headers", [])):
                wrong.append((i, "did not ask to close", answer.get("headers")))
        check(not wrong, f"{listener}: POSTs answered wrongly: {wrong[:3]}")

        status, last = echo(kept, listener, "GET", "/echo?n=1")
        check(status == 200 and isinstance(last, dict) and isinstance(first, dict) and
              last.get("peer_port") == first.get("peer_port"),
              f"{listener}: the GETs before and after the POSTs went on back-end connections from ports "
              f"{first.get('peer_port')} and {last.get('peer_port') if isinstance(last, dict) else last}")
        kept.close()

        settled = wait_for(lambda: towards(backend)[0] <= open_before and
                           len(tcp_states(remote_port=backend)) == towards(backend)[0], 10)
        open_after, waiting = towards(backend)
        check(settled and waiting == 0 and open_after <= open_before,
              f"{listener}: after 100 POSTs the engine has {waiting} connections towards the back end in "
              f"TIME_WAIT and {open_after} open, {open_before} before (states "
              f"{sorted(tcp_states(remote_port=backend))[:12]})")
        on_server_side = sum(state == TIME_WAIT for state in tcp_states(local_port=backend))
        check(on_server_side >= 90, f"{listener}: the back end holds {on_server_side} TIME_WAITs of 100 POSTs")

    # A server that answers and keeps the connection open against its word
    # is closed on after a while (the content proxy reaches any origin).
    proxy = listeners[1]
    with RawBackend(never_closes) as stubborn:
        connection = http.client.HTTPConnection("127.0.0.1", proxy.port, timeout=CLIENT_WAIT)
        connection.request("POST", f"http://127.0.0.1:{stubborn.port}/stubborn", body=b"x",
                           headers={"Host": f"127.0.0.1:{stubborn.port}", "Content-Length": "1"})
        answer = connection.getresponse()
        check(answer.status == 200 and answer.read() == b"ok", f"{proxy}: a POST to a server that stays open")
        connection.close()
        ended = wait_for(lambda: stubborn.connections and all(c.ended.is_set() for c in stubborn.connections), 15)
        check(ended, f"{proxy}: the engine still holds the connection of a server that never closed it")

finish()
