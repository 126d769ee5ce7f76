#!/usr/bin/env python3
"""The maker's version file, for the KyGUI version check: HTTPS on
127.0.0.1 with the certificate given (made by the test under its own CA).
Prints "READY <port>" once it listens. The path picks the answer:

  /same       the engine's and the program's version, "3.0.1R"
  /newer      a newer version with download links on this host
  /newer-gui  the engine's version but a newer program (3.0.2R engine...)
  /big        a file of 9 KiB
  /foreign    a newer version whose link is on another host
  /silent     no answer for 20 s
  /missing    404
"""
import argparse
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None


def version_file(version, engine_url, gui_url, note):
    return f"{version}\r\n{engine_url}\r\n{gui_url}\r\n{note}".encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        here = f"https://127.0.0.1:{ARGS.port}"
        path = self.path.split("?")[0]
        if path == "/silent":
            time.sleep(20)
            return
        if path == "/same":
            body = version_file(ARGS.version, here + "/engine", here + "/gui", "Nothing new.")
        elif path == "/newer":
            body = version_file("3.1.0R", here + "/engine", here + "/gui", "Faster.\r\nSafer.")
        elif path == "/newer-gui":
            body = version_file(ARGS.engine_version, here + "/engine", here + "/gui", "A new program.")
        elif path == "/big":
            body = version_file("3.1.0R", here + "/engine", here + "/gui", "x" * 9216)
        elif path == "/foreign":
            body = version_file("3.1.0R", "https://elsewhere.example/engine", here + "/gui", "Elsewhere.")
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--version", default="3.0.1R")
    parser.add_argument("--engine-version", default="3.0.1R")
    ARGS = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(ARGS.cert, ARGS.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    ARGS.port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"READY {ARGS.port}", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
