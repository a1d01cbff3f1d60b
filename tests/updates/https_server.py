"""HTTPS test server for the update exchange, on 127.0.0.1 and an ephemeral port.

usage: https_server.py CERT KEY ROOT LOG [PORT]

Prints the port on the first line of standard output once it listens (PORT, when given, else an
ephemeral one). Serves files below ROOT, plus a few misbehaving routes; a file F.status beside F
makes F answer with that status and no body. Every request is appended to LOG as
"path<TAB>accept<TAB>agent".
"""
import http.server
import os
import ssl
import sys
import time

CERT, KEY, ROOT, LOG = sys.argv[1:5]
PORT = int(sys.argv[5]) if len(sys.argv) > 5 else 0
MAX_ENDLESS = 64 << 20  # bytes; the server stops on its own even if the client never does


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/octet-stream", length=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        with open(LOG, "a") as log:
            log.write("%s\t%s\t%s\n" % (self.path, self.headers.get("Accept", ""),
                                        self.headers.get("User-Agent", "")))
        path = self.path.split("?", 1)[0]
        if path.startswith("/status/"):
            self.send_body(int(path[len("/status/"):]), b"status body\n", "text/plain")
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", self.path.split("to=", 1)[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/truncated":
            self.send_body(200, b"0123456789", length=1000)
            self.close_connection = True
        elif path == "/stall":
            self.send_body(200, b"0123456789", length=1000)
            time.sleep(30)
            self.close_connection = True
        elif path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"x" * 65536
            try:
                for _ in range(MAX_ENDLESS // len(chunk)):
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
        elif path.startswith("/unframed/") or path.startswith("/bad-length/"):
            # The body ends with the connection: no Content-Length, or one that is not a number.
            with open(os.path.join(ROOT, path.split("/", 2)[2]), "rb") as f:
                body = f.read()
            self.send_response(200)
            if path.startswith("/bad-length/"):
                self.send_header("Content-Length", "many")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
        else:
            file = os.path.join(ROOT, path.lstrip("/"))
            if os.path.isfile(file + ".status"):
                with open(file + ".status") as f:
                    status = int(f.read())
                self.send_response(status)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if not os.path.isfile(file):
                self.send_body(404, b"not found\n", "text/plain")
                return
            self.send_response(200)
            html = file.endswith(".html")
            self.send_header("Content-Type", "text/html" if html else "application/octet-stream")
            self.send_header("Content-Length", str(os.path.getsize(file)))
            self.end_headers()
            with open(file, "rb") as f:
                while chunk := f.read(1 << 20):
                    self.wfile.write(chunk)


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
