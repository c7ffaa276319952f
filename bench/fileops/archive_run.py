#!/usr/bin/python3
"""Archive benchmarks: opening the top of a 100,000-member ZIP as the window does against `unzip -l`,
and an inner folder from the kept index against that first open; extract_archive against
`bsdtar -xf` on a ZIP and a TAR.GZ of 10,000 small files, and compress_to_zip against `zip -r -q -6` on a folder of mixed compressible files (1 GiB
by default), alternately, in one run, through bench/fileops/archive_bench.

Usage: bench/fileops/archive_run.py [BUILD_DIR] [--rounds N] [--zip-rounds N] [--zip-mib N] [--work DIR]

Runs warm (every source read from memory); everything written is synced, untimed, before the next
run, so no run pays for the write-back of the one before.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run as transfer  # noqa: E402  (the tree, the timing and the alternation of the transfer benchmarks)

REPO = os.path.dirname(os.path.dirname(HERE))

WORDS = ("photo mountain lake sunrise camera day night river forest road city market station "
         "the of and to in is that for it with as was on be at by this had not are but from").split()


def make_mixed(root, total, rng):
    """Files of 4 KiB to 48 MiB: about 60 % text, 25 % structured binary (records from a small
    vocabulary), 15 % incompressible, in nested folders."""
    text_pool = " ".join(rng.choice(WORDS) for _ in range(400000)).encode()
    records = [rng.randbytes(24) for _ in range(512)]
    written, n = 0, 0
    while written < total:
        size = min(total - written, int(rng.choice((4 << 10, 64 << 10, 512 << 10, 4 << 20, 48 << 20)) *
                                        rng.uniform(0.5, 1.0)))
        kind = rng.random()
        folder = os.path.join(root, "part-%02d" % (n % 16), "sub-%d" % (n % 3))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "file-%05d.dat" % n), "wb") as out:
            left = size
            while left:
                step = min(left, 1 << 20)
                if kind < 0.60:
                    at = rng.randrange(len(text_pool) - step)
                    out.write(text_pool[at:at + step])
                elif kind < 0.85:
                    out.write(b"".join(rng.choice(records) for _ in range(step // 24 + 1))[:step])
                else:
                    out.write(os.urandom(step))
                left -= step
        written += size
        n += 1
    return written, n


def make_many(path, folders=200, per_folder=500):
    """A ZIP of folders * per_folder small stored members and no folder entries: 100,000 members,
    the most an archive may count."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for d in range(folders):
            for f in range(per_folder):
                z.writestr(zipfile.ZipInfo("album-%03d/photo-%04d.jpg" % (d, f), (2026, 6, 1, 12, 0, 0)),
                           b"x" * (f % 7))


def browse(tool, unzip, archive, rounds):
    make_many(archive)
    print("browsing a 100,000-member ZIP, %d rounds alternately, medians" % rounds)
    r = transfer.alternate(rounds, {
        "ours": (lambda: None, [tool, "browse", archive], lambda: None),
        "unzip": (lambda: None, [unzip, "-l", archive], lambda: None),
    })
    transfer.report("open the top, whole process", transfer.median_wall(r["ours"]),
                    transfer.median_wall(r["unzip"]), "unzip -l", 1.50)
    # Inside one process: the top (reads the index), then two inner folders from the kept index.
    loads = [transfer.run([tool, "browse", archive, "album-000", "album-117"])[1].split("\n")
             for _ in range(rounds)]
    top = statistics.median(int(run[0].split()[0]) for run in loads) / 1e9
    second = statistics.median(int(run[2].split()[0]) for run in loads) / 1e9
    share = second / top
    print("  %-46s top %.1f ms, second inner folder %.3f ms; share %.2f %% (target under 5 %%: %s)"
          % ("inner folder from the kept index", top * 1e3, second * 1e3, share * 100,
             "met" if share < 0.05 else "NOT met"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(REPO, "build"))
    ap.add_argument("--rounds", type=int, default=7, help="rounds of the browsing and extraction comparisons")
    ap.add_argument("--zip-rounds", type=int, default=3, help="rounds of the compression comparison")
    ap.add_argument("--zip-mib", type=int, default=1024, help="size of the folder to compress")
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    tool = os.path.join(args.build, "bench/fileops/archive_bench")
    if not os.path.exists(tool):
        raise SystemExit("build %s first" % tool)
    bsdtar, zip_tool, tar = shutil.which("bsdtar"), shutil.which("zip"), shutil.which("tar")
    unzip = shutil.which("unzip")
    if not (bsdtar and zip_tool and tar and unzip):
        raise SystemExit("needs bsdtar, zip, unzip and tar (scripts/deps.sh test)")

    work = tempfile.mkdtemp(prefix="files-archive-bench-", dir=args.work)
    try:
        rng = random.Random(12)
        src = os.path.join(work, "src")
        tree_bytes = transfer.make_tree(os.path.join(src, "tree"), rng)
        subprocess.run([zip_tool, "-qr", "-6", "../tree.zip", "tree"], cwd=src, check=True)
        subprocess.run([tar, "czf", "../tree.tar.gz", "tree"], cwd=src, check=True)
        out_ours, out_peer = os.path.join(work, "out-ours"), os.path.join(work, "out-peer")
        for d in (out_ours, out_peer):
            os.makedirs(d)
        os.sync()

        n = args.rounds
        browse(tool, unzip, os.path.join(work, "album.zip"), n)
        print("archives against bsdtar and zip, %d rounds alternately (compression %d), medians of"
              " whole-process wall time, warm caches" % (n, args.zip_rounds))
        print("  tree: 10,000 files (%.1f MB) in 100 folders" % (tree_bytes / 1e6))
        nothing = lambda: None
        for name in ("tree.zip", "tree.tar.gz"):
            archive = os.path.join(work, name)
            r = transfer.alternate(n, {
                "ours": (nothing, [tool, "extract", archive, os.path.join(out_ours, "x")],
                         lambda: transfer.settle(os.path.join(out_ours, "x"))),
                "bsdtar": (lambda: os.makedirs(os.path.join(out_peer, "x")),
                           [bsdtar, "-xf", archive, "-C", os.path.join(out_peer, "x")],
                           lambda: transfer.settle(os.path.join(out_peer, "x"))),
            })
            transfer.report("extract %s" % name, transfer.median_wall(r["ours"]),
                            transfer.median_wall(r["bsdtar"]), "bsdtar", 1.10)

        mixed = os.path.join(src, "mixed")
        total, files = make_mixed(mixed, args.zip_mib << 20, rng)
        os.sync()
        print("  mixed folder: %d files, %.1f MiB" % (files, total / 2**20))
        ours_zip, peer_zip = os.path.join(out_ours, "mixed.zip"), os.path.join(out_peer, "mixed.zip")
        sizes = {}

        def keep_size(key, path):
            def cleanup():
                sizes[key] = os.path.getsize(path)
                transfer.settle(path)
            return cleanup

        r = transfer.alternate(args.zip_rounds, {
            "ours": (nothing, [tool, "compress", ours_zip, mixed], keep_size("ours", ours_zip)),
            "zip": (nothing, ["sh", "-c", "cd '%s' && exec zip -r -q -6 '%s' mixed" % (src, peer_zip)],
                    keep_size("zip", peer_zip)),
        })
        transfer.report("compress %.0f MiB folder" % (total / 2**20), transfer.median_wall(r["ours"]),
                        transfer.median_wall(r["zip"]), "zip", 1.00)
        size_ratio = sizes["ours"] / sizes["zip"]
        print("  %-46s ours %.1f MiB, zip %.1f MiB; ratio %.4f (target 1.05 or less: %s)"
              % ("compressed size", sizes["ours"] / 2**20, sizes["zip"] / 2**20, size_ratio,
                 "met" if size_ratio <= 1.05 else "NOT met"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
