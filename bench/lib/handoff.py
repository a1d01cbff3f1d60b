#!/usr/bin/env python3
"""Second-launch benchmark: what the user waits for after signing in in the browser.

In one run, with its own X server and its own page server on localhost:PORT, it measures:

  first    wall time from the exec of a first instance until its main window is mapped (a few
           starts, each ended with SIGTERM);
  second   wall time of a second launch carrying a sign-in callback URL and an activation token
           (XDG_ACTIVATION_TOKEN, which it leaves in the runtime folder for the instance), from
           its exec to its exit;
  callback time from that exec until the running instance's web view asks the server for the
           callback page (the request's arrival).

Goals: second under 20 ms and under 1/20 of first; callback under 100 ms.

The application (the development flavour, site http://localhost:3000/) has the shipped
identifier, so its single-instance socket is /tmp/com_tidewell_desktop_si.sock. The benchmark
therefore runs in mount and network namespaces of its own (root, or unprivileged user namespaces):
a private /tmp and a private loopback, so that a developer's running application and demo site are
left alone.

    python3 bench/lib/handoff.py [--runs 20]
"""
import argparse
import http.server
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import startup  # noqa: E402
from startup import end_session, private_session, stop  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
IDENTIFIER = "com.tidewell.desktop"
SOCKET = "/tmp/com_tidewell_desktop_si.sock"
SECOND_GOAL_S = 0.020
SECOND_RATIO_GOAL = 1 / 20
CALLBACK_GOAL_S = 0.100


class RecordingServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address):
        self.arrivals = {}  # request target -> monotonic time of its first arrival
        self.arrived = threading.Condition()
        super().__init__(address, Handler)

    def wait_for(self, target, timeout):
        with self.arrived:
            self.arrived.wait_for(lambda: target in self.arrivals, timeout)
            return self.arrivals.get(target)


class Handler(startup.Handler):
    def do_GET(self):
        now = time.monotonic()
        with self.server.arrived:
            self.server.arrivals.setdefault(self.path, now)
            self.server.arrived.notify_all()
        self.reply(200, "text/html", b"<!DOCTYPE html><title>Tidewell</title><p>page</p>")


def window_mapped(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", IDENTIFIER],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return found.returncode == 0 and found.stdout.strip() != b""


def first_start(app, env, timeout):
    started = time.monotonic()
    process = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    while not window_mapped(env):
        if process.poll() is not None or time.monotonic() - started > timeout:
            stop(process)
            sys.exit("handoff.py: the first instance did not show its window")
    shown = time.monotonic() - started
    deadline = time.monotonic() + timeout
    while not os.path.exists(SOCKET) and time.monotonic() < deadline:
        time.sleep(0.01)
    return process, shown


def second_launch(app, env, server, n, timeout):
    target = f"/callback?code=bench-{n}"
    url = f"tidewell-desktop://callback?code=bench-{n}&state=x"
    env = dict(env, XDG_ACTIVATION_TOKEN=f"bench-token-{n}_TIME{n}")
    started = time.monotonic()
    status = subprocess.run([app, url], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    ended = time.monotonic()
    if status != 0:
        sys.exit(f"handoff.py: a second launch ended with status {status}")
    arrived = server.wait_for(target, timeout)
    if arrived is None:
        sys.exit(f"handoff.py: {target} never reached the server")
    return ended - started, arrived - started


def enter_private_namespaces(script_path):
    """Runs the script again in mount and network namespaces of its own (a private /tmp and
    loopback), unless it already runs there."""
    if os.environ.get("TIDEWELL_BENCH_NAMESPACES"):
        return
    if not shutil.which("unshare"):
        sys.exit(f"{os.path.basename(script_path)}: needs unshare(1)")
    flags = ["--mount", "--net", "--propagation", "private"]
    if os.geteuid() != 0:
        flags.append("--map-root-user")
    script = 'mount -t tmpfs -o mode=1777 tmpfs /tmp && ip link set lo up && exec "$0" "$@"'
    os.environ["TIDEWELL_BENCH_NAMESPACES"] = "1"
    os.execvp("unshare", ["unshare", *flags, "sh", "-c", script, sys.executable,
                          os.path.abspath(script_path), *sys.argv[1:]])


def ms(seconds):
    return f"{seconds * 1000:8.2f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", default=str(ROOT / "build/dev/tidewell"))
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument("--starts", type=int, default=3, help="first starts measured")
    parser.add_argument("--runs", type=int, default=20, help="second launches measured")
    parser.add_argument("--timeout", type=float, default=30.0)
    args = parser.parse_args()

    enter_private_namespaces(__file__)
    if not os.access(args.app, os.X_OK):
        sys.exit(f"handoff.py: no application at {args.app}; build it first")

    server = RecordingServer(("127.0.0.1", args.port))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    xvfb, _, home, env = private_session("tidewell-handoff-")
    try:
        firsts = []
        for i in range(args.starts + 1):
            process, shown = first_start(args.app, env, args.timeout)
            if i > 0:  # the first start warms the caches
                firsts.append(shown)
                print(f"first start {i}: window shown after {ms(shown)}", flush=True)
            if i < args.starts:
                stop(process)
        server.wait_for("/manager", args.timeout)
        seconds, callbacks = [], []
        for n in range(args.runs + 1):
            second, callback = second_launch(args.app, env, server, n, args.timeout)
            if n > 0:
                seconds.append(second)
                callbacks.append(callback)
                print(f"second launch {n}: exit {ms(second)}, callback loading {ms(callback)}",
                      flush=True)
        stop(process)

        first, second, callback = (statistics.median(v) for v in (firsts, seconds, callbacks))
        print(f"\nmedians: first start to window {ms(first)}, second launch {ms(second)}, "
              f"callback loading {ms(callback)}")
        print(f"         second launch / first start = 1/{first / second:.0f}")
        checks = [
            (f"second launch < {SECOND_GOAL_S * 1000:.0f} ms", second < SECOND_GOAL_S),
            ("second launch < 1/20 of a first start", second < first * SECOND_RATIO_GOAL),
            (f"exec to callback loading < {CALLBACK_GOAL_S * 1000:.0f} ms",
             callback < CALLBACK_GOAL_S),
        ]
        print("goals")
        for text, met in checks:
            print(f"  {'met ' if met else 'MISSED'} {text}")
    finally:
        end_session(server, xvfb, home)


if __name__ == "__main__":
    main()
