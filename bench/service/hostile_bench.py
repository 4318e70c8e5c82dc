#!/usr/bin/env python3
"""What a hostile local program can make the service hold, for one or more service builds in one run:

    bench/service/hostile_bench.py NAME=path/to/orvant-service [NAME=path/to/orvant-service ...]

For each build, each case starts a fresh service (so its peak resident memory, VmHWM, is the case's own):
- 16 gzip bombs at once: POST /api/ingest of a 2 MB .txt.gz that inflates to 2 GB;
- a 1 GiB update manifest: GET /api/update-check against a server that sends 1 GiB without a length;
- duplicate Host, Origin and Content-Length headers: the status of each;
- an oversize chunked body: the status, and how much more the service takes after answering;
- 16 POSTs of 32 MiB at once to a route that reads its body as JSON: peak against the bytes in flight.
The service is stopped if the machine's available memory falls under 3 GiB (the figure is then a floor).
"""

import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zlib

MiB = 1 << 20
LOW_MEMORY = 3 << 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def mem_available():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 1 << 62


def status_kib(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Service:
    def __init__(self, binary, env=None):
        self.data = tempfile.mkdtemp(prefix="hostile-bench-")
        self.port = free_port()
        e = dict(os.environ)
        e.update({"ORVANT_PRO_DATA_DIR": self.data, "ORVANT_PRO_HOST": "127.0.0.1", "ORVANT_PRO_PORT": str(self.port),
                  "ORVANT_LIBRARY_DIR": os.path.join(self.data, "library"), "ORVANT_PRO_MODE": "dev"})
        e.update(env or {})
        self.proc = subprocess.Popen([binary], env=e, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.stopped_low = False
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                if request(self.port, b"GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout=2)[0] == 200:
                    break
            except OSError:
                time.sleep(0.1)
        time.sleep(0.3)
        self.baseline_kib = status_kib(self.proc.pid, "VmRSS:")
        self._watch = True
        threading.Thread(target=self._guard, daemon=True).start()

    def _guard(self):
        while self._watch and self.proc.poll() is None:
            if mem_available() < LOW_MEMORY:
                self.stopped_low = True
                self.proc.kill()
                return
            time.sleep(0.02)

    def peak_mib(self):
        return status_kib(self.proc.pid, "VmHWM:") / 1024

    def close(self):
        self._watch = False
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.data, ignore_errors=True)


def connect(port, timeout=120):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_answer(s):
    """(status, body) of one answer with a Content-Length; (0, b"") when the connection ended first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return 0, b""
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    return int(head.split(b" ")[1]), body[:length]


def request(port, raw, body=b"", timeout=300):
    with connect(port, timeout) as s:
        s.sendall(raw)
        if body:
            s.sendall(body)
        return read_answer(s)


def post_head(path, length, extra=""):
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n{extra}"
            f"Content-Length: {length}\r\n\r\n").encode()


def at_once(n, work):
    results = [None] * n
    go = threading.Barrier(n)

    def run(i):
        go.wait()
        try:
            results[i] = work(i)
        except OSError as e:
            results[i] = (0, str(e).encode())

    threads = [threading.Thread(target=run, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def statuses(results):
    counts = {}
    for status, _ in results:
        counts[status] = counts.get(status, 0) + 1
    return ", ".join(f"{n}x{s}" for s, n in sorted(counts.items()))


def gzip_bomb(inflated):
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    piece = b" " * MiB
    out = [z.compress(piece) for _ in range(inflated // MiB)]
    out.append(z.flush())
    return b"".join(out)


BOMB = None


def case_bombs(binary):
    global BOMB
    if BOMB is None:
        BOMB = gzip_bomb(2000 * MiB)
    svc = Service(binary)
    try:
        t = time.time()
        results = at_once(16, lambda i: request(
            svc.port, f"POST /api/ingest HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filename: bomb-{i}.txt.gz\r\n"
                      f"Content-Length: {len(BOMB)}\r\n\r\n".encode(), BOMB))
        seconds = time.time() - t
        note = " (stopped: machine memory low)" if svc.stopped_low else ""
        return (f"16 gzip bombs ({len(BOMB) / 1e6:.1f} MB, 2 GB inflated): {statuses(results)} in {seconds:.1f} s; "
                f"peak {svc.peak_mib():.0f} MiB{note}")
    finally:
        svc.close()


class ManifestServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    sent = 0


class ManifestHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.end_headers()
        piece = b" " * MiB
        try:
            self.wfile.write(b'{"version": "9.9.9", "pad": "')
            for _ in range(1024):
                self.wfile.write(piece)
                self.server.sent += len(piece)
            self.wfile.write(b'"}')
        except OSError:
            pass

    def log_message(self, *args):
        pass


def case_manifest(binary):
    server = ManifestServer(("127.0.0.1", 0), ManifestHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    svc = Service(binary, {"ORVANT_PRO_UPDATE_URL": f"http://127.0.0.1:{server.server_address[1]}/manifest"})
    try:
        t = time.time()
        status, body = request(svc.port, b"GET /api/update-check HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        seconds = time.time() - t
        return (f"1 GiB manifest: {status} {body.decode(errors='replace')[:60]} in {seconds:.1f} s; "
                f"{server.sent / MiB:.0f} MiB sent to the service; peak {svc.peak_mib():.0f} MiB")
    finally:
        svc.close()
        server.shutdown()


def case_duplicates(binary):
    svc = Service(binary)
    try:
        cases = [
            ("two Host", b"GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: attacker.example\r\n\r\n", b""),
            ("two Origin", post_head("/api/telemetry", 2, "Origin: http://127.0.0.1\r\nOrigin: http://evil.example\r\n"),
             b"{}"),
            ("two Content-Length", post_head("/api/telemetry", 2, "Content-Length: 2\r\n"), b"{}"),
        ]
        return "duplicate headers: " + ", ".join(f"{name} {request(svc.port, raw, body)[0]}" for name, raw, body in cases)
    finally:
        svc.close()


def case_chunked(binary):
    svc = Service(binary)
    try:
        s = connect(svc.port, 5)
        s.sendall(b"POST /api/prefs HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n")
        chunk = b"100000\r\n" + b"x" * MiB + b"\r\n"
        s.setblocking(False)
        sent = 0
        status = 0
        answered = False
        after = 0
        closed = "no"
        t = time.time()
        pending = b""
        while time.time() - t < 20:
            if not answered:
                try:
                    data = s.recv(65536)
                    if data:
                        answered = True
                        status = int(data.split(b" ")[1])
                        t_answer = time.time()
                except BlockingIOError:
                    pass
            if answered and time.time() - t_answer > 3:
                break
            if not pending:
                pending = chunk
            try:
                n = s.send(pending)
                pending = pending[n:]
                if answered:
                    after += n
                else:
                    sent += n
            except BlockingIOError:
                time.sleep(0.001)
            except OSError as e:
                closed = f"yes ({e.strerror.lower()})"
                break
        s.close()
        return (f"oversize chunked body: {status} after {sent / MiB:.0f} MiB; then {after / MiB:.0f} MiB more taken; "
                f"closed: {closed}")
    finally:
        svc.close()


def case_large_posts(binary):
    size = 32 * MiB
    prefix = b'{"url": "", "pad": "'
    body = prefix + b"x" * (size - len(prefix) - 2) + b'"}'
    svc = Service(binary)
    try:
        t = time.time()
        results = at_once(16, lambda i: request(svc.port, post_head("/api/ingest-url", len(body)), body))
        seconds = time.time() - t
        in_flight = 16 * size / MiB
        grown = svc.peak_mib() - svc.baseline_kib / 1024
        note = " (stopped: machine memory low)" if svc.stopped_low else ""
        return (f"16 POSTs of 32 MiB: {statuses(results)} in {seconds:.1f} s; peak {svc.peak_mib():.0f} MiB, "
                f"+{grown:.0f} MiB over idle for {in_flight:.0f} MiB in flight = {grown / in_flight:.2f}x{note}")
    finally:
        svc.close()


def main():
    builds = [a.split("=", 1) for a in sys.argv[1:]]
    if not builds or any(len(b) != 2 for b in builds):
        print(__doc__)
        return 2
    for case in (case_bombs, case_manifest, case_duplicates, case_chunked, case_large_posts):
        for name, binary in builds:
            print(f"{name:>8}: {case(binary)}", flush=True)
        print(flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
