#!/usr/bin/env python3
"""The running program's side of an update hand-over, driven from outside as the installer does.

Whatever the installer does (leaves before the new version's word, reads it and ends, or holds
the previous tree), the new version keeps running, and it removes what the swap left beside its
tree once nobody holds it; a new version that cannot start, with the installer gone, puts the
previous tree back and starts it; a plain start removes leftovers nobody holds and keeps held
ones. A closed standard output does not end the program either.

usage: handover_test.py <reelkite>
"""
import fcntl
import os
import signal
import socket
import subprocess
import sys
import time

from program_probe import run_cases

EXE = os.path.abspath(sys.argv[1])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return str(s.getsockname()[1])


def wait_for(check, seconds=15.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.05)
    return check()


class App:
    def __init__(self, root):
        self.root = root
        self.tree = os.path.join(root, "app")
        os.makedirs(self.tree)
        os.link(EXE, os.path.join(self.tree, "reelkite"))
        for name in ("resources", "binaries"):
            source = os.path.join(os.path.dirname(EXE), name)
            if os.path.exists(source):
                os.symlink(source, os.path.join(self.tree, name))
        self.env = dict(os.environ)
        for name in ("home", "data", "config", "cache"):
            os.makedirs(os.path.join(root, name))
        self.env.update(HOME=f"{root}/home", XDG_DATA_HOME=f"{root}/data",
                        XDG_CONFIG_HOME=f"{root}/config", XDG_CACHE_HOME=f"{root}/cache",
                        DBUS_SESSION_BUS_ADDRESS="")
        self.env.pop("REELKITE_UPDATE_HEALTH_FD", None)

    def leftover(self, suffix):
        path = os.path.join(self.root, ".app.update-" + suffix)
        os.makedirs(os.path.join(path, "lib"))
        with open(os.path.join(path, "lib", "old.so"), "w") as f:
            f.write("previous tree")
        return path

    def start(self, stdout, health_fd=None):
        env = dict(self.env)
        pass_fds = ()
        if health_fd is not None:
            env["REELKITE_UPDATE_HEALTH_FD"] = str(health_fd)
            pass_fds = (health_fd,)
        return subprocess.Popen([os.path.join(self.tree, "reelkite"), "--no-window",
                                 "--mcp-port", free_port()], stdout=stdout,
                                stderr=open(os.path.join(self.root, "err"), "w"),
                                env=env, pass_fds=pass_fds, start_new_session=True)


def hold(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


def closed_pipe_writer():
    read, write = os.pipe()
    os.close(read)
    return write


def check_ends_cleanly(app, proc, what):
    assert proc.poll() is None, f"{what}: the program ended ({proc.returncode})"
    proc.send_signal(signal.SIGTERM)
    code = proc.wait(timeout=60)
    assert code == 0, f"{what}: status {code}; stderr: {open(app.root + '/err').read()}"


def installer_gone_before_the_word(app):
    previous = app.leftover("prev01")
    write = closed_pipe_writer()
    out = open(os.path.join(app.root, "out"), "w")
    proc = app.start(out, write)
    os.close(write)
    assert wait_for(lambda: os.path.getsize(os.path.join(app.root, "out")) > 0), "no address"
    assert wait_for(lambda: not os.path.exists(previous)), "the previous tree was left"
    check_ends_cleanly(app, proc, "installer gone before the word")


def installer_reads_the_word_then_ends(app):
    previous = app.leftover("prev02")
    held = hold(previous)
    read, write = os.pipe()
    proc = app.start(subprocess.DEVNULL, write)
    os.close(write)
    got = b""
    while b"ok" not in got:
        chunk = os.read(read, 64)
        assert chunk, "the pipe closed without the word"
        got += chunk
    # The installer may still roll back: the previous tree stays while it holds it.
    time.sleep(0.5)
    assert os.path.exists(previous), "removed while the installer could still roll back"
    os.close(read)
    os.close(held)
    assert wait_for(lambda: not os.path.exists(previous)), "the previous tree was left"
    check_ends_cleanly(app, proc, "installer ends after the word")


def installer_gone_and_the_new_version_cannot_start(app):
    # The previous version: a stand-in that says how it was started.
    previous = app.leftover("prev04")
    started = os.path.join(app.root, "previous-started")
    with open(os.path.join(previous, "reelkite"), "w") as f:
        f.write(f"#!/bin/sh\necho \"$@\" > {started}\n")
    os.chmod(os.path.join(previous, "reelkite"), 0o755)
    write = closed_pipe_writer()
    env = dict(app.env, REELKITE_UPDATE_HEALTH_FD=str(write))
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    # Without a display the window cannot open: a fatal start-up error.
    port = free_port()
    proc = subprocess.Popen([os.path.join(app.tree, "reelkite"), "--mcp-port", port],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                            pass_fds=(write,))
    os.close(write)
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == 101, f"status {proc.returncode}: {err.decode()}"
    assert wait_for(lambda: os.path.exists(started)), f"the previous version was not started: {err.decode()}"
    with open(started) as f:
        assert f.read() == f"--mcp-port {port}\n"
    with open(os.path.join(app.tree, "reelkite")) as f:
        assert f.read().startswith("#!/bin/sh"), "the previous tree is not back in place"
    assert not os.path.exists(previous), "the failed tree was left beside it"


def plain_start_with_closed_stdout(app):
    stale = app.leftover("stale3")
    held_path = app.leftover("held03")
    held = hold(held_path)
    with open(os.path.join(app.root, "not-ours"), "w"):
        pass
    other = os.path.join(app.root, ".other.update-x")
    os.makedirs(other)
    write = closed_pipe_writer()
    proc = app.start(write)
    os.close(write)
    assert wait_for(lambda: not os.path.exists(stale)), "a stale leftover was kept"
    time.sleep(0.5)
    assert os.path.exists(held_path), "a held tree was removed"
    assert os.path.exists(other), "another program's folder was removed"
    check_ends_cleanly(app, proc, "closed standard output")
    os.close(held)


def main():
    cases = [installer_gone_before_the_word, installer_reads_the_word_then_ends,
             installer_gone_and_the_new_version_cannot_start, plain_start_with_closed_stdout]
    return run_cases([(case.__name__, lambda root, case=case: case(App(root))) for case in cases],
                     "rk-handover-")


if __name__ == "__main__":
    sys.exit(main())
