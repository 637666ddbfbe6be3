#!/usr/bin/env python3
"""Times the launcher's --self-test install against a shell pipeline doing the same durable work.

A deterministic build is packed, signed with the committed test key and served from 127.0.0.1:

  large  thousands of files of mixed sizes (1 KiB to 24 MiB) and compressibility, as .tar.gz
  zip    the same build as .zip
  small  20,000 small files, as .tar.gz

In alternating rounds each launcher given (built with the test key: tw_launcher_with_test_key)
installs it with --self-test, and a pipeline does the same steps one command at a time, each
timed: download (curl, then sync of the file), verify (sha256sum -c, minisign -V), extract
(tar or unzip into a staging folder, then sync -f of its file system: the launcher's own sync
of the tree) and activate (mv into place, then sync of the game folder). Both sides sync what
they wrote inside the timing. The launcher's phases come from its log lines. Peak memory is the
launcher's own (VmHWM of its process, read from /proc while it runs). CPU is what each side's
processes used, user and system time: on a machine with no core to spare, a side's time tends
towards it.

    bench/install_bench.py --launcher build/tests/support/tw_launcher_with_test_key
    bench/install_bench.py --launcher before=/tmp/perf-before/build/tests/support/tw_launcher_with_test_key \\
        --launcher after=build/tests/support/tw_launcher_with_test_key --runs 7 --load 6

--load N runs a mixed load while timing: N compiler loops and one dd writer (dirty pages to
write back, as a parallel build on a busy machine makes). The load average seen is printed.
Each load process runs in a session of its own, as programs started apart do; where the kernel
groups processes by session for scheduling (sched_autogroup_enabled), every session gets one
share of the processor, however many threads it runs, and the launcher with its threads gets
one share like each load process. --load-in-our-session keeps the load in the benchmark's
session instead, where the scheduler shares between threads.
"""
import argparse
import functools
import hashlib
import http.server
import json
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY_DIR = os.path.join(REPO, "tests", "keys")
MIB = 1024 * 1024
PHASES = ["download", "verify", "extract", "activate"]


def file_content(rng, size, kind):
    """kind 0: incompressible; 1: text-like; 2: half and half (compresses to about 55 %)."""
    if kind == 0:
        return rng.randbytes(size)
    words = [b"tarnwick", b"castle", b"archer", b"river", b"stone", b"banner", b"north", b"gate",
             b"{", b"}", b"0.25", b"true", b"mesh", b"uv", b"normal"]
    line = b" ".join(rng.choice(words) for _ in range(24)) + b"\n"
    text = (line * (size // len(line) + 1))[:size]
    if kind == 1:
        return text
    return rng.randbytes(size // 2) + text[: size - size // 2]


def write_mixed_build(root, total_mib):
    """Files whose sizes follow a long-tailed spread (many small scripts and configs, some
    textures and sound banks), about a third of the bytes incompressible."""
    rng = random.Random(20240601)
    budget = total_mib * MIB
    i = 0
    while budget > 0:
        size = min(int(rng.lognormvariate(10.5, 2.0)) + 64, 24 * MIB, budget)
        kind = rng.choice([0, 0, 1, 2, 2])
        sub = os.path.join(root, ["assets", "data", "scripts", "sound"][i % 4], f"pack{i % 37:02}")
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, f"f{i:05}.bin"), "wb") as f:
            f.write(file_content(rng, size, kind))
        budget -= size
        i += 1
    return i


def write_small_build(root, count):
    rng = random.Random(7)
    for i in range(count):
        sub = os.path.join(root, "data", f"d{i % 200:03}")
        os.makedirs(sub, exist_ok=True)
        size = rng.randint(200, 8192)
        with open(os.path.join(sub, f"f{i:05}.dat"), "wb") as f:
            f.write(file_content(rng, size, i % 3))
    return count


def make_build(work, variant, total_mib, small_count):
    ext = "zip" if variant == "zip" else "tar.gz"
    archive = os.path.join(work, f"build-{variant}-{total_mib}-{small_count}.{ext}")
    if os.path.exists(archive):
        return archive
    src = os.path.join(work, f"src-{variant}")
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    with open(os.path.join(src, "tarnwick_client"), "w") as f:
        f.write("#!/bin/sh\necho tarnwick\n")
    os.chmod(os.path.join(src, "tarnwick_client"), 0o755)
    if variant == "small":
        count = write_small_build(src, small_count)
    else:
        count = write_mixed_build(src, total_mib)
    if variant == "zip":
        subprocess.run(["zip", "-q", "-r", "-6", "-X", archive + ".tmp.zip", "."], cwd=src,
                       check=True)
        os.rename(archive + ".tmp.zip", archive)
    else:
        tar = archive[:-3]
        subprocess.run(["tar", "--sort=name", "--mtime=@1700000000", "--owner=0", "--group=0",
                        "--numeric-owner", "-C", src, "-cf", tar, "."], check=True)
        subprocess.run(["gzip", "-n", "-6", tar], check=True)
    shutil.rmtree(src)
    print(f"made {os.path.basename(archive)}: {count + 1} files", flush=True)
    return archive


def sign(archive):
    sig = archive + ".minisig"
    if not os.path.exists(sig):
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEY_DIR, "test-build.key"), "-m",
                        archive, "-x", sig, "-t", "bench"], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
    with open(sig) as f:
        return f.read()


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(4 * MIB):
            h.update(chunk)
    return h.hexdigest()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def copyfile(self, source, outputfile):
        # sendfile keeps the server from being what the two sides are measured against.
        os.sendfile(outputfile.fileno(), source.fileno(), 0, os.fstat(source.fileno()).st_size)


def serve(folder):
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def peak_of(pid, stop, out):
    """Polls VmHWM of the process (its own peak resident memory) until it ends."""
    path = f"/proc/{pid}/status"
    while not stop.is_set():
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        out[0] = max(out[0], int(line.split()[1]) * 1024)
        except OSError:
            return
        stop.wait(0.01)


def log_stamp(line):
    text = line.split(" ", 1)[0].rstrip("Z")
    if "." in text:
        head, frac = text.split(".")
        text = head + "." + frac[:6]
    return datetime.fromisoformat(text)


def launcher_phases(data_dir):
    """Phase times from the install's log lines."""
    marks = {}
    with open(os.path.join(data_dir, "launcher.log")) as f:
        for line in f:
            for key, text in (("start", "installing game"), ("download", "downloaded "),
                              ("verify", "verified size"), ("activate", "installed "),
                              ("end", "cleanup: removed")):
                if text in line and key not in marks:
                    marks[key] = log_stamp(line)
    if len(marks) < 5:
        return None
    seconds = lambda a, b: (marks[b] - marks[a]).total_seconds()
    # The launcher syncs the tree before it activates: extract covers both, as for the pipeline.
    return {"download": seconds("start", "download"), "verify": seconds("download", "verify"),
            "extract": seconds("verify", "activate"), "activate": seconds("activate", "end"),
            "install": seconds("start", "end")}


def run_launcher(launcher, base_url, data_dir, home):
    shutil.rmtree(data_dir, ignore_errors=True)
    os.makedirs(home, exist_ok=True)
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_DATA_HOME": os.path.join(home, "d"),
           "XDG_CONFIG_HOME": os.path.join(home, "c"), "TW_LAUNCHER_DATA_DIR": data_dir,
           "TW_LAUNCHER_MANIFEST_BASE": base_url, "TW_LAUNCHER_API_BASE": base_url}
    start = time.monotonic()
    proc = subprocess.Popen([launcher, "--self-test"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    stop, peak = threading.Event(), [0]
    poller = threading.Thread(target=peak_of, args=(proc.pid, stop, peak))
    poller.start()
    out, err = proc.communicate()
    elapsed = time.monotonic() - start
    stop.set()
    poller.join()
    if b"self-test: ok" not in out:
        sys.exit(f"launcher self-test failed:\n{out.decode()}\n{err.decode()}")
    phases = launcher_phases(data_dir) or {}
    return elapsed, phases, peak[0]


def run_pipeline(url, digest, sig_file, archive_name, work, zip_build):
    root = os.path.join(work, "pipeline")
    shutil.rmtree(root, ignore_errors=True)
    game = os.path.join(root, "game")
    os.makedirs(os.path.join(root, "downloads"))
    os.makedirs(game)
    part = os.path.join(root, "downloads", archive_name + ".part")
    staging = os.path.join(game, "1.0.0.staging")
    pub = os.path.join(KEY_DIR, "test-build.pub")
    if zip_build:
        unpack = f"unzip -q '{part}' -d '{staging}'"
    else:
        owner = "--no-same-owner " if os.geteuid() == 0 else ""
        unpack = f"tar {owner}-xzf '{part}' -C '{staging}'"
    steps = {
        "download": f"curl -sf -o '{part}' '{url}' && sync '{part}'",
        "verify": f"echo '{digest}  {part}' | sha256sum -c --quiet && "
                  f"minisign -Vq -p '{pub}' -m '{part}' -x '{sig_file}'",
        "extract": f"mkdir '{staging}' && {unpack} && sync -f '{staging}'",
        "activate": f"mv '{staging}' '{os.path.join(game, '1.0.0')}' && sync '{game}' && rm '{part}'",
    }
    phases = {}
    start = time.monotonic()
    for name in PHASES:
        t = time.monotonic()
        subprocess.run(["sh", "-c", steps[name]], check=True)
        phases[name] = time.monotonic() - t
    return time.monotonic() - start, phases


class Load:
    """N compiler loops and one writer of dirty pages, for as long as the benchmark runs."""

    def __init__(self, jobs, work, own_sessions=True):
        self.procs = []
        if jobs <= 0:
            return
        # A group of its own either way, so that stop() ends each loop with what it started.
        apart = {"start_new_session": True} if own_sessions else {"process_group": 0}
        src = os.path.join(work, "load.cpp")
        with open(src, "w") as f:
            f.write("#include <map>\n#include <string>\n#include <vector>\n#include <regex>\n")
            for i in range(60):
                f.write(f"std::map<std::string, std::vector<int>> f{i}(const std::string& s) "
                        f"{{ std::map<std::string, std::vector<int>> m; std::regex r(s); "
                        f"m[s].push_back({i}); return m; }}\n")
        for i in range(jobs):
            self.procs.append(subprocess.Popen(
                ["sh", "-c", f"while :; do g++ -O2 -c '{src}' -o '{work}/load{i}.o'; done"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **apart))
        writer = os.path.join(work, "load.bin")
        self.procs.append(subprocess.Popen(
            ["sh", "-c", f"while :; do dd if=/dev/urandom of='{writer}' bs=1M count=768 "
                         f"status=none; done"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **apart))
        time.sleep(5)

    def stop(self):
        for p in self.procs:
            try:
                os.killpg(p.pid, 15)
            except ProcessLookupError:
                pass
            p.wait()


def io_wait_share():
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    return fields[4], sum(fields)


def bench(variant, args, work):
    archive = make_build(work, variant, args.size_mib, args.small_files)
    signature = sign(archive)
    size = os.path.getsize(archive)
    digest = sha256_of(archive)
    name = "build.zip" if variant == "zip" else "build.tar.gz"
    site = os.path.join(work, f"site-{variant}")
    shutil.rmtree(site, ignore_errors=True)
    os.makedirs(site)
    os.link(archive, os.path.join(site, name))
    server = serve(site)
    base = f"http://127.0.0.1:{server.server_port}"
    manifest = {"schema_version": 1, "version": "1.0.0", "platforms": {"linux-x86_64": {
        "url": f"{base}/{name}", "sha256": digest, "size_bytes": size, "minisig": signature}}}
    with open(os.path.join(site, "game-version.json"), "w") as f:
        json.dump(manifest, f)

    sides = list(args.launchers) + [("pipeline", None)]
    totals = {label: [] for label, _ in sides}
    phases = {label: {p: [] for p in PHASES + ["install"]} for label, _ in sides}
    ratios = {label: [] for label, _ in args.launchers}
    peaks = {label: 0 for label, _ in args.launchers}
    cpu = {label: [] for label, _ in sides}
    loads = []
    iowait_start = io_wait_share()
    for i in range(args.runs):
        # Rotate which side goes first, so that none always meets a warmer cache.
        order = sides[i % len(sides):] + sides[:i % len(sides)]
        times = {}
        for label, launcher in order:
            os.sync()  # nobody waits for the write-back of who ran before
            loads.append(os.getloadavg()[0])
            used = resource.getrusage(resource.RUSAGE_CHILDREN)
            if launcher:
                t, ph, peak = run_launcher(launcher, base, os.path.join(work, "data"),
                                           os.path.join(work, "home"))
                peaks[label] = max(peaks[label], peak)
            else:
                t, ph = run_pipeline(f"{base}/{name}", digest, archive + ".minisig", name, work,
                                     variant == "zip")
                ph["install"] = t
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu[label].append(after.ru_utime + after.ru_stime - used.ru_utime - used.ru_stime)
            times[label] = t
            totals[label].append(t)
            for p, v in ph.items():
                phases[label][p].append(v)
        for label, _ in args.launchers:
            ratios[label].append(times[label] / times["pipeline"])
    server.shutdown()
    iowait_end = io_wait_share()
    iowait = (iowait_end[0] - iowait_start[0]) / max(1, iowait_end[1] - iowait_start[1])

    med = lambda xs: statistics.median(xs) if xs else float("nan")
    print(f"\n{variant}: archive {size / MIB:.1f} MiB, {args.runs} rounds, load average "
          f"{min(loads):.1f}-{max(loads):.1f} (median {med(loads):.1f}), I/O wait "
          f"{100 * iowait:.0f} %")
    print(f"  {'side':<10} {'total s':>8} {'ratio':>6} " +
          " ".join(f"{p:>9}" for p in PHASES) + f" {'install':>8} {'peak MiB':>9} {'CPU s':>6}")
    for label, _ in sides:
        ratio = med(ratios[label]) if label in ratios else 1.0
        peak = f"{peaks[label] / MIB:9.1f}" if label in peaks else f"{'':>9}"
        print(f"  {label:<10} {med(totals[label]):8.2f} {ratio:6.2f} " +
              " ".join(f"{med(phases[label][p]):9.2f}" for p in PHASES) +
              f" {med(phases[label]['install']):8.2f} {peak} {med(cpu[label]):6.2f}")
    for label in ratios:
        print(f"  {label} ratios: {' '.join(f'{r:.2f}' for r in ratios[label])}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launcher", action="append", required=True,
                        help="[label=]path; give it more than once to compare builds")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size-mib", type=int, default=560, help="uncompressed size, large build")
    parser.add_argument("--small-files", type=int, default=20000)
    parser.add_argument("--load", type=int, default=0, help="compiler loops besides a dd writer")
    parser.add_argument("--load-in-our-session", action="store_true",
                        help="run the load in the benchmark's session, not each in its own")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "tw-install-bench"))
    parser.add_argument("--variant", action="append", choices=["large", "zip", "small"])
    args = parser.parse_args()
    args.launchers = []
    for item in args.launcher:
        label, _, path = item.rpartition("=")
        args.launchers.append((label or f"launcher{len(args.launchers) + 1}",
                               os.path.abspath(path)))
    os.makedirs(args.work, exist_ok=True)
    load = Load(args.load, args.work, not args.load_in_our_session)
    try:
        for variant in args.variant or ["large", "zip", "small"]:
            bench(variant, args, args.work)
    finally:
        load.stop()


if __name__ == "__main__":
    main()
