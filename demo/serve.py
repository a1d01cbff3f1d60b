#!/usr/bin/env python3
"""The demo site for the development build: stand-in pages on localhost.

Each path maps to a page in site/: "/manager" serves site/manager.html, "/sign-in" serves
site/sign-in.html, and so on; "/" serves site/index.html. Files with an extension are served as
they are.
"""
import argparse
import http.server
import mimetypes
import pathlib

SITE = pathlib.Path(__file__).resolve().parent / "site"


class Handler(http.server.BaseHTTPRequestHandler):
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
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
        body = b"<!DOCTYPE html><title>Not found</title><h1>Not found</h1>"
        self.send_response(404)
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
    server = http.server.ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
