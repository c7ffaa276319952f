#!/usr/bin/python3
"""Transfer benchmarks: transfer_item (through bench/fileops/fileops_bench) against cp and mv on the
same trees, alternately, in one run; then the cost of progress reporting.

Usage: bench/fileops/run.py [BUILD_DIR] [--rounds N] [--work DIR]
BUILD_DIR defaults to build beside this repository's top folder. The work folder (default: a new
folder in the system temp folder) must be on the work disk; the other file system is /dev/shm.

Runs warm: dropping the page cache needs a system setting, so every source is read from memory
and both sides pay only for writing. Everything written is synced (untimed) before the next run,
so no run pays for the write-back of the one before.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


def make_tree(root, rng, folders=100, per_folder=100):
    """10,000 small files (200 B to 8 KiB) in 100 folders."""
    total = 0
    for d in range(folders):
        folder = os.path.join(root, "folder-%03d" % d)
        os.makedirs(folder)
        for f in range(per_folder):
            data = rng.randbytes(rng.randint(200, 8192))
            total += len(data)
            with open(os.path.join(folder, "file-%03d.dat" % f), "wb") as out:
                out.write(data)
    return total


def make_big(path, size):
    chunk = 16 << 20
    with open(path, "wb") as out:
        for _ in range(size // chunk):
            out.write(os.urandom(chunk))


def run(cmd):
    """Wall-clock seconds of the whole process and its standard output."""
    t0 = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - t0
    if p.returncode != 0:
        raise SystemExit("%s failed: %s" % (" ".join(cmd), p.stderr.strip()))
    return wall, p.stdout


def inner_seconds(stdout):
    return int(stdout.split()[0]) / 1e9


def settle(*paths):
    for p in paths:
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        elif os.path.lexists(p):
            os.remove(p)
    os.sync()


def alternate(rounds, sides):
    """sides: name -> (prepare, command, cleanup). Runs each side once per round, the order
    swapped every round; returns name -> list of (wall, stdout)."""
    out = {k: [] for k in sides}
    names = list(sides)
    for r in range(rounds):
        for k in (names if r % 2 == 0 else names[::-1]):
            prepare, cmd, cleanup = sides[k]
            prepare()
            out[k].append(run(cmd))
            cleanup()
    return out


def median_wall(results):
    return statistics.median(w for w, _ in results)


def median_inner(results):
    return statistics.median(inner_seconds(s) for _, s in results)


def report(label, ours, peer, peer_name, target):
    ratio = ours / peer
    verdict = "met" if ratio <= target else "NOT met"
    print("  %-46s ours %8.1f ms, %-6s %8.1f ms; ratio %.3f (target %.2f or less: %s)"
          % (label, ours * 1e3, peer_name, peer * 1e3, ratio, target, verdict))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(REPO, "build"))
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--pairs", type=int, default=41, help="pairs for the progress cost of the tree")
    ap.add_argument("--big-pairs", type=int, default=9, help="pairs for the progress cost of the large file")
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    tool = os.path.join(args.build, "bench/fileops/fileops_bench")
    cp, mv = shutil.which("cp"), shutil.which("mv")
    if not os.path.exists(tool):
        raise SystemExit("build %s first" % tool)

    work = tempfile.mkdtemp(prefix="files-transfer-bench-", dir=args.work)
    shm = tempfile.mkdtemp(prefix="files-transfer-bench-", dir="/dev/shm")
    if os.stat(work).st_dev == os.stat(shm).st_dev:
        raise SystemExit("%s and /dev/shm are one file system" % work)
    try:
        rng = random.Random(10)
        tree = os.path.join(work, "tree")
        tree_bytes = make_tree(tree, rng)
        big = os.path.join(work, "big.bin")
        make_big(big, 1 << 30)
        out_ours, out_peer = os.path.join(work, "out-ours"), os.path.join(work, "out-peer")
        shm_ours, shm_peer = os.path.join(shm, "out-ours"), os.path.join(shm, "out-peer")
        for d in (out_ours, out_peer, shm_ours, shm_peer):
            os.makedirs(d)
        os.sync()
        # Warm: both sides read the sources from memory.
        run([cp, "-r", tree, out_peer + "/"])
        run([cp, big, out_peer + "/"])
        settle(os.path.join(out_peer, "tree"), os.path.join(out_peer, "big.bin"))

        n = args.rounds
        print("transfer_item against coreutils, %d rounds alternately, medians of whole-process wall time,"
              " warm caches" % n)
        print("  tree: 10,000 files (%.1f MB) in 100 folders; large file: 1 GiB of random data" % (tree_bytes / 1e6))
        nothing = lambda: None

        r = alternate(n, {
            "ours": (nothing, [tool, "copy", tree, out_ours], lambda: settle(os.path.join(out_ours, "tree"))),
            "cp": (nothing, [cp, "-r", tree, out_peer + "/"], lambda: settle(os.path.join(out_peer, "tree"))),
        })
        report("copy tree, work disk", median_wall(r["ours"]), median_wall(r["cp"]), "cp -r", 1.10)

        r = alternate(n, {
            "ours": (nothing, [tool, "copy", big, out_ours], lambda: settle(os.path.join(out_ours, "big.bin"))),
            "cp": (nothing, [cp, big, out_peer + "/"], lambda: settle(os.path.join(out_peer, "big.bin"))),
        })
        report("copy 1 GiB file, work disk", median_wall(r["ours"]), median_wall(r["cp"]), "cp", 1.05)

        src_ours, src_peer = os.path.join(work, "src-ours"), os.path.join(work, "src-peer")

        def staged(folder):
            def prepare():
                os.makedirs(folder, exist_ok=True)
                subprocess.run([cp, "-r", tree, folder + "/"], check=True)
                os.sync()
            return prepare

        r = alternate(n, {
            "ours": (staged(src_ours), [tool, "move", os.path.join(src_ours, "tree"), shm_ours],
                     lambda: settle(os.path.join(shm_ours, "tree"))),
            "mv": (staged(src_peer), [mv, os.path.join(src_peer, "tree"), shm_peer + "/"],
                   lambda: settle(os.path.join(shm_peer, "tree"))),
        })
        report("move tree, work disk to /dev/shm", median_wall(r["ours"]), median_wall(r["mv"]), "mv", 1.20)

        r = alternate(n, {
            "ours": (staged(src_ours), [tool, "move", os.path.join(src_ours, "tree"), out_ours],
                     lambda: settle(os.path.join(out_ours, "tree"))),
            "mv": (staged(src_peer), [mv, os.path.join(src_peer, "tree"), out_peer + "/"],
                   lambda: settle(os.path.join(out_peer, "tree"))),
        })
        print("  %-46s ours %8.3f ms inside the process (%.1f ms whole), mv %.1f ms whole: one rename"
              % ("move tree within the work disk", median_inner(r["ours"]) * 1e3, median_wall(r["ours"]) * 1e3,
                 median_wall(r["mv"]) * 1e3))

        print("progress reporting (bytes and entries into atomics, a stop token) against none: pairs of"
              " copies in one process, alternately, median of the pairs' ratios of the transfer's own time")
        shm_tree = os.path.join(shm, "tree")
        shutil.copytree(tree, shm_tree)
        shm_big = os.path.join(shm, "big.bin")
        shutil.copyfile(big, shm_big)
        for label, source, folder, pairs in (
                ("copy tree, work disk", tree, out_ours, args.pairs),
                ("copy tree, /dev/shm", shm_tree, shm_ours, args.pairs),
                ("copy 1 GiB file, work disk", big, out_ours, args.big_pairs),
                ("copy 1 GiB file, /dev/shm", shm_big, shm_ours, args.big_pairs)):
            _, stdout = run([tool, "overhead", source, folder, str(pairs)])
            ratio, q1, q3, w, wo, callbacks, entries, byte_calls = (float(x) for x in stdout.split())
            share = callbacks / wo
            print("  %-30s with %7.1f ms, without %7.1f ms: paired ratio %+.1f %% (quartiles %+.1f %% to %+.1f %%,"
                  " %d pairs);" % (label, w / 1e6, wo / 1e6, (ratio - 1) * 100, (q1 - 1) * 100, (q3 - 1) * 100,
                                   pairs))
            print("  %-30s the callbacks themselves: %d entry and %d byte calls, %.1f us = %.3f %% of the copy"
                  " (target 2 %% or less: %s)" % ("", entries, byte_calls, callbacks / 1e3, share * 100,
                                                   "met" if share <= 0.02 else "NOT met"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(shm, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
