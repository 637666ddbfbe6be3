#!/usr/bin/env python3
"""Starts the real launcher window under Xvfb with a private session bus (tests/tools/gui-session)
and prints, per round, the time from the launcher's start to the page's first call that reaches
the network (get_status, which fetches the game manifest from a server on 127.0.0.1), and, after
it has sat idle, the proportional set size (smaps_rollup) of every process of the launcher, the
private part of it (PSS shrinks when other programs map the same libraries; private memory does
not) and the CPU time they spent while idle.

    bench/window_bench.py --launcher build/TarnwickLauncher
    bench/window_bench.py --launcher before=/tmp/perf-before/build/TarnwickLauncher \\
        --launcher after=build/TarnwickLauncher --runs 5

Launchers given more than once run in alternating order; the summary shows medians.
"""
import argparse
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GUI_SESSION = os.path.join(REPO, "tests", "tools", "gui-session")
TICKS = os.sysconf("SC_CLK_TCK")
MIB = 1024 * 1024


class ManifestServer:
    """Answers the game manifest and notes when it was first asked for."""

    def __init__(self):
        self.first_request = None
        outer = self
        manifest = json.dumps({"schema_version": 1, "version": "1.0.0", "platforms": {
            "linux-x86_64": {"url": "http://127.0.0.1:9/build.tar.gz", "sha256": "0" * 64,
                             "size_bytes": 1, "minisig": "x"}}}).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path.endswith("/game-version.json") and outer.first_request is None:
                    outer.first_request = time.clock_gettime(time.CLOCK_BOOTTIME)
                body = manifest if self.path.endswith("/game-version.json") else b"{}"
                self.send_response(200 if self.path.endswith("/game-version.json") else 404)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_port}"

    def close(self):
        self.server.shutdown()


def children_of():
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            parents.setdefault(int(fields[1]), []).append(int(name))
        except OSError:
            pass
    return parents


def descendants(pid):
    parents, out, todo = children_of(), [], [pid]
    while todo:
        p = todo.pop()
        for c in parents.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def exe_of(pid):
    try:
        return os.path.realpath(f"/proc/{pid}/exe")
    except OSError:
        return ""


def start_time(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[19]) / TICKS  # seconds since boot


def cpu_seconds(pids):
    total = 0.0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / TICKS
        except OSError:
            pass
    return total


def pss_of(pid):
    """PSS, and the private part (what the process alone holds, whatever else runs)."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Pss", "Private_Clean", "Private_Dirty"):
                    values[key] = int(rest.split()[0]) * 1024
    except OSError:
        return None
    if "Pss" not in values:
        return None
    return values["Pss"], values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def one_round(launcher, idle, limit, exe_name):
    server = ManifestServer()
    work = tempfile.mkdtemp(prefix="tw-window-bench.")
    env = dict(os.environ, TW_LAUNCHER_DATA_DIR=os.path.join(work, "data"),
               TW_LAUNCHER_MANIFEST_BASE=server.base, TW_LAUNCHER_API_BASE=server.base)
    session = subprocess.Popen([GUI_SESSION, launcher], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    target = os.path.realpath(launcher)
    pid, deadline = None, time.monotonic() + limit
    try:
        while pid is None and time.monotonic() < deadline:
            pid = next((p for p in descendants(session.pid)
                        if exe_of(p) == target or os.path.basename(exe_of(p)) == exe_name), None)
            time.sleep(0.005)
        if pid is None:
            sys.exit("the launcher did not start")
        started = start_time(pid)
        while server.first_request is None and time.monotonic() < deadline:
            time.sleep(0.01)
        if server.first_request is None:
            sys.exit("the page made no call in time")
        first_call = server.first_request - started
        time.sleep(1.0)  # the page settles; what follows is idle time
        cpu_before = cpu_seconds([pid] + descendants(pid))
        time.sleep(max(0.0, idle - 1.0))
        pids = [pid] + descendants(pid)
        idle_cpu = cpu_seconds(pids) - cpu_before
        processes = {p: (name_of(p), pss_of(p)) for p in pids}
        # A web process that crashed and was started again would read as a small one.
        try:
            with open(os.path.join(work, "data", "launcher.log"), errors="replace") as f:
                if "the web process ended" in f.read():
                    sys.exit("the web process ended during the round: its figures would be wrong")
        except FileNotFoundError:
            pass
        return first_call, idle_cpu, {p: v for p, v in processes.items() if v[1] is not None}
    finally:
        if pid is not None:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            session.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(session.pid, signal.SIGKILL)
            session.wait()
        server.close()
        shutil.rmtree(work, ignore_errors=True)


def kind_of(name):
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    return "launcher" if name.startswith(("Tarnwick", "tw_")) else name


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launcher", action="append", required=True, help="[label=]path")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--idle", type=float, default=10.0, help="seconds idle before the reading")
    parser.add_argument("--limit", type=float, default=90.0, help="seconds to wait for the page")
    parser.add_argument("--exe-name", help="the program's file name, when --launcher is a wrapper")
    args = parser.parse_args()
    launchers = []
    for item in args.launcher:
        label, _, path = item.rpartition("=")
        launchers.append((label or f"launcher{len(launchers) + 1}", os.path.abspath(path)))

    first_calls = {label: [] for label, _ in launchers}
    idle_cpus = {label: [] for label, _ in launchers}
    pss = {label: {} for label, _ in launchers}
    for i in range(args.runs):
        order = launchers[i % len(launchers):] + launchers[:i % len(launchers)]
        for label, path in order:
            load = os.getloadavg()[0]
            first_call, idle_cpu, processes = one_round(path, args.idle, args.limit,
                                                        args.exe_name)
            idle_cpus[label].append(idle_cpu)
            first_calls[label].append(first_call)
            by_kind = {}
            for name, (value, private) in processes.values():
                kind = kind_of(name)
                by_kind[kind] = by_kind.get(kind, 0) + value
            by_kind["total"] = sum(v for _, (v, _) in processes.values())
            by_kind["private"] = sum(p for _, (_, p) in processes.values())
            for kind, value in by_kind.items():
                pss[label].setdefault(kind, []).append(value)
            detail = ", ".join(f"{name} {pid} {value / MIB:.1f}"
                               for pid, (name, (value, _)) in sorted(processes.items()))
            print(f"round {i + 1} {label}: first page call {first_call:.2f} s; PSS MiB: {detail}; "
                  f"total {by_kind['total'] / MIB:.1f}, private {by_kind['private'] / MIB:.1f}; "
                  f"CPU while idle {idle_cpu:.2f} s (load {load:.1f})", flush=True)

    print(f"\nmedians over {args.runs} rounds, PSS after {args.idle:.0f} s idle:")
    kinds = ["launcher", "web", "network"]
    print(f"  {'side':<10} {'first call s':>12} " + " ".join(f"{k + ' MiB':>12}" for k in kinds) +
          f" {'total MiB':>10} {'private MiB':>12} {'idle CPU s':>11}")
    for label, _ in launchers:
        med = lambda xs: statistics.median(xs) if xs else float("nan")
        print(f"  {label:<10} {med(first_calls[label]):12.2f} " +
              " ".join(f"{med(pss[label].get(k, [])) / MIB:12.1f}" for k in kinds) +
              f" {med(pss[label]['total']) / MIB:10.1f} {med(pss[label]['private']) / MIB:12.1f}"
              f" {med(idle_cpus[label]):11.2f}")


if __name__ == "__main__":
    main()
