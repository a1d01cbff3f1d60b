#!/usr/bin/env python3
"""Start-up benchmark: the application against the floor, a bare GTK window with one web view.

In one run, under its own Xvfb and with its own page server on 127.0.0.1:PORT, it starts each
program several times, alternating, and measures for each start:

  load   wall time from the process start until the start page's window "load" event reaches the
         server (the served page reports it with a beacon to /loaded);
  pss    the total proportional set size of the process tree (the program and the web engine's
         processes) a few seconds after the load;
  idle   CPU seconds (user + system) the tree uses during the idle period after that, given per
         20 s.

It prints every figure, the medians, the ratios application/floor and the goals. The server serves
bench/lib/site and, behind it, the demo site (the application's development flavour loads
http://localhost:3000/manager), with the reporting script put at the top of every HTML page.

    python3 bench/lib/startup.py                  # needs 127.0.0.1:3000 free
    python3 bench/lib/startup.py --private-network  # in a network namespace of its own

--private-network runs the whole benchmark in a fresh network namespace (root, or unprivileged
user namespaces) so that a demo server already listening on port 3000 is left alone.
"""
import argparse
import http.server
import os
import pathlib
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
IDLE_UNIT_S = 20.0
GOALS = {"load": 0.90, "pss": 0.75}  # at most this ratio to the floor
IDLE_GOAL_S = 0.15  # at most this many CPU seconds per 20 s idle
REPORTER = (b'<script>addEventListener("load", () => '
            b'navigator.sendBeacon("/loaded", String(performance.now())));</script>')


class LoadServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, sites):
        self.sites = [site.resolve() for site in sites]
        self.loaded = threading.Event()
        self.loaded_at = None
        super().__init__(address, Handler)

    def expect_load(self):
        self.loaded_at = None
        self.loaded.clear()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        name = "index" if path in ("", "/") else path.strip("/")
        for site, file in ((site, file) for site in self.server.sites
                           for file in (site / name, site / (name + ".html"))):
            try:
                file.resolve().relative_to(site)
            except ValueError:
                continue
            if file.is_file():
                body = file.read_bytes()
                html = file.suffix in (".html", "")
                kind = "text/html" if html else {
                    ".css": "text/css", ".js": "text/javascript", ".svg": "image/svg+xml",
                    ".png": "image/png", ".webm": "video/webm", ".mp4": "video/mp4",
                }.get(file.suffix, "application/octet-stream")
                if html:
                    body = inject_reporter(body)
                self.reply(200, kind, body)
                return
        self.reply(404, "text/plain", b"not found")

    def do_POST(self):
        if self.path.split("?", 1)[0] == "/loaded":
            now = time.monotonic()
            length = int(self.headers.get("Content-Length") or 0)
            self.rfile.read(length)
            if not self.server.loaded.is_set():
                self.server.loaded_at = now
                self.server.loaded.set()
            self.reply(204, "text/plain", b"")
        else:
            self.reply(404, "text/plain", b"not found")

    def reply(self, status, kind, body):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        pass


def inject_reporter(body):
    """Puts the load reporter first in <head> (or first in the document if there is none)."""
    lower = body.lower()
    at = lower.find(b"<head>")
    if at < 0:
        return REPORTER + body
    at += len(b"<head>")
    return body[:at] + REPORTER + body[at:]


def ensure_port_free(port):
    """Fails clearly if anything listens on the port, on IPv4 or IPv6 loopback."""
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        with socket.socket(family, socket.SOCK_STREAM) as probe:
            probe.settimeout(1)
            try:
                probe.connect((host, port))
            except OSError:
                continue
        sys.exit(f"startup.py: something already listens on {host} port {port}; stop it, or run "
                 "with --private-network to use a network namespace of its own")


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        sys.exit("startup.py: Xvfb did not start")
    return xvfb, ":" + number


def private_session(prefix):
    """An Xvfb of its own and a fresh home with its own data, cache, configuration and runtime
    folders: (xvfb, display, home, env)."""
    xvfb, display = start_xvfb()
    home = tempfile.mkdtemp(prefix=prefix)
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DISPLAY")}
    env.update(DISPLAY=display, HOME=home, XDG_DATA_HOME=f"{home}/data",
               XDG_CACHE_HOME=f"{home}/cache", XDG_CONFIG_HOME=f"{home}/config",
               XDG_RUNTIME_DIR=f"{home}/runtime", NO_AT_BRIDGE="1")
    os.mkdir(f"{home}/runtime", 0o700)
    return xvfb, display, home, env


def end_session(server, xvfb, home):
    server.shutdown()
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(home, ignore_errors=True)


# --- The process tree, from /proc ---------------------------------------------------------------

def read_stat(pid):
    """(ppid, utime + stime in clock ticks) of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), int(fields[11]) + int(fields[12])


def tree(root):
    """The root's pid and those of all its descendants still alive."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read_stat(int(entry))
            if stat:
                children.setdefault(stat[0], []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def names(pids):
    out = []
    for pid in pids:
        try:
            out.append(pathlib.Path(f"/proc/{pid}/comm").read_text().strip())
        except OSError:
            pass
    return out


def pss_bytes(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1]) * 1024
                        break
        except OSError:
            pass
    return total


def cpu_ticks(pids):
    ticks = {}
    for pid in pids:
        stat = read_stat(pid)
        if stat:
            ticks[pid] = stat[1]
    return ticks


# --- One start ----------------------------------------------------------------------------------

def stop(process):
    pids = tree(process.pid)
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    # The engine's processes leave when their parent does; whatever lingers is ended here.
    deadline = time.monotonic() + 5
    for pid in pids[1:]:
        while read_stat(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if read_stat(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def measure(command, env, server, args):
    server.expect_load()
    started = time.monotonic()
    errors = tempfile.TemporaryFile()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=errors,
                               start_new_session=True)

    def failed(what):
        errors.seek(0)
        tail = errors.read().decode(errors="replace").strip().splitlines()[-15:]
        return RuntimeError("\n".join([f"{command[0]}: {what}", *tail]))

    try:
        if not server.loaded.wait(args.timeout):
            raise failed(f"no load reported within {args.timeout:g} s")
        load_s = server.loaded_at - started
        time.sleep(args.settle)
        if process.poll() is not None:
            raise failed(f"exited with status {process.returncode}")
        pids = tree(process.pid)
        pss = pss_bytes(pids)
        before = cpu_ticks(tree(process.pid))
        time.sleep(args.idle)
        after = cpu_ticks(tree(process.pid))
        ticks = sum(t - before.get(pid, 0) for pid, t in after.items())
        idle_s = ticks / os.sysconf("SC_CLK_TCK") * (IDLE_UNIT_S / args.idle)
        return {"load": load_s, "pss": pss, "idle": idle_s, "procs": names(pids)}
    finally:
        stop(process)
        errors.close()


# --- Report -------------------------------------------------------------------------------------

def mib(b):
    return b / (1 << 20)


def show(label, m):
    print(f"  {label:6} load {m['load']:6.3f} s   pss {mib(m['pss']):7.1f} MiB   "
          f"idle {m['idle']:6.2f} CPU-s/20s   [{' '.join(sorted(m['procs']))}]", flush=True)


def report(results):
    med = {who: {k: statistics.median(r[k] for r in rs) for k in ("load", "pss", "idle")}
           for who, rs in results.items()}
    floor, app = med["floor"], med["app"]
    print(f"\nmedians over {len(results['app'])} starts each")
    print(f"  {'':6} {'load s':>8} {'PSS MiB':>9} {'idle CPU-s/20s':>15}")
    for who in ("floor", "app"):
        m = med[who]
        print(f"  {who:6} {m['load']:8.3f} {mib(m['pss']):9.1f} {m['idle']:15.2f}")
    ratio = {k: app[k] / floor[k] if floor[k] else float("inf") for k in ("load", "pss", "idle")}
    print(f"  {'ratio':6} {ratio['load']:8.2f} {ratio['pss']:9.2f} {ratio['idle']:15.2f}"
          "   (app / floor)")
    checks = [
        (f"start-to-load <= {GOALS['load']:.2f} x floor", ratio["load"] <= GOALS["load"],
         f"{ratio['load']:.2f} x"),
        (f"PSS <= {GOALS['pss']:.2f} x floor", ratio["pss"] <= GOALS["pss"],
         f"{ratio['pss']:.2f} x"),
        (f"idle CPU <= {IDLE_GOAL_S:.2f} s per 20 s", app["idle"] <= IDLE_GOAL_S,
         f"{app['idle']:.2f} s"),
    ]
    print("goals")
    for text, met, value in checks:
        print(f"  {'met ' if met else 'MISSED'} {text}: {value}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", default=str(ROOT / "build/dev/tidewell"))
    parser.add_argument("--floor", default=str(ROOT / "build/dev/bench/lib/webview_floor"))
    parser.add_argument("--site", action="append", default=[],
                        help="folder of pages to serve, searched in the order given "
                        "(default: bench/lib/site, then demo/site)")
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument("--path", default="/manager", help="start page the floor loads")
    parser.add_argument("--runs", type=int, default=5, help="measured starts of each program")
    parser.add_argument("--settle", type=float, default=3.0, help="seconds from load to the PSS")
    parser.add_argument("--idle", type=float, default=20.0, help="seconds of idle measured")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--private-network", action="store_true",
                        help="run in a network namespace of its own (loopback only)")
    args = parser.parse_args()

    if args.private_network:
        if not shutil.which("unshare"):
            sys.exit("startup.py: --private-network needs unshare(1)")
        rest = [a for a in sys.argv[1:] if a != "--private-network"]
        flags = ["--net"] if os.geteuid() == 0 else ["--net", "--map-root-user"]
        script = (f'ip link set lo up && exec "$0" "$@"')
        os.execvp("unshare", ["unshare", *flags, "sh", "-c", script, sys.executable,
                              os.path.abspath(__file__), *rest])

    for label, path in (("application", args.app), ("floor", args.floor)):
        if not os.access(path, os.X_OK):
            sys.exit(f"startup.py: no {label} at {path}; build it first "
                     "(cmake --build --preset dev), or name it with --" +
                     ("app" if label == "application" else "floor"))
    if not shutil.which("Xvfb"):
        sys.exit("startup.py: Xvfb is missing (apt-get install xvfb)")

    ensure_port_free(args.port)
    try:
        sites = args.site or [ROOT / "bench/lib/site", ROOT / "demo/site"]
        server = LoadServer(("127.0.0.1", args.port), [pathlib.Path(s) for s in sites])
    except OSError as e:
        sys.exit(f"startup.py: cannot serve on 127.0.0.1:{args.port}: {e}")
    threading.Thread(target=server.serve_forever, daemon=True).start()
    xvfb, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="tidewell-startup-")
    url = f"http://localhost:{args.port}{args.path}"
    commands = {"app": [args.app], "floor": [args.floor, url]}

    def env_for(who):
        # Each program keeps its own profile for the whole run, as on a user's machine.
        base = pathlib.Path(home) / who
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DISPLAY")}
        env.update(DISPLAY=display, HOME=str(base), XDG_DATA_HOME=str(base / "data"),
                   XDG_CACHE_HOME=str(base / "cache"), XDG_CONFIG_HOME=str(base / "config"))
        return env

    results = {"floor": [], "app": []}
    try:
        print(f"display {display}, serving {url} from {', '.join(map(str, sites))}", flush=True)
        print(f"{args.runs} starts each; PSS {args.settle:g} s after the load, "
              f"then {args.idle:g} s idle")
        print("warm-up (not counted)")
        for who in ("floor", "app"):
            show(who, measure(commands[who], env_for(who), server, args))
        for i in range(args.runs):
            print(f"start {i + 1}")
            order = ("floor", "app") if i % 2 == 0 else ("app", "floor")
            for who in order:
                m = measure(commands[who], env_for(who), server, args)
                results[who].append(m)
                show(who, m)
        report(results)
    except RuntimeError as e:
        sys.exit(f"startup.py: {e}")
    finally:
        end_session(server, xvfb, home)


if __name__ == "__main__":
    main()
