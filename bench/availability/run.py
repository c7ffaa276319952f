#!/usr/bin/python3
"""Keep Offline on 10,000 selected files on tmpfs through the window's own code path (the writes,
the status and the read-back of the written entries' attributes that shows the service's answer:
the whole blocked time; the rest of the folder waits for the periodic refresh, which is not part
of the operation) against one setfattr call writing the same attribute on all of them,
alternately, in one run. Prints medians and the ratio (target 1.2 or less).

Usage: bench/availability/run.py [BUILD_DIR] [--files N] [--rounds N]
BUILD_DIR defaults to build beside this script's repository; it must hold
bench/availability/availability_bench. Needs setfattr (Debian's attr) and a tmpfs at /dev/shm.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
TARGET = 1.2


def projection(i):
    return json.dumps({"schema_version": 1, "record_id": "rec-%d" % i, "residency": {"state": "resident",
                       "resident_bytes": 4096}, "transfer": {"phase": "idle", "error_truncated": False},
                       "policy": "automatic", "policy_inherited": False, "replicas": {"state": "unknown"},
                       "freshness": {}}, separators=(",", ":")).encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(REPO, "build"))
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--rounds", type=int, default=9)
    args = ap.parse_args()
    tool = os.path.join(args.build, "bench", "availability", "availability_bench")
    if not os.access(tool, os.X_OK):
        sys.exit("no %s: build the availability_bench target" % tool)
    if not shutil.which("setfattr"):
        sys.exit("setfattr is missing: install Debian's attr package")

    root = tempfile.mkdtemp(prefix="files-avail-bench-", dir="/dev/shm")
    try:
        folder = os.path.join(root, "workspace")
        os.mkdir(folder)
        paths = []
        for i in range(args.files):
            p = os.path.join(folder, "file-%05d.txt" % i)
            with open(p, "wb") as f:
                f.write(b"x")
            os.setxattr(p, "user.orvo.availability", projection(i), follow_symlinks=False)
            paths.append(p)
        listing = os.path.join(root, "paths")
        with open(listing, "wb") as f:
            f.write(b"\0".join(p.encode() for p in paths) + b"\0")

        env = dict(os.environ, ORVO_WORKSPACE_ROOTS=folder, QT_QPA_PLATFORM="offscreen")
        env.setdefault("XDG_RUNTIME_DIR", root)
        os.chmod(root, 0o700)

        ours, peer = [], []
        for _ in range(args.rounds):
            out = subprocess.run([tool, folder, "1"], env=env, check=True, capture_output=True, text=True)
            ours.append(float(out.stdout.split()[-1]))
            with open(listing, "rb") as f:
                t0 = time.perf_counter()
                subprocess.run(["xargs", "-0", "setfattr", "-h", "-n", "user.orvo.pin", "-v", "pinned"],
                               stdin=f, check=True)
                peer.append((time.perf_counter() - t0) * 1000)
        for p in paths[:1] + paths[-1:]:
            if os.getxattr(p, "user.orvo.pin", follow_symlinks=False) != b"pinned":
                sys.exit("the pin was not written on %s" % p)
        mo, mp = statistics.median(ours), statistics.median(peer)
        print("Keep Offline on %d files on tmpfs, %d rounds alternately" % (args.files, args.rounds))
        print("  ours (writes, status and read-back: the whole blocked time):     median %.1f ms  %s"
              % (mo, " ".join("%.1f" % x for x in ours)))
        print("  setfattr -h, one call for all paths through xargs:               median %.1f ms  %s"
              % (mp, " ".join("%.1f" % x for x in peer)))
        parts = subprocess.run([tool, folder, "1"], env=dict(env, AVAILABILITY_BENCH_PARTS="1"), check=True,
                               capture_output=True, text=True).stderr.strip()
        print("  of ours, measured apart once: %s" % parts)
        ratio = mo / mp
        print("  ratio %.2f (target %.1f or less): %s" % (ratio, TARGET, "met" if ratio <= TARGET else "NOT met"))
        return 0 if ratio <= TARGET else 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
