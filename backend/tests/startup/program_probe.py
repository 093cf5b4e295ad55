"""What the program tests of this folder ask of a running reelkite: a free port, the MCP server's
answer to a ping, the program's process below the xvfb-run that started it, and the run of their
cases, each in a data folder of its own."""
import json
import shutil
import socket
import tempfile


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def mcp_post(body):
    data = json.dumps(body).encode()
    return (f"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(data)}\r\n\r\n").encode() + data


def ping(port):
    """Whether the MCP server on `port` answers a ping with 200."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(mcp_post({"jsonrpc": "2.0", "id": 1, "method": "ping"}))
            answer = b""
            while chunk := s.recv(4096):
                answer += chunk
        return answer.split(b"\r\n", 1)[0] == b"HTTP/1.1 200 OK"
    except OSError:
        return False


def descendant_named(pid, name):
    """The process called `name` among pid's descendants (xvfb-run starts the program below it)."""
    children = [pid]
    while children:
        current = children.pop()
        try:
            with open(f"/proc/{current}/comm") as f:
                if f.read().strip() == name:
                    return current
            with open(f"/proc/{current}/task/{current}/children") as f:
                children += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return None


def run_cases(cases, prefix):
    """Runs each (what, check) of `cases`: `check(root)` in a fresh folder, removed after it, fails
    by an AssertionError and may answer a note for its line. Prints a line a case and the totals;
    answers the exit status."""
    failures = 0
    for what, check in cases:
        root = tempfile.mkdtemp(prefix=prefix)
        try:
            note = check(root)
            print(f"ok: {what}" + (f" ({note})" if note else ""), flush=True)
        except AssertionError as e:
            failures += 1
            print(f"FAILED: {what}: {e}", flush=True)
        finally:
            shutil.rmtree(root, ignore_errors=True)
    print(f"{len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0
