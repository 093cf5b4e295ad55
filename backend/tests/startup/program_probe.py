"""What the program tests of this folder ask of a running reelkite: a free port, the MCP server's
answer to a ping, and the program's process below the xvfb-run that started it."""
import json
import socket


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
