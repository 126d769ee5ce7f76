"""An HTTP/1.1 origin on loopback that serves a table of pages:
path -> (content type, body bytes, extra header lines, chunked). Answers
404 for anything else. Runs in a thread of the scenario."""
import http.server
import threading


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        page = self.server.pages.get(self.path.split("?", 1)[0])
        if page is None:
            self.send_error(404)
            return
        content_type, body, extra, chunked = (tuple(page) + ((), False))[:4]
        self.send_response(int(dict(extra).get("Status", 200)))
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in extra:
            if name != "Status":
                self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 1000):
                piece = body[i:i + 1000]
                self.wfile.write(b"%X\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_pages_origin(pages):
    """Serves `pages` on a free loopback port: (server, port)."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
    server.daemon_threads = True
    server.pages = pages
    server.handle_error = lambda request, address: None  # a client that left early is no fault here
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, server.server_address[1]
