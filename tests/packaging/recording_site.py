#!/usr/bin/env python3
"""A stand-in site for the installed test: answers every GET with a small page and appends each
request target to a file, one a line.

    recording_site.py PORT FILE
"""
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(self.server.log, "a") as log:
            log.write(self.path + "\n")
        body = b"<!DOCTYPE html><title>Tidewell</title><p>" + self.path.encode() + b"</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
server.daemon_threads = True
server.log = sys.argv[2]
server.serve_forever()
