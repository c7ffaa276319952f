#!/usr/bin/env python3
"""End to end: the demo sync service mounted on a fresh mount point, asked through real xattr calls.

Usage: orvo_demo_sync_test.py PATH/TO/orvo-demo-sync
Exits 77 (skipped) when FUSE cannot mount here.
"""
import errno
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

SKIP = 77
TRANSFER_MS = 1500  # long enough to see the download under load


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def avail(path):
    return json.loads(os.getxattr(path, "user.orvo.availability", follow_symlinks=False))


def history(path):
    return json.loads(os.getxattr(path, "user.orvo.history", follow_symlinks=False))


def wait_for(what, predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def expect_errno(code, fn, *args):
    try:
        fn(*args)
    except OSError as e:
        assert e.errno == code, f"{fn.__name__}{args[:2]}: errno {e.errno}, wanted {code}"
        return
    raise AssertionError(f"{fn.__name__}{args[:2]} succeeded, wanted errno {code}")


def check_availability(m):
    draft = os.path.join(m, "Unsynced Draft.txt")
    plan = os.path.join(m, "Project Plan.md")
    # No durable replica: the plain eviction is refused inside the call and nothing changes.
    expect_errno(errno.EBUSY, os.setxattr, draft, "user.orvo.availability-control", b"evict")
    assert avail(draft)["residency"]["state"] == "resident"
    os.setxattr(draft, "user.orvo.availability-control", b"evict-destructive")
    assert avail(draft)["residency"] == {"state": "not_resident"}
    # A replicated file leaves on the plain request.
    os.setxattr(plan, "user.orvo.availability-control", b"evict")
    assert avail(plan)["residency"] == {"state": "not_resident"}
    # Unknown requests and policies are refused, not ignored.
    expect_errno(errno.EINVAL, os.setxattr, plan, "user.orvo.availability-control", b"evict-all")
    expect_errno(errno.EINVAL, os.setxattr, plan, "user.orvo.pin", b"Pinned")


def check_keep_offline(m):
    budget = os.path.join(m, "Budget 2026.csv")
    before = avail(budget)
    assert before["residency"] == {"state": "not_resident"} and before["policy"] == "automatic"
    os.setxattr(budget, "user.orvo.pin", b"pinned")
    during = avail(budget)
    assert during["policy"] == "pinned" and not during["policy_inherited"]
    assert during["transfer"]["phase"] == "downloading", during
    assert os.getxattr(budget, "user.orvo.sync") == b"downloading"
    wait_for("the download to finish", lambda: avail(budget)["transfer"]["phase"] == "idle")
    after = avail(budget)
    assert after["residency"] == {"state": "resident", "resident_bytes": os.path.getsize(budget)}, after
    # Children of the pinned folder carry the parent's policy; a pinned file refuses eviction.
    child = os.path.join(m, "Trip Offline", "Itinerary.txt")
    assert (avail(child)["policy"], avail(child)["policy_inherited"]) == ("pinned", True)
    expect_errno(errno.EPERM, os.setxattr, child, "user.orvo.availability-control", b"evict")


def restore_request(review, intent, version_id):
    return json.dumps({"schema_version": 1, "intent_id": intent, "review": review,
                       "operation": {"operation": "restore", "version_id": version_id}},
                      separators=(",", ":")).encode()


def check_restore(m):
    plan = os.path.join(m, "Project Plan.md")
    first = history(plan)["versions"][0]
    with open(plan, "rb") as f:
        fd = f.fileno()
        review = json.loads(os.getxattr(fd, "user.zul.history-review"))["result"]["Ok"]
        intent = str(uuid.uuid4())
        os.setxattr(fd, "user.zul.history-restore", restore_request(review, intent, first["id"]))
        result = json.loads(os.getxattr(fd, "user.zul.history-result." + intent))
        assert result["outcome"]["outcome"] == "applied", result
        receipt = result["outcome"]["receipt"]
        assert receipt["intent_id"] == intent and receipt["selected_version"] == first["id"]
        # The same intent again is a repeat, told apart inside the call.
        expect_errno(errno.EALREADY, os.setxattr, fd, "user.zul.history-restore",
                     restore_request(review, intent, first["id"]))
        # The old review's frontier moved with the restore: a new intent must review again.
        expect_errno(errno.EBUSY, os.setxattr, fd, "user.zul.history-restore",
                     restore_request(review, str(uuid.uuid4()), first["id"]))
    with open(plan, "rb") as f:
        assert f.read() == b"# Project plan\n\n- Kick-off\n"
    latest = history(plan)["versions"][-1]
    assert latest["provenance"] == {"Restore": {"from": first["id"]}}
    assert latest["id"] == receipt["restored_revision"]


def check_merge(m):
    notes = os.path.join(m, "Meeting Notes.txt")
    h = history(notes)
    conflict = h["conflicts"][0]
    assert conflict["status"] == "Open"
    preflight = json.loads(os.getxattr(notes, "user.orvo.merge-preflight." + conflict["id"]))
    assert preflight["safe"] is True and preflight["conflict_id"] == conflict["id"]
    current = os.getxattr(notes, "user.orvo.content-hash")
    other = next(v for v in h["versions"] if v["id"] in conflict["versions"] and bytes(v["content_hash"]) != current)
    request = {"schema_version": 1, "operation": {"operation": "resolve_conflict", "conflict_id": conflict["id"],
                                                  "strategy": "Merge", "version_id": other["id"]}}
    os.setxattr(notes, "user.orvo.history-control", json.dumps(request, separators=(",", ":")).encode())
    with open(notes) as f:
        merged = f.read()
    assert "Chloe" in merged and "Tuesday" in merged, merged
    after = history(notes)
    assert after["conflicts"][0]["status"] == "Resolved"
    assert after["conflicts"][0]["resolution"]["strategy"] == "Merge"
    assert after["heads"] == [after["versions"][-1]["id"]]
    expect_errno(errno.EALREADY, os.setxattr, notes, "user.orvo.history-control",
                 json.dumps(request, separators=(",", ":")).encode())


def check_pages(m):
    plan = os.path.join(m, "Project Plan.md")
    total = len(history(plan)["versions"])
    seen = []
    after = None
    with open(plan, "rb") as f:
        while True:
            name = "user.zul.history-read.page.limit=2" + (f".after={after}" if after else "")
            page = json.loads(os.getxattr(f.fileno(), name))["result"]["Ok"]
            assert page["kind"] == "Page" and len(page["versions"]) <= 2
            seen += [v["id"] for v in page["versions"]]
            after = page["next_after"]
            if after is None:
                break
        assert len(seen) == total == len(set(seen)), seen
        oldest = seen[-1]
        assert os.getxattr(f.fileno(), "user.zul.history-content." + oldest) == b"# Project plan\n\n- Kick-off\n"
        version = json.loads(os.getxattr(f.fileno(), "user.zul.history-read.version." + oldest))
        assert version["result"]["Ok"]["version"]["id"] == oldest
        expect_errno(errno.ENODATA, os.getxattr, f.fileno(), "user.zul.history-content." + str(uuid.uuid4()))


def main():
    binary = sys.argv[1]
    if not os.path.exists("/dev/fuse"):
        skip("no /dev/fuse on this machine")
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        skip(f"/dev/fuse cannot be opened: {e.strerror}")
    if not shutil.which("fusermount3"):
        skip("fusermount3 is not installed")

    shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
    backing = tempfile.mkdtemp(prefix="demo-backing-", dir=shm)
    mount = tempfile.mkdtemp(prefix="demo-mount-")
    proc = subprocess.Popen([binary, "--seed", "--transfer-ms", str(TRANSFER_MS), backing, mount],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    mounted = False
    try:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and proc.poll() is None and not os.path.ismount(mount):
            time.sleep(0.02)
        if not os.path.ismount(mount):
            out = proc.communicate(timeout=5)[0].decode(errors="replace") if proc.poll() is not None else ""
            if "fuse" in out.lower():
                skip("FUSE cannot mount here: " + out.strip().splitlines()[-1])
            raise AssertionError("the service did not mount: " + out)
        mounted = True
        for check in (check_availability, check_keep_offline, check_restore, check_merge, check_pages):
            check(mount)
            print(f"ok {check.__name__}")
    finally:
        if mounted:
            subprocess.run(["fusermount3", "-u", mount], check=False)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise AssertionError("the service did not stop after fusermount3 -u")
        shutil.rmtree(backing, ignore_errors=True)
        if not os.path.ismount(mount):
            os.rmdir(mount)
    assert proc.returncode == 0, f"service exited with {proc.returncode}"
    print("all checks passed")


if __name__ == "__main__":
    main()
