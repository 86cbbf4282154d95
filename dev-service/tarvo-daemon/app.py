#!/usr/bin/env python3
"""Stand-in for the local media daemon, for the tests that ask for it (VANTORY_TEST_DAEMON=stand-in
in a development build); the app's own daemon is tarvo-daemon/app.py at the checkout's root.

    python3 app.py --host 127.0.0.1 --port N [--ignore-stdin]

As the app starts it: the bearer token T in VANTORY_DAEMON_TOKEN (required), the
folder for every file it writes in VANTORY_DAEMON_WORK_DIR, and with LISTEN_FDS=1
the listening socket, already bound, as descriptor 3 (then --host and --port only
name it; without LISTEN_FDS the daemon binds them itself, for hand runs).

HTTP interface (JSON bodies):
  GET    /api/health       200 {"status": "ok"}; no token needed
  POST   /api/inspect      {"url", "options"} -> a media inspection
  POST   /api/download     {"value", "platform", "quality", "mode", "limit"?}
                           -> {"task_id", "task_ids"}
  GET    /api/tasks/<id>   the task's status; 404 for an unknown task
  DELETE /api/tasks/<id>   cancels and forgets the task; 204; 404 when unknown
Every path but the health check needs "Authorization: Bearer T" (401 otherwise).

Knobs for tests (same bearer token):
  POST /__admin/script     {"path", "status", "body" (text), "content_type"?,
                            "delay_ms"?, "times"?} answers the next request(s)
                            to that path with exactly this
  GET  /__admin/requests   every request seen so far (method, path, headers, body)
  POST /__admin/reset      forgets scripts, requests and tasks
Fixture links: a link whose last path segment ends in ".png" or ".wav" downloads a
real file of that name (a 64x64 PNG picture, a quarter second of a WAV tone);
any other link a file "media-<task>.mp4" of 4096 zero bytes.
Environment: TARVO_STANDIN_UNHEALTHY_ANSWERS (the health check answers 503
that many times first), TARVO_STANDIN_DELAY_MS (every /api/ answer but the
health check waits that long), TARVO_STANDIN_TASK_SECONDS (how long a download
runs, default 1). Finished files go to VANTORY_DAEMON_WORK_DIR; without it to a
temporary folder removed when the daemon ends.

The daemon ends when its standard input reaches end of file (the parent is
gone) unless --ignore-stdin is given, and on SIGTERM.
"""

import argparse
import hmac
import io
import json
import math
import os
import struct
import shutil
import signal
import socket
import tempfile
import threading
import time
import uuid
import wave
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit


class State:
    def __init__(self, token):
        self.token = token
        self.lock = threading.Lock()
        self.started = time.monotonic()
        self.unhealthy_answers = int(os.environ.get("TARVO_STANDIN_UNHEALTHY_ANSWERS", "0") or 0)
        self.delay = float(os.environ.get("TARVO_STANDIN_DELAY_MS", "0") or 0) / 1000.0
        self.task_seconds = float(os.environ.get("TARVO_STANDIN_TASK_SECONDS", "1") or 1)
        self.chosen_dir = os.environ.get("VANTORY_DAEMON_WORK_DIR") or None
        self.own_dir = None  # made on the first finished download, removed at exit
        self.reset()

    def download_dir(self):
        if self.chosen_dir:
            return self.chosen_dir
        if not self.own_dir:
            self.own_dir = tempfile.mkdtemp(prefix="tarvo-standin-")
        return self.own_dir

    def reset(self):
        with self.lock:
            self.scripts = {}
            self.requests = []
            self.tasks = {}


def task_view(state, task):
    """The task's status now: downloading until its time is up, then completed."""
    if task["status"] != "downloading":
        return dict(task)
    elapsed = time.monotonic() - task["started"]
    total = task["total_bytes"]
    if elapsed < state.task_seconds:
        written = int(total * elapsed / state.task_seconds)
        view = dict(task, bytes_written=written, speed=int(total / state.task_seconds))
        view.pop("started", None)
        return view
    path = os.path.join(state.download_dir(), task["current_file"])
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(task.get("content") or b"\0" * total)
    task.update(status="completed", bytes_written=total, speed=0, file_path=path)
    return dict(task)


def make_handler(state):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "TarvoStandIn/1.0"

        def log_message(self, fmt, *args):
            pass  # requests carry the bearer token: nothing is logged

        def answer(self, status, body=None, content_type="application/json"):
            data = b""
            if body is not None:
                data = body if isinstance(body, bytes) else json.dumps(body).encode()
            self.send_response(status)
            if status != 204:
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if status != 204:
                self.wfile.write(data)

        def read_body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length > 0 else b""

        def json_body(self, raw):
            try:
                value = json.loads(raw.decode() or "null")
            except (ValueError, UnicodeDecodeError):
                return None
            return value if isinstance(value, dict) else None

        def handle_any(self, method):
            raw = self.read_body()
            path = urlsplit(self.path).path
            if method == "GET" and path == "/api/health":
                with state.lock:
                    healthy = state.unhealthy_answers <= 0
                    state.unhealthy_answers -= 1
                return self.answer(200 if healthy else 503, {"status": "ok" if healthy else "starting"})
            if not hmac.compare_digest(
                (self.headers.get("Authorization") or "").encode(), ("Bearer " + state.token).encode()
            ):
                return self.answer(401, {"error": "unauthorized"})
            if path.startswith("/__admin/"):
                return self.admin(method, path, raw)
            with state.lock:
                state.requests.append(
                    {
                        "method": method,
                        "path": self.path,
                        "content_type": self.headers.get("Content-Type"),
                        "body": raw.decode(errors="replace"),
                    }
                )
                script = state.scripts.get(path)
                if script:
                    script["times"] -= 1
                    if script["times"] <= 0:
                        del state.scripts[path]
            if script:
                time.sleep(script.get("delay_ms", 0) / 1000.0)
                body = script.get("body")
                return self.answer(
                    script["status"],
                    None if body is None else body.encode(),
                    script.get("content_type", "application/json"),
                )
            if state.delay:
                time.sleep(state.delay)
            return self.api(method, path, raw)

        def admin(self, method, path, raw):
            if method == "POST" and path == "/__admin/script":
                script = self.json_body(raw)
                if not script or "path" not in script or "status" not in script:
                    return self.answer(400, {"error": "path and status are required"})
                script.setdefault("times", 1)
                with state.lock:
                    state.scripts[script["path"]] = script
                return self.answer(204)
            if method == "GET" and path == "/__admin/requests":
                with state.lock:
                    return self.answer(200, list(state.requests))
            if method == "POST" and path == "/__admin/reset":
                state.reset()
                return self.answer(204)
            return self.answer(404, {"error": "no such admin path"})

        def api(self, method, path, raw):
            if method == "POST" and path == "/api/inspect":
                body = self.json_body(raw)
                url = body.get("url") if body else None
                if not isinstance(url, str) or not url.startswith(("http://", "https://")):
                    return self.answer(400, {"success": False, "message": "Unsupported URL"})
                return self.answer(200, inspection(url))
            if method == "POST" and path == "/api/download":
                body = self.json_body(raw)
                value = body.get("value") if body else None
                if not isinstance(value, str) or not value:
                    return self.answer(400, {"error": "value is required"})
                task_id = uuid.uuid4().hex[:12]
                name, content = fixture_media(value)
                size = len(content) if content else 4096
                with state.lock:
                    state.tasks[task_id] = {
                        "status": "downloading",
                        "current_file": name or "media-" + task_id + ".mp4",
                        "content": content,
                        "total_bytes": size,
                        "bytes_written": 0,
                        "speed": 0,
                        "file_path": None,
                        "error_message": None,
                        "started": time.monotonic(),
                    }
                return self.answer(200, {"task_id": task_id, "task_ids": [task_id]})
            if path.startswith("/api/tasks/") and method in ("GET", "DELETE"):
                task_id = unquote(path[len("/api/tasks/"):])
                with state.lock:
                    task = state.tasks.get(task_id)
                    if task is None:
                        return self.answer(404, {"error": "task not found"})
                    if method == "DELETE":
                        del state.tasks[task_id]
                        return self.answer(204)
                    view = task_view(state, task)
                view.pop("started", None)
                view.pop("content", None)
                return self.answer(200, view)
            return self.answer(404, {"error": "not found"})

        def do_GET(self):
            self.handle_any("GET")

        def do_POST(self):
            self.handle_any("POST")

        def do_DELETE(self):
            self.handle_any("DELETE")

        def do_PUT(self):
            self.handle_any("PUT")

    return Handler


def png_picture(size=64):
    """A real PNG: a size x size colour gradient."""
    rows = b"".join(
        b"\0" + bytes(v for x in range(size) for v in (x * 4 % 256, y * 4 % 256, 160))
        for y in range(size)
    )

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(rows))
        + chunk(b"IEND", b"")
    )


def wav_tone(seconds=0.25, rate=8000):
    """A real WAV file: a 440 Hz tone."""
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(
            b"".join(
                struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
                for i in range(int(seconds * rate))
            )
        )
    return out.getvalue()


def fixture_media(url):
    """The file a fixture link downloads: (name, bytes), or (None, None) for any other link."""
    name = os.path.basename(unquote(urlsplit(url).path))
    if name.lower().endswith(".png"):
        return name, png_picture()
    if name.lower().endswith(".wav"):
        return name, wav_tone()
    return None, None


def inspection(url):
    site = urlsplit(url).hostname or "unknown"
    name, content = fixture_media(url)
    if name:
        return {
            "success": True,
            "can_download": True,
            "message": None,
            "requires_auth_provider": None,
            "auth_status": None,
            "title": name,
            "site": site,
            "creator_name": None,
            "avatar_url": None,
            "total_items": 1,
            "supports_quality": False,
            "available_resolutions": [],
            "items": [
                {
                    "filename": name,
                    "title": name,
                    "url": url,
                    "estimated_size": len(content),
                    "thumbnail_url": None,
                }
            ],
        }
    return {
        "success": True,
        "can_download": True,
        "message": None,
        "requires_auth_provider": None,
        "auth_status": None,
        "title": "Stand-in media",
        "site": site,
        "creator_name": "Stand-in creator",
        "avatar_url": None,
        "total_items": 1,
        "supports_quality": True,
        "available_resolutions": [
            {"value": "1080p", "label": "Full HD (1080p)"},
            {"value": "720p", "label": "HD (720p)"},
        ],
        "items": [
            {
                "filename": "media.mp4",
                "title": "Stand-in media",
                "url": url,
                "estimated_size": 4096,
                "thumbnail_url": None,
            }
        ],
    }


def main():
    parser = argparse.ArgumentParser(description="Stand-in local media daemon")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int)
    parser.add_argument("--ignore-stdin", action="store_true")
    opts = parser.parse_args()
    token = os.environ.get("VANTORY_DAEMON_TOKEN")
    if not token:
        parser.error("VANTORY_DAEMON_TOKEN is not set")

    state = State(token)
    if os.environ.get("LISTEN_FDS") == "1":
        # The app bound and listens on the socket: serve on it as it is.
        listener = socket.socket(fileno=3)
        server = ThreadingHTTPServer(
            listener.getsockname()[:2], make_handler(state), bind_and_activate=False
        )
        server.socket.close()
        server.socket = listener
    else:
        if opts.port is None:
            parser.error("--port is required without LISTEN_FDS")
        server = ThreadingHTTPServer((opts.host, opts.port), make_handler(state))
    server.daemon_threads = True

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    if not opts.ignore_stdin:

        def watch_stdin():
            # The raw descriptor: a buffered reader would hold its lock at exit.
            try:
                while os.read(0, 4096):
                    pass
            except OSError:
                pass  # stdin unreadable or gone: the same as its end, the daemon stops
            stop()

        threading.Thread(target=watch_stdin, daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.server_close()
        if state.own_dir:
            shutil.rmtree(state.own_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
