#!/usr/bin/env python3
"""Times the launcher's --self-test install against a shell pipeline doing the same work.

A deterministic build (mixed compressible and incompressible files, or many small files) is
packed as .tar.gz, signed with the committed test key and served from 127.0.0.1. In alternating
runs the launcher (built with the test key: tw_launcher_with_test_key) installs it with
--self-test, and a pipeline downloads it with curl, checks it with sha256sum -c and minisign -V,
unpacks it with tar -xzf into a staging folder and moves that into place. Prints the median
ratio launcher/pipeline and the launcher's peak resident memory.

    bench/install_bench.py --launcher build/tests/support/tw_launcher_with_test_key [--runs 5]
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

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY_DIR = os.path.join(REPO, "tests", "keys")
MIB = 1024 * 1024


def write_large_build(root, total_mib):
    """Three parts incompressible (seeded random bytes) to one compressible (repetitive text),
    so that the archive itself is above 400 MiB at the default size."""
    rng = random.Random(20240601)
    words = [b"tarnwick", b"castle", b"archer", b"river", b"stone", b"banner", b"north", b"gate"]
    file_mib = 8
    count = max(2, total_mib // file_mib)
    for i in range(count):
        sub = os.path.join(root, "assets", f"pack{i % 8}")
        os.makedirs(sub, exist_ok=True)
        path = os.path.join(sub, f"data{i:03}.bin")
        with open(path, "wb") as f:
            if i % 4 != 3:
                for _ in range(file_mib):
                    f.write(rng.randbytes(MIB))
            else:
                line_rng = random.Random(i)
                written = 0
                while written < file_mib * MIB:
                    line = b" ".join(line_rng.choice(words) for _ in range(12)) + b"\n"
                    block = line * 64
                    f.write(block)
                    written += len(block)


def write_small_build(root, count):
    rng = random.Random(7)
    for i in range(count):
        sub = os.path.join(root, "data", f"d{i % 200:03}")
        os.makedirs(sub, exist_ok=True)
        size = rng.randint(200, 8192)
        content = (rng.randbytes(size // 2) + b"x" * (size - size // 2)) if i % 3 else b"a" * size
        with open(os.path.join(sub, f"f{i:05}.dat"), "wb") as f:
            f.write(content)


def make_build(work, variant, total_mib, small_count):
    src = os.path.join(work, f"src-{variant}")
    archive = os.path.join(work, f"build-{variant}.tar.gz")
    if os.path.exists(archive):
        return archive
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    with open(os.path.join(src, "tarnwick_client"), "w") as f:
        f.write("#!/bin/sh\necho tarnwick\n")
    os.chmod(os.path.join(src, "tarnwick_client"), 0o755)
    if variant == "large":
        write_large_build(src, total_mib)
    else:
        write_small_build(src, small_count)
    subprocess.run(["tar", "--sort=name", "--mtime=@1700000000", "--owner=0", "--group=0",
                    "--numeric-owner", "-C", src, "-cf", archive[:-3], "."], check=True)
    subprocess.run(["gzip", "-n", "-6", archive[:-3]], check=True)
    shutil.rmtree(src)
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


def run_launcher(launcher, base_url, data_dir, home):
    shutil.rmtree(data_dir, ignore_errors=True)
    os.makedirs(home, exist_ok=True)
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_DATA_HOME": os.path.join(home, "d"),
           "XDG_CONFIG_HOME": os.path.join(home, "c"), "TW_LAUNCHER_DATA_DIR": data_dir,
           "TW_LAUNCHER_MANIFEST_BASE": base_url, "TW_LAUNCHER_API_BASE": base_url}
    start = time.monotonic()
    proc = subprocess.Popen([launcher, "--self-test"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    _, _, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - start
    out, err = proc.stdout.read().decode(), proc.stderr.read().decode()
    if "self-test: ok" not in out:
        sys.exit(f"launcher self-test failed:\n{out}\n{err}")
    return elapsed, usage.ru_maxrss * 1024


def install_seconds(data_dir):
    """From the log line that starts the install to its last line: the work without the
    program's own start (loading its libraries) and exit."""
    from datetime import datetime
    stamps = []
    with open(os.path.join(data_dir, "launcher.log")) as f:
        for line in f:
            if "installing game" in line or "tarnwick_launcher_lib::install:" in line:
                text = line.split(" ", 1)[0].rstrip("Z")
                if "." in text:
                    head, frac = text.split(".")
                    text = head + "." + frac[:6]
                stamps.append(datetime.fromisoformat(text))
    return (stamps[-1] - stamps[0]).total_seconds() if len(stamps) > 1 else float("nan")


def run_pipeline(url, digest, sig_file, archive_name, work):
    root = os.path.join(work, "pipeline")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "downloads"))
    os.makedirs(os.path.join(root, "game"))
    part = os.path.join(root, "downloads", archive_name + ".part")
    staging = os.path.join(root, "game", "1.0.0.staging")
    script = (
        f"curl -sf -o '{part}' '{url}' && "
        f"echo '{digest}  {part}' | sha256sum -c --quiet && "
        f"minisign -Vq -p '{os.path.join(KEY_DIR, 'test-build.pub')}' -m '{part}' -x '{sig_file}' && "
        f"mkdir '{staging}' && tar -xzf '{part}' -C '{staging}' && "
        f"mv '{staging}' '{os.path.join(root, 'game', '1.0.0')}' && rm '{part}'"
    )
    start = time.monotonic()
    subprocess.run(["sh", "-c", script], check=True)
    return time.monotonic() - start


def bench(variant, args, work):
    archive = make_build(work, variant, args.size_mib, args.small_files)
    signature = sign(archive)
    size = os.path.getsize(archive)
    digest = sha256_of(archive)
    site = os.path.join(work, f"site-{variant}")
    os.makedirs(site, exist_ok=True)
    served = os.path.join(site, "build.tar.gz")
    if not os.path.exists(served):
        os.link(archive, served)
    server = serve(site)
    base = f"http://127.0.0.1:{server.server_port}"
    manifest = {"schema_version": 1, "version": "1.0.0", "platforms": {"linux-x86_64": {
        "url": base + "/build.tar.gz", "sha256": digest, "size_bytes": size, "minisig": signature}}}
    with open(os.path.join(site, "game-version.json"), "w") as f:
        json.dump(manifest, f)
    ratios, launcher_times, pipeline_times, install_times, peak = [], [], [], [], 0
    for i in range(args.runs):
        # Alternate which side goes first, so neither always meets a warmer cache.
        order = ["launcher", "pipeline"] if i % 2 == 0 else ["pipeline", "launcher"]
        times = {}
        for side in order:
            # Neither side waits for the other's write-back: the launcher syncs its files before
            # it activates them, and a sync then would also wait for the pipeline's.
            os.sync()
            if side == "launcher":
                t, rss = run_launcher(args.launcher, base, os.path.join(work, "data"),
                                      os.path.join(work, "home"))
                peak = max(peak, rss)
                install_times.append(install_seconds(os.path.join(work, "data")))
            else:
                t = run_pipeline(base + "/build.tar.gz", digest, archive + ".minisig",
                                 "build.tar.gz", work)
            times[side] = t
        launcher_times.append(times["launcher"])
        pipeline_times.append(times["pipeline"])
        ratios.append(times["launcher"] / times["pipeline"])
    server.shutdown()
    print(f"{variant}: archive {size / MIB:.1f} MiB; launcher median "
          f"{statistics.median(launcher_times):.2f} s, pipeline median "
          f"{statistics.median(pipeline_times):.2f} s; median ratio launcher/pipeline "
          f"{statistics.median(ratios):.2f}; launcher peak RSS {peak / MIB:.1f} MiB")
    print(f"  ratios {' '.join(f'{r:.2f}' for r in ratios)}; the install itself (first to last "
          f"install log line) median {statistics.median(install_times):.2f} s, ratio to the "
          f"pipeline {statistics.median(install_times) / statistics.median(pipeline_times):.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size-mib", type=int, default=560, help="uncompressed size, large build")
    parser.add_argument("--small-files", type=int, default=20000)
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "tw-install-bench"))
    parser.add_argument("--variant", choices=["large", "small", "both"], default="both")
    args = parser.parse_args()
    args.launcher = os.path.abspath(args.launcher)
    os.makedirs(args.work, exist_ok=True)
    for variant in (["large", "small"] if args.variant == "both" else [args.variant]):
        bench(variant, args, args.work)


if __name__ == "__main__":
    main()
