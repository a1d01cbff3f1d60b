#!/usr/bin/env python3
"""The demo site for the development build: stand-in pages on localhost.

Each path maps to a page in site/: "/manager" serves site/manager.html, "/sign-in" serves
site/sign-in.html, and so on; "/" serves site/index.html. Files with an extension are served as
they are; those below "/manager/files/" as downloads. A POST to "/manager/stop-site" answers, then
stops accepting connections for STOP_SECONDS, so that the app's offline page can be seen. It is a
POST from a button, not a page: the window stays on the page the button is on, so "Try again" on
the offline page returns there rather than stopping the site again.
"""
import argparse
import http.server
import mimetypes
import pathlib
import threading
import time

SITE = pathlib.Path(__file__).resolve().parent / "site"
STOP_SECONDS = 30


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        if self.path.split("?", 1)[0] != "/manager/stop-site":
            self.send_page(404, b"<!DOCTYPE html><title>Not found</title><h1>Not found</h1>")
            return
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()
        # shutdown() waits for the serving loop, so it cannot run on this handler's thread.
        threading.Thread(target=self.server.shutdown).start()

    def do_GET(self):
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        name = "index" if path in ("", "/") else path.strip("/")
        candidates = [SITE / name, SITE / (name + ".html")]
        for file in candidates:
            try:
                file.resolve().relative_to(SITE)
            except ValueError:
                continue
            if file.is_file():
                body = file.read_bytes()
                kind = mimetypes.guess_type(file.name)[0] or "application/octet-stream"
                self.send_response(200)
                self.send_header("Content-Type", kind + ("; charset=utf-8" if kind.startswith("text/") else ""))
                if path.startswith("/manager/files/"):
                    self.send_header("Content-Disposition", 'attachment; filename="%s"' % file.name)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
        self.send_page(404, b"<!DOCTYPE html><title>Not found</title><h1>Not found</h1>")

    def send_page(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    while True:
        server = http.server.ThreadingHTTPServer((args.host, args.port), Handler)
        server.daemon_threads = True
        server.serve_forever()
        # Stopped by "/manager/stop-site": closed ports refuse connections until it listens again.
        server.server_close()
        time.sleep(STOP_SECONDS)


if __name__ == "__main__":
    main()
