#!/usr/bin/env python3
"""Recovery benchmark: a page process killed, against a whole start of the application.

In one run, under its own Xvfb and with its own page server on 127.0.0.1:PORT (the start-up
benchmark's server and pages), it starts the application several times and for each start
measures:

  start     wall time from the process start until the start page's window "load" event reaches
            the server;
  recovery  wall time from SIGKILL of the web engine's page process (WebKitWebProcess) until the
            page, loaded again by the application itself, reports its "load" event.

Goal: recovery at most 0.5 x start (a recovery must cost less than a restart).

    python3 bench/lib/recovery.py [--runs 5] [--private-network]
"""
import argparse
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import startup  # noqa: E402
from startup import (LoadServer, end_session, ensure_port_free, names,  # noqa: E402
                     private_session, stop, tree)

ROOT = startup.ROOT
GOAL = 0.5


def page_process(root):
    """The pid of the one page process under `root`, or None."""
    pids = [pid for pid in tree(root)[1:] if names([pid]) == ["WebKitWebProces"]]
    return pids[0] if len(pids) == 1 else None


def measure(command, env, server, args):
    server.expect_load()
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        if not server.loaded.wait(args.timeout):
            raise RuntimeError(f"no load within {args.timeout:g} s of the start")
        start_s = server.loaded_at - started
        time.sleep(args.settle)
        victim = page_process(process.pid)
        if victim is None:
            raise RuntimeError("no single page process to kill")
        server.expect_load()
        killed = time.monotonic()
        os.kill(victim, signal.SIGKILL)
        if not server.loaded.wait(args.timeout):
            raise RuntimeError(f"the page did not load again within {args.timeout:g} s")
        return {"start": start_s, "recovery": server.loaded_at - killed}
    finally:
        stop(process)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", default=str(ROOT / "build/dev/tidewell"))
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds from load to the kill")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--private-network", action="store_true",
                        help="run in a network namespace of its own (loopback only)")
    args = parser.parse_args()
    if args.private_network:
        rest = [a for a in sys.argv[1:] if a != "--private-network"]
        flags = ["--net"] if os.geteuid() == 0 else ["--net", "--map-root-user"]
        os.execvp("unshare", ["unshare", *flags, "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                              sys.executable, os.path.abspath(__file__), *rest])
    if not os.access(args.app, os.X_OK):
        sys.exit(f"recovery.py: no application at {args.app}; build it first")

    ensure_port_free(args.port)
    sites = [ROOT / "bench/lib/site", ROOT / "demo/site"]
    server = LoadServer(("127.0.0.1", args.port), sites)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    xvfb, _, home, env = private_session("tidewell-recovery-")
    results = []
    try:
        print("warm-up (not counted)", flush=True)
        measure([args.app], env, server, args)
        for i in range(args.runs):
            m = measure([args.app], env, server, args)
            results.append(m)
            print(f"  run {i + 1}: start {m['start']:6.3f} s   recovery {m['recovery']:6.3f} s",
                  flush=True)
        start_s = statistics.median(r["start"] for r in results)
        recovery_s = statistics.median(r["recovery"] for r in results)
        ratio = recovery_s / start_s
        print(f"\nmedians over {len(results)} runs: start {start_s:.3f} s, "
              f"recovery {recovery_s:.3f} s, ratio {ratio:.2f}")
        print(f"goal: {'met ' if ratio <= GOAL else 'MISSED'} recovery <= {GOAL} x start: "
              f"{ratio:.2f} x")
    except RuntimeError as e:
        sys.exit(f"recovery.py: {e}")
    finally:
        end_session(server, xvfb, home)


if __name__ == "__main__":
    main()
