#!/usr/bin/env python3
"""Resident memory of the service before and after rounds of concurrent research streams (a bench).

    python3 bench/service/stream_memory.py BUILD/bin [LIBRARY] [STREAMS] [ROUNDS]

Starts orvant-fakes (the fake model server) and orvant-service on free loopback ports, then runs
ROUNDS rounds of STREAMS concurrent POST /api/research streams read to their end, and prints the
service's VmRSS when idle (after the start, and after one stream has filled the library's caches),
at the end of each round (after a short settle) and the difference. STREAM_MEMORY_WRAP runs the
service under a wrapper (valgrind, ...).
"""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        text = f.read()
    return int(re.search(r"VmRSS:\s+(\d+)", text).group(1))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stream(port, body):
    head = (f"POST /api/research HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(head + body)
        while s.recv(65536):
            pass


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    library = sys.argv[2] if len(sys.argv) > 2 else "/work/shared/sample-library"
    streams = int(sys.argv[3]) if len(sys.argv) > 3 else 16
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    with tempfile.TemporaryDirectory() as temp:
        fakes = subprocess.Popen([os.path.join(bin_dir, "orvant-fakes")], stdout=subprocess.PIPE, text=True)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": temp}
        try:
            while True:
                line = fakes.stdout.readline()
                if not line:
                    sys.exit("orvant-fakes ended")
                if "=" in line:
                    k, v = line.strip().split("=", 1)
                    env[k] = v
                if "ORVANT_LOCAL_URL" in env and "ORVANT_PRO_SERVER" in env:
                    break
            port = free_port()
            env.update({"ORVANT_PRO_HOST": "127.0.0.1", "ORVANT_PRO_PORT": str(port),
                        "ORVANT_PRO_DATA_DIR": os.path.join(temp, "data"), "ORVANT_LIBRARY_DIR": library,
                        "ORVANT_V2_URL": "http://127.0.0.1:9", "ORVANT_PRO_UPDATE_URL": ""})
            for k in ("MALLOC_ARENA_MAX",):
                if k in os.environ:
                    env[k] = os.environ[k]
            wrap = os.environ.get("STREAM_MEMORY_WRAP", "").split()
            service = subprocess.Popen(wrap + [os.path.join(bin_dir, "orvant-service")], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                for _ in range(200):
                    try:
                        socket.create_connection(("127.0.0.1", port)).close()
                        break
                    except OSError:
                        time.sleep(0.05)
                time.sleep(1.0)
                cold = rss_kib(service.pid)
                print(f"idle after the start: {cold / 1024:.1f} MiB")
                body = json.dumps({"topic": "John 3:16 the love of God", "type": "sermon"}).encode()
                # One stream first: what it reads into the library's caches stays by design.
                stream(port, body)
                time.sleep(1.0)
                idle = rss_kib(service.pid)
                print(f"idle after one stream (caches filled): {idle / 1024:.1f} MiB")
                for r in range(rounds):
                    threads = [threading.Thread(target=stream, args=(port, body)) for _ in range(streams)]
                    for t in threads:
                        t.start()
                    for t in threads:
                        t.join()
                    time.sleep(1.0)
                    now = rss_kib(service.pid)
                    print(f"after round {r + 1} of {streams} research streams: {now / 1024:.1f} MiB "
                          f"({(now - idle) / 1024:+.1f} MiB over idle; aim within 2 MiB)")
            finally:
                service.send_signal(signal.SIGTERM)
                service.wait(10)
        finally:
            fakes.send_signal(signal.SIGINT)
            fakes.wait(10)


if __name__ == "__main__":
    main()
