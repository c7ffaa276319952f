#!/usr/bin/python3
"""The program as a user runs it, with no display (the offscreen platform):
- --shot and --observe never replace what is not a regular file: a FIFO, a folder or a symbolic
  link at an output path is refused with a clear message and exit status 1, and left as it was;
- SIGTERM and SIGINT end the window like closing it: exit status 0, the observer socket removed,
  the persisted UI document written."""
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402

PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


check = harness.check


class Sandbox:
    def __enter__(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="files-program-"))
        self.home = os.path.join(self.root, "home")
        self.folder = os.path.join(self.root, "folder")
        self.out = os.path.join(self.root, "out")
        self.runtime = os.path.join(self.root, "run")
        for d in (self.home, self.folder, self.out):
            os.mkdir(d)
        os.mkdir(self.runtime, 0o700)
        for name in ("notes.txt", "photo.png"):
            with open(os.path.join(self.folder, name), "w") as f:
                f.write(name)
        return self

    def env(self, **extra):
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.runtime, QT_QPA_PLATFORM="offscreen",
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"), ORVO_WORKSPACE_ROOTS="", TMPDIR=self.root)
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "ORVO_UI_EXIT_AFTER_MS", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(k, None)
        env.update(extra)
        return env

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)


def describe(path):
    """What is at a path, enough to tell whether it was replaced."""
    st = os.lstat(path)
    kind = stat.S_IFMT(st.st_mode)
    extra = os.readlink(path) if stat.S_ISLNK(st.st_mode) else \
        sorted(os.listdir(path)) if stat.S_ISDIR(st.st_mode) else None
    return (kind, st.st_ino, extra)


def shot_refusals(program, box):
    target_file = os.path.join(box.root, "precious.png")
    with open(target_file, "wb") as f:
        f.write(b"keep me")

    def fifo(p):
        os.mkfifo(p, 0o600)

    def folder(p):
        os.mkdir(p)
        with open(os.path.join(p, "inside.txt"), "w") as f:
            f.write("inside")

    def link(p):
        os.symlink(target_file, p)

    cases = [  # (what, option at fault, maker, words the message must hold)
        ("--shot onto a FIFO", "--shot", fifo, "not a regular file"),
        ("--shot onto a folder", "--shot", folder, "is a folder"),
        ("--shot onto a symbolic link", "--shot", link, "is a symbolic link"),
        ("--observe onto a FIFO", "--observe", fifo, "not a regular file"),
        ("--observe onto a folder", "--observe", folder, "is a folder"),
    ]
    for n, (what, option, make, words) in enumerate(cases):
        shot = os.path.join(box.out, f"shot-{n}.png")
        observe = os.path.join(box.out, f"observe-{n}.json")
        bad = shot if option == "--shot" else observe
        make(bad)
        before = describe(bad)
        run = subprocess.run([program, "--shot", shot, "--observe", observe, "--size", "320x200", "--path",
                              box.folder], env=box.env(), capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        err = run.stderr.decode(errors="replace")
        check(run.returncode == 1, f"{what}: exit status {run.returncode}, stderr {err!r}")
        check(words in err and bad in err, f"{what}: unclear message {err!r}")
        check(describe(bad) == before, f"{what}: {bad} was replaced or changed")
        other = observe if option == "--shot" else shot
        check(not os.path.lexists(other), f"{what}: {other} was written although the run was refused")
        leftovers = [e for e in os.listdir(box.out) if e.startswith(".")]
        check(not leftovers, f"{what}: temporary files left behind: {leftovers}")
    with open(target_file, "rb") as f:
        check(f.read() == b"keep me", "the file behind the symbolic link was written")

    # A regular file is still replaced as before.
    shot = os.path.join(box.out, "again.png")
    with open(shot, "wb") as f:
        f.write(b"old")
    run = subprocess.run([program, "--shot", shot, "--size", "320x200", "--path", box.folder], env=box.env(),
                         capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    check(run.returncode == 0, f"replacing a regular file failed: {run.stderr.decode(errors='replace')}")
    with open(shot, "rb") as f:
        check(f.read(8) == PNG_MAGIC, "the regular file was not replaced by the picture")
    print(f"{len(cases)} refused outputs left as they were; a regular file is replaced")


def ends_on_signal(program, box, signum):
    name = signal.Signals(signum).name
    sock = os.path.join(box.runtime, f"observer-{name}.sock")
    state = os.path.join(box.home, ".config", "orvo-ui", "org.orvo.FileExplorer.state")
    if os.path.exists(state):
        os.unlink(state)
    # A runner may start us with SIGINT ignored (as shells do for background jobs), and the
    # program rightly keeps an ignored signal ignored: give it the default disposition.
    def default_signals():
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
    app = subprocess.Popen([program, box.folder, "--observer-socket", sock], env=box.env(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           preexec_fn=default_signals)
    try:
        def answered():
            try:
                return harness.ask_observer(sock)
            except (OSError, ValueError):
                return None
        snap = harness.poll(answered, 60, 0.05)
        check(snap is not None, f"{name}: the window never answered on its observer socket")
        check(snap.get("directory") == box.folder, f"{name}: the window shows {snap.get('directory')!r}")
        app.send_signal(signum)
        try:
            _, err = app.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{name}: the window did not end within 30 s")
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
    check(app.returncode == 0, f"{name}: exit status {app.returncode}, stderr {err.decode(errors='replace')!r}")
    check(not os.path.lexists(sock), f"{name}: the observer socket is still there")
    check(os.path.isfile(state), f"{name}: the persisted UI document was not written")


def main():
    program = sys.argv[1]
    try:
        with Sandbox() as box:
            shot_refusals(program, box)
            for signum in (signal.SIGTERM, signal.SIGINT):
                ends_on_signal(program, box, signum)
            print("SIGTERM and SIGINT end the window cleanly: status 0, socket removed, document saved")
        return 0
    except AssertionError as e:
        print("FAILED:", e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
