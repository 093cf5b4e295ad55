#!/usr/bin/env python3
"""SIGTERM while many slow MCP requests are in flight ends the program with status 0.

Each run opens 220 connections to the MCP server, each holding a tools/list request sent but for
its last byte, sends SIGTERM, and then completes the requests one by one over the next 0.3 to
1.5 seconds; in the later runs of a case half of them are packed instead around the moment the
first run ended, so that many complete while the program is taking itself down. A request that completes then
must never reach the editor once it is being taken down (that ended the program with SIGSEGV, or
SIGABRT on a mutex). Runs without the window and, where xvfb-run is installed, with it; each case
is repeated, because a crash of this kind shows in only some of the runs.

usage: mcp_load_shutdown_test.py <reelkite>
"""
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import time

from program_probe import descendant_named, free_port, mcp_post, ping, run_cases

EXE = os.path.abspath(sys.argv[1])
CONNECTIONS = 220


def run_case(window, root, rng, span):
    """Completes the requests at times drawn from `span` after the signal; answers how long the
    program took to end after it."""
    port = free_port()
    env = dict(os.environ)
    for name in ("home", "data/ReelKite", "config", "cache", "run"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    # The cloud service at a closed port: the tool lists fail at once instead of going out.
    with open(os.path.join(root, "data", "ReelKite", "preferences.json"), "w") as f:
        json.dump({"tavro.api_base": f"http://127.0.0.1:{free_port()}"}, f)
    env.update(HOME=f"{root}/home", XDG_DATA_HOME=f"{root}/data", XDG_CONFIG_HOME=f"{root}/config",
               XDG_CACHE_HOME=f"{root}/cache", DBUS_SESSION_BUS_ADDRESS="")
    env.pop("REELKITE_UPDATE_HEALTH_FD", None)
    # Freed memory is overwritten, so a use of the editor after its end fails loudly instead of
    # reading what happens to be left there.
    env["MALLOC_PERTURB_"] = "165"
    argv = [EXE, "--mcp-port", str(port)] + ([] if window else ["--no-window"])
    if window:
        env["XDG_RUNTIME_DIR"] = f"{root}/run"
        os.chmod(f"{root}/run", 0o700)
        argv = ["xvfb-run", "-a", "-s", "-screen 0 1280x900x24"] + argv
    stderr_path = os.path.join(root, "stderr.txt")
    with open(stderr_path, "wb") as stderr:
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=stderr, start_new_session=True)
    sockets = []
    try:
        end = time.monotonic() + 90
        while time.monotonic() < end and proc.poll() is None and not ping(port):
            time.sleep(0.2)
        assert proc.poll() is None, "the program ended before it served"
        program = descendant_named(proc.pid, "reelkite")
        assert program, "the program is not running"

        request = mcp_post({"jsonrpc": "2.0", "id": 7, "method": "tools/list"})
        for _ in range(CONNECTIONS):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(request[:-1])
            sockets.append(s)
        time.sleep(0.5)  # every connection taken in and reading

        os.kill(program, signal.SIGTERM)
        started = time.monotonic()
        # Half spread over the whole stop, half packed into the span.
        times = sorted([rng.uniform(0.3, 1.5) for _ in sockets[::2]] +
                       [rng.uniform(*span) for _ in sockets[1::2]])
        order = list(sockets)
        rng.shuffle(order)
        for s, at in zip(order, times):
            delay = started + at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            try:
                s.sendall(request[-1:])
            except OSError:
                pass  # already cut: the program is ending
        code = proc.wait(timeout=90)
        took = time.monotonic() - started
        with open(stderr_path, "rb") as f:
            text = f.read().decode(errors="replace")
        assert code == 0, f"status {code} after SIGTERM; stderr ends: {text[-600:]}"
        for sign in ("Assertion", "Segmentation", "double free", "terminate called"):
            assert sign not in text, f"stderr holds {sign!r}: {text[-600:]}"
        return took
    finally:
        for s in sockets:
            s.close()
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def main():
    rng = random.Random(20261216)
    cases = [False] * 6
    if shutil.which("xvfb-run"):
        cases += [True] * 6
    else:
        print("skipped: the window runs (no xvfb-run)")
    ended = {}  # how long the first run of each case took to end

    def check(window, root):
        took = ended.get(window)
        span = (0.3, 1.5) if took is None else (max(0.05, took - 0.15), took + 0.05)
        took = run_case(window, root, rng, span)
        ended.setdefault(window, took)
        return f"ended {took:.2f} s after the signal"

    return run_cases([(f"run {i + 1}, {'window' if window else 'no window'}",
                       lambda root, window=window: check(window, root))
                      for i, window in enumerate(cases)], "rk-mcp-shutdown-")


if __name__ == "__main__":
    sys.exit(main())
