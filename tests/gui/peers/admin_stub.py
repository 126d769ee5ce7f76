#!/usr/bin/env python3
"""Plays what the engine's administration server will not do, for the KyGUI
tests: everything an engine does on its own is tested against the real one.

Serves XML POSTs over plain HTTP on 127.0.0.1 (port chosen by the system)
and prints "READY <port>" once it listens. A control file, read at every
request, picks the behaviour:

  mode=normal    CHECK_CONNECTION and GET_DYNAMIC_DNS_DOMAINS (no domains)
                 answered, wrong password refused
  mode=error     every request answered ERROR "stub error"
  mode=warning   every request answered WARNING_TYPE
  mode=hang      no answer; the connection stays open
  mode=close     the connection is closed without an answer
  mode=status500 HTTP 500
  mode=garbage   status 200 with a body that is no XML
  mode=slow      the normal answer after delay=<seconds>

Each request is logged as one line "<requestType>\t<password>\t<user agent>"
to the log file, and as one JSON line {"type": ..., "fields": {...}} to the
requests file when one is given. In normal mode an answers file (JSON, read
at every request) may script the answer of a request type:
{"INITIALIZE": {"rproxyServerNameList": "A,B", ...}, ...}; a type it names
is answered with its fields. A key "TYPE field=value" scripts the answer of
the requests of that type whose field has that value (one rule's data, say)
and is preferred to the type's own key.
"""
import json
import argparse
import socket
import sys
import threading
import time
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

ARGS = None
LOG_LOCK = threading.Lock()


def control():
    values = {"mode": "normal", "delay": "0"}
    try:
        with open(ARGS.control, encoding="utf-8") as f:
            for line in f:
                if "=" in line:
                    key, value = line.strip().split("=", 1)
                    values[key] = value
    except FileNotFoundError:
        pass
    return values


def answer(response_type, fields):
    data = "".join(f"<{k}>{escape(v)}</{k}>" for k, v in fields)
    return (f'<?xml version="1.0"?>\r\n<message><type>response</type><responseType>{response_type}'
            f"</responseType><data>{data}</data></message>\r\n").encode()


def scripted_answers():
    if not ARGS.answers:
        return {}
    try:
        with open(ARGS.answers, encoding="utf-8") as f:
            return json.load(f)
    except (FileNotFoundError, ValueError):
        return {}


def normal_answer(request_type, password, fields):
    if password != ARGS.password:
        return answer("ERROR", [("errorMessage", "Authentication Error: wrong password!")])
    scripted = scripted_answers()
    for key, values in scripted.items():
        head, _, condition = key.partition(" ")
        name, _, value = condition.partition("=")
        if head == request_type and condition and fields.get(name) == value:
            return answer(request_type, list(values.items()))
    if request_type in scripted:
        return answer(request_type, list(scripted[request_type].items()))
    if request_type == "CHECK_CONNECTION":
        return answer("CHECK_CONNECTION", [("result", "true")])
    if request_type == "GET_DYNAMIC_DNS_DOMAINS":
        # An engine without domains: the Dynamic DNS page reads it whenever
        # it comes to the front.
        return answer("GET_DYNAMIC_DNS_DOMAINS", [("dynamicDNSDomainList", "")])
    return answer("ERROR", [("errorMessage", "Undefined Command: " + request_type)])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # An answer's head and body leave as they are written, as an engine's
    # do: Nagle's algorithm would hold the body back for the client's
    # delayed ACK, and that stall would pace every exchange of the tests.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        request_type, password, fields = "", "", {}
        try:
            root = ET.fromstring(body)
            request_type = root.findtext("requestType") or ""
            password = root.findtext("adminlogindata/password") or ""
            data = root.find("data")
            if data is not None:
                fields = {child.tag: child.text or "" for child in data}
        except ET.ParseError:
            request_type = "<unreadable>"
        with LOG_LOCK:
            with open(ARGS.log, "a", encoding="utf-8") as f:
                f.write(f"{request_type}\t{password}\t{self.headers.get('User-Agent', '')}\n")
            if ARGS.requests:
                with open(ARGS.requests, "a", encoding="utf-8") as f:
                    f.write(json.dumps({"type": request_type, "fields": fields}) + "\n")

        settings = control()
        mode = settings["mode"]
        if mode == "hang":
            time.sleep(600)
            return
        if mode == "close":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if mode == "status500":
            self.send_error(500)
            return
        if mode == "garbage":
            payload = b"this is <not xml"
        elif mode == "error":
            payload = answer("ERROR", [("errorMessage", "stub error")])
        elif mode == "warning":
            payload = answer("WARNING_TYPE", [("warningMessage", "Authentication Error!")])
        else:
            if mode == "slow":
                time.sleep(float(settings["delay"]))
            payload = normal_answer(request_type, password, fields)
        self.send_response(200)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--control", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--password", default="right")
    parser.add_argument("--answers", default="")
    parser.add_argument("--requests", default="")
    ARGS = parser.parse_args()

    http = Server(("127.0.0.1", 0), Handler)
    ARGS.http_port = http.server_address[1]
    threading.Thread(target=http.serve_forever, daemon=True).start()
    print(f"READY {ARGS.http_port}", flush=True)
    # Ends with the test: stdin closes or the process is killed.
    sys.stdin.read()


if __name__ == "__main__":
    main()
