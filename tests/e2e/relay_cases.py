"""Requests to a back end of the scenario's own through a site or a content
proxy alike (listeners.both()), for the scenarios on how often a request
reaches its back end: where a client connects and how it names a path on
that back end (`through`; a site's listener names its rule's host in
`listener.route`), one exchange on a client connection (`exchange`),
curl's arguments for one transfer (`curl_args`), and requests sent across
a back end's close of its idle connections (`idle_close_sweep`)."""
import http.client
import threading
import time

CLIENT_WAIT = 10  # seconds a client waits for its answer


def through(listener, port, path):
    """(connect host, connect port, request target, Host) of `path` on the
    back end on `port`, through `listener`."""
    if listener.absolute:
        return "127.0.0.1", listener.port, f"http://127.0.0.1:{port}{path}", f"127.0.0.1:{port}"
    return "127.0.0.1", listener.port, path, listener.route


def exchange(connection, listener, port, method, path, body=None):
    """(status, body) of one request on `connection`; (0, error) when no
    answer came."""
    _, _, target, host = through(listener, port, path)
    headers = {"Host": host}
    if body is not None:
        headers["Content-Length"] = str(len(body))
    try:
        connection.request(method, target, body=body, headers=headers)
        answer = connection.getresponse()
        return answer.status, answer.read()
    except (OSError, http.client.HTTPException) as error:
        connection.close()
        return 0, repr(error).encode()


def curl_args(listener, port, path):
    """curl's arguments for one transfer of `path` on the back end on
    `port`: its status printed on a line of its own."""
    _, _, target, host = through(listener, port, path)
    proxy = ["-x", f"http://127.0.0.1:{listener.port}"] if listener.absolute else []
    url = target if listener.absolute else f"http://127.0.0.1:{listener.port}{path}"
    headers = [] if listener.absolute else ["-H", f"Host: {host}"]
    return [*proxy, *headers, "-o", "/dev/null", "-w", "%{http_code}\\n", url]


def idle_close_sweep(listener, port, method, connections=6, rounds=40):
    """`method` requests with small bodies to the back end on `port`
    (raw_backend.idle_closing_backend(0.2), which answers each with its
    body's length) on `connections` kept client connections, each after a
    pause that sweeps across the moment the back end closes its idle
    connection. (requests sent, [(status, answer) of each one answered
    wrongly, and one for the requests a sweep never sent])."""
    results, lock = [], threading.Lock()

    def sweep(k):
        connection = http.client.HTTPConnection("127.0.0.1", listener.port, timeout=CLIENT_WAIT)
        for i in range(rounds):
            body = b"q" * (10 + k)
            status, answer = exchange(connection, listener, port, method, "/q", body)
            with lock:
                results.append((status, answer, len(body)))
            time.sleep(0.15 + 0.1 * (i * connections + k) / (rounds * connections))
        connection.close()

    threads = [threading.Thread(target=sweep, args=(k,)) for k in range(connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    wrong = [(status, answer[:60]) for status, answer, length in results
             if status != 200 or answer != str(length).encode()]
    if len(results) != connections * rounds:
        wrong.append((0, f"{connections * rounds - len(results)} requests never sent"))
    return len(results), wrong
