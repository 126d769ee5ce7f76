#!/usr/bin/env python3
"""A stand-in for the engine's administration server, for the KyGUI tests.

Serves XML POSTs on one plain HTTP and one HTTPS port on 127.0.0.1 (ports
chosen by the system) and prints "READY <http> <https>" once both listen.
A control file, read at every request, picks the behaviour:

  mode=normal    INITIALIZE and CHECK_CONNECTION answered, wrong password refused
  mode=error     every request answered ERROR "stub error"
  mode=warning   every request answered WARNING_TYPE
  mode=hang      no answer; the connection stays open
  mode=close     the connection is closed without an answer
  mode=status500 HTTP 500
  mode=garbage   status 200 with a body that is no XML
  mode=slow      the normal answer after delay=<seconds>
  cert=1|2       which certificate new HTTPS connections get

Each request is logged as one line "<requestType>\t<password>\t<user agent>"
to the log file.
"""
import argparse
import socket
import ssl
import sys
import threading
import time
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

ARGS = None
LOG_LOCK = threading.Lock()


def control():
    values = {"mode": "normal", "cert": "1", "delay": "0"}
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


def normal_answer(request_type, password):
    if password != ARGS.password:
        return answer("ERROR", [("errorMessage", "Authentication Error: wrong password!")])
    if request_type == "INITIALIZE":
        return answer("INITIALIZE", [
            ("rproxyServerNameList", ARGS.rproxy),
            ("cproxyServerNameList", ARGS.cproxy),
            ("engineVersion", "3.0.1R"),
            ("adminServerIP", "0.0.0.0"),
            ("adminServerPort", str(ARGS.http_port)),
            ("adminServerSecurePort", str(ARGS.https_port)),
            ("IPStatusString", "LAN IP: 127.0.0.1"),
        ])
    if request_type == "CHECK_CONNECTION":
        return answer("CHECK_CONNECTION", [("result", "true")])
    return answer("ERROR", [("errorMessage", "Undefined Command: " + request_type)])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        request_type, password = "", ""
        try:
            root = ET.fromstring(body)
            request_type = root.findtext("requestType") or ""
            password = root.findtext("adminlogindata/password") or ""
        except ET.ParseError:
            request_type = "<unreadable>"
        with LOG_LOCK, open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(f"{request_type}\t{password}\t{self.headers.get('User-Agent', '')}\n")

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
            payload = normal_answer(request_type, password)
        self.send_response(200)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class TlsServer(Server):
    def __init__(self, address, handler, contexts):
        super().__init__(address, handler)
        self.contexts = contexts

    def get_request(self):
        sock, address = self.socket.accept()
        context = self.contexts[control()["cert"]]
        # The handshake runs in the handler's thread, on its first read.
        return context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    return context


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert1", required=True)
    parser.add_argument("--key1", required=True)
    parser.add_argument("--cert2", required=True)
    parser.add_argument("--key2", required=True)
    parser.add_argument("--control", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--password", default="right")
    parser.add_argument("--rproxy", default="Site1,Site2")
    parser.add_argument("--cproxy", default="Proxy1")
    ARGS = parser.parse_args()

    http = Server(("127.0.0.1", 0), Handler)
    https = TlsServer(("127.0.0.1", 0), Handler,
                      {"1": tls_context(ARGS.cert1, ARGS.key1), "2": tls_context(ARGS.cert2, ARGS.key2)})
    ARGS.http_port = http.server_address[1]
    ARGS.https_port = https.server_address[1]
    for server in (http, https):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"READY {ARGS.http_port} {ARGS.https_port}", flush=True)
    # Ends with the test: stdin closes or the process is killed.
    sys.stdin.read()


if __name__ == "__main__":
    main()
