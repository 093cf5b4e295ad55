#!/usr/bin/env python3
"""Started with standard input, output or error closed, the program keeps running and serves.

A closed standard stream's number is taken by /dev/null before the program opens anything, so a
log line never lands in a pipe or file of the program's own (the stop-signal pipe read a log line
as a request to close). Each case closes some of descriptors 0 to 2, waits for the MCP server to
answer a ping, checks that the closed numbers now hold /dev/null, and ends the program with
SIGTERM, which must give status 0. The window case runs only where xvfb-run is installed.

usage: closed_streams_test.py <reelkite>
"""
import os
import shutil
import signal
import subprocess
import sys
import time

from program_probe import descendant_named, free_port, ping, run_cases

EXE = os.path.abspath(sys.argv[1])


def run_case(closed, window, root):
    port = free_port()
    env = dict(os.environ)
    for name in ("home", "data", "config", "cache", "run"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    env.update(HOME=f"{root}/home", XDG_DATA_HOME=f"{root}/data", XDG_CONFIG_HOME=f"{root}/config",
               XDG_CACHE_HOME=f"{root}/cache", DBUS_SESSION_BUS_ADDRESS="")
    env.pop("REELKITE_UPDATE_HEALTH_FD", None)
    closing = " ".join(f"{fd}<&-" if fd == 0 else f"{fd}>&-" for fd in closed)
    command = f'exec "$0" --mcp-port {port} {"" if window else "--no-window"} {closing}'
    argv = ["sh", "-c", command, EXE]
    if window:
        env["XDG_RUNTIME_DIR"] = f"{root}/run"
        os.chmod(f"{root}/run", 0o700)
        argv = ["xvfb-run", "-a", "-s", "-screen 0 1280x900x24"] + argv
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        end = time.monotonic() + 90
        served = False
        while time.monotonic() < end and proc.poll() is None and not served:
            served = ping(port)
            if not served:
                time.sleep(0.2)
        assert served, f"no MCP answer (the program {'ended' if proc.poll() is not None else 'runs'})"
        program = descendant_named(proc.pid, "reelkite")
        assert program, "the program ended after serving"
        for fd in closed:
            target = os.readlink(f"/proc/{program}/fd/{fd}")
            assert target == "/dev/null", f"descriptor {fd} holds {target}"
        # Still there after a second request: nothing it logged meanwhile read as a stop.
        assert ping(port), "the second ping was not answered"
        os.kill(program, signal.SIGTERM)
        code = proc.wait(timeout=60)
        assert code == 0, f"status {code} after SIGTERM"
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def main():
    cases = [((1, 2), False), ((0, 1, 2), False), ((0,), False), ((2,), False)]
    if shutil.which("xvfb-run"):
        cases.append(((1, 2), True))
    else:
        print("skipped: the window case (no xvfb-run)")
    return run_cases([(f"descriptors {closed} closed, {'window' if window else 'no window'}",
                       lambda root, closed=closed, window=window: run_case(closed, window, root))
                      for closed, window in cases], "rk-closed-streams-")


if __name__ == "__main__":
    sys.exit(main())
