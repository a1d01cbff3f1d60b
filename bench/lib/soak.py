#!/usr/bin/env python3
"""Soak of a long-running instance: does anything grow while it is used for a long time?

One instance of the application runs for --minutes under its own Xvfb, against the hand-off
benchmark's recording server on localhost:PORT, in private mount and network namespaces (as
handoff.py). A cycle of use repeats every --pause seconds: a second launch with a sign-in callback
(a hand-off and a navigation), Ctrl+R (a reload), Ctrl+W (the window hides) and a plain second
launch (it shows again). Every --every seconds it samples the instance's process tree:

  pss      total proportional set size of the tree (application and engine processes), MiB
  fds      open file descriptors of the application process
  threads  threads of the application process
  children processes under the application

and at the end prints the least-squares slope of each per hour over the run's second half (the
first half lets caches fill), with the first and last samples.

    python3 bench/lib/soak.py [--minutes 20]
"""
import argparse
import os
import pathlib
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import handoff  # noqa: E402
from startup import end_session, private_session, pss_bytes, stop, tree  # noqa: E402

ROOT = handoff.ROOT


def sample(pid):
    pids = tree(pid)
    with open(f"/proc/{pid}/status") as f:
        threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
    return {"pss": pss_bytes(pids) / (1 << 20), "fds": len(os.listdir(f"/proc/{pid}/fd")),
            "threads": threads, "children": len(pids) - 1}


def slope_per_hour(points):
    """Least-squares slope of (seconds, value) points, per hour."""
    n = len(points)
    if n < 2:
        return 0.0
    mx = sum(t for t, _ in points) / n
    my = sum(v for _, v in points) / n
    var = sum((t - mx) ** 2 for t, _ in points)
    return 3600 * sum((t - mx) * (v - my) for t, v in points) / var if var else 0.0


def xdotool_keys(env, keys):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname",
                            handoff.IDENTIFIER], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL).stdout.split()
    if found:
        subprocess.run(["xdotool", "windowfocus", "--sync", found[-1], "key", keys], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)


def launch(app, env, *arguments):
    subprocess.run([app, *arguments], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", default=str(ROOT / "build/dev/tidewell"))
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument("--minutes", type=float, default=20.0)
    parser.add_argument("--pause", type=float, default=1.0, help="seconds between actions")
    parser.add_argument("--every", type=float, default=15.0, help="seconds between samples")
    args = parser.parse_args()

    handoff.enter_private_namespaces(__file__)

    server = handoff.RecordingServer(("127.0.0.1", args.port))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    xvfb, _, home, env = private_session("tidewell-soak-")
    process, _ = handoff.first_start(args.app, env, 30)
    samples = []
    try:
        started = time.monotonic()
        end = started + args.minutes * 60
        next_sample = started
        cycle = 0
        while time.monotonic() < end:
            if process.poll() is not None:
                sys.exit(f"soak.py: the application ended (status {process.returncode})")
            if time.monotonic() >= next_sample:
                s = sample(process.pid)
                samples.append((time.monotonic() - started, s))
                print(f"{samples[-1][0]:7.0f} s  pss {s['pss']:7.1f} MiB  fds {s['fds']:4}  "
                      f"threads {s['threads']:3}  children {s['children']}", flush=True)
                next_sample += args.every
            cycle += 1
            step = cycle % 4
            if step == 0:
                launch(args.app, env, f"tidewell-desktop://callback?code=soak-{cycle}&state=x")
            elif step == 1:
                xdotool_keys(env, "ctrl+r")
            elif step == 2:
                xdotool_keys(env, "ctrl+w")
            else:
                launch(args.app, env)
            time.sleep(args.pause)
        half = [p for p in samples if p[0] >= samples[-1][0] / 2]
        print(f"\n{len(samples)} samples over {samples[-1][0] / 60:.1f} min, {cycle} actions; "
              "slopes per hour over the second half:")
        for key, unit in (("pss", "MiB"), ("fds", ""), ("threads", ""), ("children", "")):
            slope = slope_per_hour([(t, s[key]) for t, s in half])
            print(f"  {key:9} {slope:+9.2f} {unit}/h   first {samples[0][1][key]:.1f}, "
                  f"last {samples[-1][1][key]:.1f}")
    finally:
        stop(process)
        end_session(server, xvfb, home)


if __name__ == "__main__":
    main()
