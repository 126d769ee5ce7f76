#!/usr/bin/env python3
"""Fake dynamic-DNS provider and fake address service (loopback only).

Answers every GET from a scenario table and logs each request.

  fake_web_service.py --scenario FILE --log FILE [--port N]

Prints "PORT <n>" once listening on 127.0.0.1 (port N, or a free one).

The scenario file is read anew for every request: one rule a line, fields
separated by tabs:
  path  query-part  status  body  hold
The first rule whose path equals the request's path and whose query-part
(may be empty) occurs in the raw query answers. The body may hold \\n, \\r
and \\t escapes; "{port}" becomes this server's port. hold: "hold" never
answers (the connection stays open until the client ends it), "delay=MS"
answers after MS milliseconds. No matching rule: 404.

Each request is appended to the log as one line, tab-separated:
  method  path  raw-query  Authorization-header
"""
import argparse
import socket
import sys
import threading
import time

args = None
log_lock = threading.Lock()


def load_rules():
    rules = []
    try:
        with open(args.scenario, encoding="latin-1") as f:
            for line in f.read().split("\n"):
                if not line:
                    continue
                fields = line.split("\t")
                while len(fields) < 5:
                    fields.append("")
                rules.append(fields[:5])
    except OSError:
        pass
    return rules


def unescape(text):
    return text.replace("\\n", "\n").replace("\\r", "\r").replace("\\t", "\t")


def read_head(conn):
    buf = b""
    while b"\r\n\r\n" not in buf:
        data = conn.recv(65536)
        if not data:
            return None
        buf += data
        if len(buf) > 1 << 20:
            return None
    return buf.partition(b"\r\n\r\n")[0].decode("latin-1")


def serve(conn, port):
    try:
        conn.settimeout(30)
        while True:
            head = read_head(conn)
            if head is None:
                return
            lines = head.split("\r\n")
            method, target, _ = (lines[0].split(" ") + ["", "", ""])[:3]
            path, _, query = target.partition("?")
            authorization = ""
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "authorization":
                    authorization = value.strip()
            with log_lock, open(args.log, "a", encoding="latin-1") as f:
                f.write("\t".join([method, path, query, authorization]) + "\n")
            status, body, hold = 404, "not found", ""
            for rule in load_rules():
                if rule[0] == path and rule[1] in query:
                    status, body, hold = int(rule[2]), unescape(rule[3]).replace("{port}", str(port)), rule[4]
                    break
            if hold == "hold":
                while conn.recv(65536):
                    pass
                return
            if hold.startswith("delay="):
                time.sleep(int(hold[6:]) / 1000.0)
            data = body.encode("latin-1")
            conn.sendall(("HTTP/1.1 %d X\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
                          % (status, len(data))).encode("latin-1") + data)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", args.port))
    except OSError as error:
        print("BIND FAILED %s" % error, flush=True)
        return 1
    listener.listen(16)
    port = listener.getsockname()[1]
    print("PORT %d" % port, flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, port), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
