"""The media daemon through its HTTP interface, started as the app starts it (the listening socket
as descriptor 3, the token and the work folder in the environment), against a loopback server of
real media. Nothing leaves the machine.

    python3 -m unittest discover -s tarvo-daemon/tests
"""

import hashlib
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
import uuid
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from media_server import MediaServer  # noqa: E402

DAEMON = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "app.py")
BUDGET = 60  # seconds a condition may take on a loaded machine
TOKEN = "vantory-tarvo-test-token"
STALL = 5  # the stall time of the daemons that test it: a download writes a block each second
MAX_BLOCK = 4 << 20  # the most yt-dlp reads at once


def poll(what, read, ok):
    """read() until ok(value) holds; the last value, or a failure naming `what`."""
    deadline = time.monotonic() + BUDGET
    while True:
        value = read()
        if ok(value):
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: still {value!r} after {BUDGET} s")
        time.sleep(0.05)


def ended(daemon, task):
    """The view of a task once it no longer downloads."""
    return poll(
        "the end of the download", lambda: daemon.task(task),
        lambda r: r[1]["status"] != "downloading",
    )[1]


def threads_of(process):
    with open(f"/proc/{process.pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))


def files_below(folder):
    return sorted(
        os.path.relpath(os.path.join(d, f), folder) for d, _, names in os.walk(folder) for f in names
    )


def processes():
    """(pid, parent pid, session id) of every process."""
    found = []
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # a process that just ended
        found.append((int(name), int(fields[1]), int(fields[3])))
    return found


def worker_in(daemon, folder):
    """The pid of the daemon's worker that runs in `folder` (a download runs in its task's)."""
    for pid, parent, _ in processes():
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().split(b"\0")
            here = os.readlink(f"/proc/{pid}/cwd")
        except OSError:
            continue
        if parent == daemon.process.pid and b"--worker" in command and here == folder:
            return pid
    return None


class Daemon:
    """The daemon as the app starts it: python3 app.py --host 127.0.0.1 --port N, its socket bound
    to `listen_on`, its work folder laid out by `prepare` first. Its umask is 0: the modes it asks
    for are the modes its files get."""

    def __init__(self, env=None, args=None, listen_on="127.0.0.1", prepare=None):
        self.home = tempfile.mkdtemp(prefix="tarvo-test-")
        self.work = os.path.join(self.home, "work")
        os.mkdir(self.work, 0o700)
        if prepare:
            prepare(self.work)  # what a daemon before this one left
        family = socket.AF_INET6 if ":" in listen_on else socket.AF_INET
        listener = socket.socket(family, socket.SOCK_STREAM)
        listener.bind((listen_on, 0))
        listener.listen(16)
        self.port = listener.getsockname()[1]
        environment = {
            k: v for k, v in os.environ.items() if "proxy" not in k.lower() and k != "LISTEN_FDS"
        }
        environment.update(
            DAEMON_MODE="true",
            VANTORY_DAEMON_TOKEN=TOKEN,
            VANTORY_DAEMON_WORK_DIR=self.work,
            LISTEN_FDS="1",
            TMPDIR=self.home,
        )
        environment.update(env or {})
        fd = listener.fileno()

        def in_the_daemon():
            os.umask(0)
            # The socket as descriptor 3: dup2 onto itself would keep the close-on-exec flag.
            if fd == 3:
                os.set_inheritable(3, True)
            else:
                os.dup2(fd, 3)

        self.process = subprocess.Popen(
            ["python3", DAEMON, "--host", "127.0.0.1", "--port", str(self.port), *(args or [])],
            stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            env=environment,
            close_fds=False,
            preexec_fn=in_the_daemon,
        )
        listener.close()

    def request(self, method, path, body=None, token=TOKEN):
        headers = {"Authorization": f"Bearer {token}"} if token is not None else {}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}", data=data, method=method, headers=headers
        )
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(req, timeout=BUDGET) as r:
                raw = r.read()
                return r.status, json.loads(raw) if raw else None
        except urllib.error.HTTPError as e:
            raw = e.read()
            return e.code, json.loads(raw) if raw else None

    def task(self, task_id):
        return self.request("GET", f"/api/tasks/{task_id}")

    def start(self, url, quality="best"):
        status, body = self.request(
            "POST",
            "/api/download",
            {"value": url, "platform": "auto", "quality": quality, "mode": "auto"},
        )
        assert status == 200, (status, body)
        assert body["task_ids"] == [body["task_id"]], body
        return body["task_id"]

    def stop(self):
        self.process.stdin.close()  # as when the app ends
        try:
            self.process.wait(timeout=BUDGET)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.process.stderr.close()
            shutil.rmtree(self.home, ignore_errors=True)


class DaemonTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.media = MediaServer()
        cls.daemon = Daemon()
        poll("the health check", lambda: cls.daemon.request("GET", "/api/health", token=None)[0],
             lambda s: s == 200)

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.media.stop()

    def setUp(self):
        self.media.hold()
        self.addCleanup(self.media.release)

    def url(self, path):
        return self.media.base + path

    def test_inspection_describes_a_link_and_the_page_that_embeds_it(self):
        for path, title in [("/tone.wav", "tone"), ("/page.html", "A tone")]:
            with self.subTest(path):
                status, body = self.daemon.request(
                    "POST", "/api/inspect", {"url": self.url(path), "options": {}}
                )
                self.assertEqual(status, 200, body)
                self.assertEqual(body["success"], True)
                self.assertEqual(body["can_download"], True)
                self.assertTrue(body["title"].startswith(title), body["title"])
                self.assertEqual(body["site"], "127.0.0.1")
                self.assertEqual(body["total_items"], 1)
                # A sound alone has no qualities to choose.
                self.assertEqual(body["supports_quality"], False)
                self.assertEqual(body["available_resolutions"], [])
                [item] = body["items"]
                self.assertTrue(item["filename"].endswith(".wav"), item)
                self.assertEqual(
                    set(item), {"filename", "title", "url", "estimated_size", "thumbnail_url"}
                )

    def test_a_download_reports_progress_and_ends_with_the_exact_bytes(self):
        task = self.daemon.start(self.url("/held/tone.wav"))
        total = len(self.media.tone)

        def written_so_far():
            parts = [os.path.join(self.daemon.work, p) for p in files_below(self.daemon.work)]
            return self.daemon.task(task)[1], sum(os.path.getsize(p) for p in parts)

        # While the rest is held back, the progress says what is on the disk.
        midway, _ = poll(
            "progress up to what was written before the rest is sent",
            written_so_far,
            lambda r: r[0]["bytes_written"] > 0 and r[0]["bytes_written"] == r[1],
        )
        self.assertEqual(midway["status"], "downloading")
        self.assertEqual(midway["total_bytes"], total)
        self.assertLess(midway["bytes_written"], total)
        self.assertEqual(midway["file_path"], None)
        self.media.release()
        _, done = poll(
            "the finished download", lambda: self.daemon.task(task),
            lambda r: r[1]["status"] != "downloading",
        )
        self.assertEqual(done["status"], "completed", done)
        self.assertEqual((done["total_bytes"], done["bytes_written"]), (total, total))
        path = done["file_path"]
        self.assertEqual(os.path.commonpath([path, self.daemon.work]), self.daemon.work)
        self.assertEqual(done["current_file"], os.path.basename(path))
        with open(path, "rb") as f:
            self.assertEqual(
                hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(self.media.tone).hexdigest()
            )
        # Releasing the task removes what is left of it.
        self.assertEqual(self.daemon.request("DELETE", f"/api/tasks/{task}"), (204, None))
        self.assertEqual(files_below(self.daemon.work), [])
        self.assertEqual(self.daemon.task(task)[0], 404)

    def test_a_task_folder_is_open_to_its_user_only(self):
        task = self.daemon.start(self.url("/held/tone.wav"))
        self.addCleanup(self.daemon.request, "DELETE", f"/api/tasks/{task}")
        poll("the partial file", lambda: files_below(self.daemon.work), bool)
        mode = stat.S_IMODE(os.stat(os.path.join(self.daemon.work, task)).st_mode)
        self.assertEqual(oct(mode), oct(0o700))

    def test_a_cancel_midway_stops_the_download_and_leaves_no_partial_file(self):
        task = self.daemon.start(self.url("/held/tone.wav"))
        poll("part of the file", lambda: self.daemon.task(task)[1]["bytes_written"], bool)
        [partial] = poll("the partial file", lambda: files_below(self.daemon.work), bool)
        worker = worker_in(self.daemon, os.path.join(self.daemon.work, task))
        self.assertIsNotNone(worker, "the task's worker")
        # Held open, the partial file can be measured once its name is gone.
        with open(os.path.join(self.daemon.work, partial), "rb") as f:
            self.assertEqual(self.daemon.request("DELETE", f"/api/tasks/{task}"), (204, None))
            size = os.fstat(f.fileno()).st_size
            self.assertEqual(files_below(self.daemon.work), [])
            # The rest of the media is sent: a worker still there would write it.
            self.media.release()
            poll("the end of the worker and all it started",
                 lambda: [p for p in processes() if worker in (p[0], p[2])], lambda p: p == [])
            self.assertEqual(os.fstat(f.fileno()).st_size, size, "bytes written after the cancel")
        self.assertEqual(files_below(self.daemon.work), [])
        self.assertEqual(self.daemon.task(task)[0], 404)
        self.assertEqual(self.daemon.request("DELETE", f"/api/tasks/{task}")[0], 404)

    def test_a_saved_file_keeps_an_extension_only_of_a_media_type(self):
        # The site names the media: another extension than a media type's becomes its format's.
        cases = [
            ("/media/evil.desktop", "A video (1).wav"),
            ("/media/evil.sh", "A video (1).wav"),
            ("/media/evil.exe", "A video (1).wav"),
            ("/media/evil.html", "A video (1).wav"),
            ("/media/tone.mp4", "A video (1).mp4"),
            ("/media/tone.webm", "A video (1).webm"),
            ("/media/tone.MP3", "A video (1).MP3"),
        ]
        links = [(self.url("/video.html?src=" + quote(self.url(m), safe="")), n) for m, n in cases]
        links.append((self.url("/media/evil.desktop"), "evil.wav"))  # the link itself
        for link, name in links:
            with self.subTest(link):
                task = self.daemon.start(link)
                done = ended(self.daemon, task)
                self.assertEqual(done["status"], "completed", done)
                self.assertEqual(os.path.basename(done["file_path"]), name)
                self.assertEqual(done["current_file"], name)
                self.assertEqual(files_below(os.path.join(self.daemon.work, task)), [name])
                with open(done["file_path"], "rb") as f:
                    self.assertEqual(f.read(), self.media.tone)
                self.assertEqual(self.daemon.request("DELETE", f"/api/tasks/{task}")[0], 204)

    def test_links_without_media_give_their_texts(self):
        # A port that takes no connection: bound, never listening.
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        self.addCleanup(closed.close)
        nowhere = f"http://127.0.0.1:{closed.getsockname()[1]}/tone.wav"
        cases = [
            ("a missing file", self.url("/missing.wav"), 502,
             "The link answered HTTP 404 (Not Found)."),
            ("a page without media", self.url("/empty.html"), 422,
             "No media was found at this link."),
            ("a server that is not there", nowhere, 502,
             "The link could not be reached (Connection refused)."),
        ]
        for what, url, status, text in cases:
            with self.subTest(what):
                answer = self.daemon.request("POST", "/api/inspect", {"url": url})
                self.assertEqual(
                    answer, (status, {"success": False, "can_download": False, "message": text})
                )
                task = self.daemon.start(url)
                _, failed = poll(
                    "the failed download", lambda: self.daemon.task(task),
                    lambda r: r[1]["status"] != "downloading",
                )
                self.assertEqual(failed["status"], "failed")
                self.assertEqual(failed["error_message"], "The download failed: " + text)
                self.assertEqual(failed["file_path"], None)
                poll("nothing left", lambda: files_below(self.daemon.work), lambda f: f == [])
                self.assertEqual(self.daemon.request("DELETE", f"/api/tasks/{task}")[0], 204)

    def test_a_page_whose_media_is_not_on_the_web_is_refused(self):
        # The link is an http page in each case: the address that counts is its media's.
        refused = "The media of this link is not served over http or https."
        cases = [
            ("ftp", "ftp://127.0.0.1/tone.wav", refused),
            ("file", "file:///etc/passwd", refused),
            ("http", self.url("/tone.wav"), None),
        ]
        for what, media, text in cases:
            with self.subTest(what):
                page = self.url("/video.html?src=" + quote(media, safe=""))
                status, body = self.daemon.request("POST", "/api/inspect", {"url": page})
                task = self.daemon.start(page)
                _, done = poll(
                    "the end of the download", lambda: self.daemon.task(task),
                    lambda r: r[1]["status"] != "downloading",
                )
                if text is None:
                    self.assertEqual((status, body["success"]), (200, True), body)
                    self.assertEqual(done["status"], "completed", done)
                    with open(done["file_path"], "rb") as f:
                        self.assertEqual(f.read(), self.media.tone)
                else:
                    self.assertEqual(
                        (status, body),
                        (422, {"success": False, "can_download": False, "message": text}),
                    )
                    self.assertEqual(
                        (done["status"], done["error_message"]),
                        ("failed", "The download failed: " + text),
                    )
                self.assertEqual(self.daemon.request("DELETE", f"/api/tasks/{task}")[0], 204)
                self.assertEqual(files_below(self.daemon.work), [])

    def test_only_http_and_https_links_are_taken(self):
        text = "Only http and https links can be imported."
        for url in ["file:///etc/passwd", "ftp://127.0.0.1/tone.wav", "tone.wav", "http://", 7]:
            with self.subTest(url):
                self.assertEqual(
                    self.daemon.request("POST", "/api/inspect", {"url": url, "options": {}}),
                    (400, {"success": False, "can_download": False, "message": text}),
                )
                self.assertEqual(
                    self.daemon.request("POST", "/api/download", {"value": url}),
                    (400, {"error": text}),
                )
        self.assertEqual(files_below(self.daemon.work), [])

    def test_requests_without_the_token_are_refused(self):
        calls = [
            ("POST", "/api/inspect", {"url": self.url("/tone.wav")}),
            ("POST", "/api/download", {"value": self.url("/tone.wav")}),
            ("GET", "/api/tasks/x", None),
            ("DELETE", "/api/tasks/x", None),
        ]
        fetched = len(self.media.requests)
        for token in [None, "another-token", "", TOKEN + "x", TOKEN[:-1]]:
            for method, path, body in calls:
                with self.subTest(token=token, path=path, method=method):
                    status, _ = self.daemon.request(method, path, body, token=token)
                    self.assertEqual(status, 401)
        self.assertEqual(files_below(self.daemon.work), [])
        self.assertEqual(len(self.media.requests), fetched, "no link was fetched")
        self.assertEqual(
            self.daemon.request("GET", "/api/health", token=None), (200, {"status": "ok"})
        )


class Limits(unittest.TestCase):
    """Daemons that limit a download to the tone's size, or keep more space free than any disk
    has, or neither."""

    @classmethod
    def setUpClass(cls):
        cls.media = MediaServer()
        cls.size = len(cls.media.tone)
        cls.limited = Daemon(env={
            "VANTORY_DAEMON_MAX_BYTES": str(cls.size),
            "VANTORY_DAEMON_MIN_FREE_BYTES": "0",
            "VANTORY_DAEMON_STALL_SECONDS": str(STALL),
        })
        cls.low_disk = Daemon(env={"VANTORY_DAEMON_MIN_FREE_BYTES": str(1 << 60)})
        cls.default = Daemon()
        for daemon in (cls.limited, cls.low_disk, cls.default):
            poll("the health check", lambda: daemon.request("GET", "/api/health", token=None)[0],
                 lambda s: s == 200)

    @classmethod
    def tearDownClass(cls):
        for daemon in (cls.limited, cls.low_disk, cls.default):
            daemon.stop()
        cls.media.stop()

    def check(self, daemon, path, text, written):
        """Downloads `path`: the whole tone when text is None, else the failure with that text, no
        file left, and bytes_written within written (a range)."""
        task = daemon.start(self.media.base + path)
        done = ended(daemon, task)
        if text is None:
            self.assertEqual(done["status"], "completed", done)
            with open(done["file_path"], "rb") as f:
                self.assertEqual(f.read(), self.media.tone)
        else:
            self.assertEqual(
                (done["status"], done["error_message"], done["file_path"]),
                ("failed", "The download failed: " + text, None),
            )
            self.assertIn(done["bytes_written"], written)
            folder = os.path.join(daemon.work, task)
            poll("no partial file", lambda: os.path.lexists(folder), lambda there: not there)
        self.assertEqual(daemon.request("DELETE", f"/api/tasks/{task}")[0], 204)
        self.assertFalse(os.path.lexists(os.path.join(daemon.work, task)))

    def test_a_download_stops_at_the_size_limit(self):
        limit = f"The media is larger than the download size limit ({self.size:,} bytes)."
        cases = [
            ("a file of the limit's size", self.limited, "/tone.wav", None, None),
            # A declared size over the limit is refused before its first byte.
            ("a declared size one byte over", self.limited,
             f"/declared.wav?length={self.size + 1}", limit, range(1)),
            ("a declared size of 10 TB", self.default, f"/declared.wav?length={10 ** 13}",
             "The media is larger than the download size limit (64 GiB).", range(1)),
            # One without a size ends with the block that goes over.
            ("an endless body", self.limited, "/endless.wav", limit,
             range(self.size + 1, self.size + MAX_BLOCK + 1)),
        ]
        for what, daemon, path, text, written in cases:
            with self.subTest(what):
                self.check(daemon, path, text, written)

    def test_a_download_leaves_the_disk_its_free_space(self):
        floor = (
            "The disk has too little free space for the media (1,073,741,824 GiB must stay free)."
        )
        cases = [
            ("a declared size", "/tone.wav", self.low_disk, floor, range(1)),
            ("an endless body", "/endless.wav", self.low_disk, floor, range(1, MAX_BLOCK + 1)),
            ("no floor", "/tone.wav", self.limited, None, None),
        ]
        for what, path, daemon, text, written in cases:
            with self.subTest(what):
                self.check(daemon, path, text, written)

    def test_a_download_that_makes_no_progress_fails(self):
        # Side by side: a byte each half second stalls; the tone over 8 s, 40 parts, does not.
        trickle = self.limited.start(self.media.base + "/trickle.wav")
        steady = self.limited.start(self.media.base + "/steady.wav")
        stalled = ended(self.limited, trickle)
        self.assertEqual(
            (stalled["status"], stalled["error_message"]),
            ("failed", f"The download failed: The download made no progress for {STALL} s."),
        )
        done = ended(self.limited, steady)
        self.assertEqual(done["status"], "completed", done)
        with open(done["file_path"], "rb") as f:
            self.assertEqual(f.read(), self.media.tone)
        for task in (trickle, steady):
            self.assertEqual(self.limited.request("DELETE", f"/api/tasks/{task}")[0], 204)
        self.assertEqual(files_below(self.limited.work), [])


class Addresses(unittest.TestCase):
    """127.0.0.2 and 127.0.0.3 stand for two public hosts (the daemon's test setting names them);
    127.0.0.1, localhost and ::1 are this machine."""

    @classmethod
    def setUpClass(cls):
        cls.here = MediaServer()
        cls.public = MediaServer("127.0.0.2")
        cls.other = MediaServer("127.0.0.3")
        cls.daemon = Daemon(env={"VANTORY_DAEMON_PUBLIC_ADDRESSES": "127.0.0.2, 127.0.0.3"})
        poll("the health check", lambda: cls.daemon.request("GET", "/api/health", token=None)[0],
             lambda s: s == 200)

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        for server in (cls.here, cls.public, cls.other):
            server.stop()

    def test_a_public_link_leads_to_no_address_of_this_machine(self):
        tone = self.here.base + "/tone.wav"
        port = self.here.port

        def redirect(server, to):
            return server.base + "/redirect?to=" + quote(to, safe="")

        def embed(server, src):
            return server.base + "/video.html?src=" + quote(src, safe="")

        cases = [
            ("a redirect to 127.0.0.1", redirect(self.public, tone), False),
            ("a redirect to localhost", redirect(self.public, f"http://localhost:{port}/tone.wav"),
             False),
            ("a redirect to ::1", redirect(self.public, f"http://[::1]:{port}/tone.wav"), False),
            ("media on 127.0.0.1", embed(self.public, tone), False),
            ("a loopback link's media on loopback", embed(self.here, tone), True),
            ("media on another public host", embed(self.public, self.other.base + "/tone.wav"),
             True),
            ("a redirect to another public host",
             redirect(self.public, self.other.base + "/tone.wav"), True),
        ]
        refused = "The link leads from a public site to an address on this computer or its network."
        for what, link, allowed in cases:
            with self.subTest(what):
                fetched = len(self.here.requests)
                status, body = self.daemon.request("POST", "/api/inspect", {"url": link})
                task = self.daemon.start(link)
                done = ended(self.daemon, task)
                if allowed:
                    self.assertEqual((status, body["success"]), (200, True), body)
                    self.assertEqual(done["status"], "completed", done)
                    with open(done["file_path"], "rb") as f:
                        self.assertEqual(f.read(), self.here.tone)
                else:
                    self.assertEqual(
                        (status, body),
                        (422, {"success": False, "can_download": False, "message": refused}),
                    )
                    self.assertEqual(
                        (done["status"], done["error_message"]),
                        ("failed", "The download failed: " + refused),
                    )
                    self.assertEqual(self.here.requests[fetched:], [], "fetched on this machine")
                self.assertEqual(self.daemon.request("DELETE", f"/api/tasks/{task}")[0], 204)
                self.assertFalse(os.path.lexists(os.path.join(self.daemon.work, task)))


class Connections(unittest.TestCase):
    def test_a_connection_without_a_whole_request_in_time_is_closed(self):
        daemon = Daemon(env={"VANTORY_DAEMON_REQUEST_SECONDS": "6"})
        self.addCleanup(daemon.stop)
        poll("the health check", lambda: daemon.request("GET", "/api/health", token=None)[0],
             lambda s: s == 200)
        before = threads_of(daemon.process)

        def connect():
            sock = socket.create_connection(("127.0.0.1", daemon.port), timeout=BUDGET)
            self.addCleanup(sock.close)
            return sock

        idle = [connect() for _ in range(20)]
        trickling = connect()
        trickling.sendall(b"GET /api/health HTTP/1.1\r\nX-Slow: ")
        answered = connect()
        connections = idle + [trickling, answered]
        poll("a thread for each connection", lambda: threads_of(daemon.process),
             lambda n: n > len(connections))
        # Near miss: requests sent whole are answered, and the connection then idles.
        for _ in range(2):
            answered.sendall(b"GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n")
            answer = b""
            while not answer.endswith(b'{"status": "ok"}'):
                answer += answered.recv(4096)
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer)
        for sock in connections:
            sock.setblocking(False)

        def closed(sock):
            try:
                if sock is trickling:
                    sock.send(b"x")  # a byte each turn, well within the time of a read
                return sock.recv(4096) == b""
            except BlockingIOError:
                return False
            except ConnectionError:
                return True

        poll("the daemon's end of each connection", lambda: [closed(s) for s in connections], all)
        poll("the connections' threads gone", lambda: threads_of(daemon.process),
             lambda n: n <= before)


class WithoutYtDlp(unittest.TestCase):
    def test_inspection_and_download_say_that_yt_dlp_is_missing(self):
        shadow = tempfile.mkdtemp(prefix="tarvo-no-yt-dlp-")
        self.addCleanup(shutil.rmtree, shadow, True)
        os.mkdir(os.path.join(shadow, "yt_dlp"))
        with open(os.path.join(shadow, "yt_dlp", "__init__.py"), "w") as f:
            f.write("raise ImportError('No module named yt_dlp')\n")
        daemon = Daemon(env={"PYTHONPATH": shadow})
        self.addCleanup(daemon.stop)
        poll("the health check", lambda: daemon.request("GET", "/api/health", token=None)[0],
             lambda s: s == 200)
        text = "The media downloader yt-dlp is not installed (Debian package yt-dlp)."
        self.assertEqual(
            daemon.request("POST", "/api/inspect", {"url": "http://127.0.0.1:9/a.wav"}),
            (503, {"success": False, "can_download": False, "message": text}),
        )
        task = daemon.start("http://127.0.0.1:9/a.wav")
        _, failed = poll("the failed download", lambda: daemon.task(task),
                         lambda r: r[1]["status"] != "downloading")
        self.assertEqual((failed["status"], failed["error_message"]), ("failed", text))


class Startup(unittest.TestCase):
    def test_it_refuses_to_run_without_a_token_off_loopback_or_with_a_wrong_setting(self):
        cases = [
            ("no token", {"VANTORY_DAEMON_TOKEN": ""}, [], "VANTORY_DAEMON_TOKEN is not set"),
            ("another host", {"LISTEN_FDS": ""}, ["--host", "0.0.0.0"],
             "the daemon listens on 127.0.0.1 only"),
            ("a size limit that is no number", {"VANTORY_DAEMON_MAX_BYTES": "lots"}, [],
             "VANTORY_DAEMON_MAX_BYTES is not a number of at least 1"),
            ("no time for a request", {"VANTORY_DAEMON_REQUEST_SECONDS": "0"}, [],
             "VANTORY_DAEMON_REQUEST_SECONDS is not a number of at least 0.1"),
        ]
        for what, env, args, line in cases:
            with self.subTest(what):
                daemon = Daemon(env=env, args=args)
                try:
                    self.assertEqual(daemon.process.wait(timeout=BUDGET), 2)
                    self.assertEqual(daemon.process.stderr.read().decode(), f"[Tarvo] {line}\n")
                finally:
                    daemon.stop()

    def test_it_removes_the_task_folders_a_killed_daemon_left(self):
        outside = tempfile.mkdtemp(prefix="tarvo-outside-")
        self.addCleanup(shutil.rmtree, outside, True)
        os.mkdir(os.path.join(outside, "folder"))
        for name in ("file.wav", "folder/inner.wav"):
            with open(os.path.join(outside, name), "wb") as f:
                f.write(b"not the daemon's")

        def leftovers(work):
            task = os.path.join(work, uuid.uuid4().hex)
            os.mkdir(task, 0o700)
            with open(os.path.join(task, "A tone.wav.part"), "wb") as f:
                f.write(bytes(1 << 16))
            os.symlink(os.path.join(outside, "file.wav"), os.path.join(task, "file.wav"))
            os.symlink(os.path.join(outside, "folder"), os.path.join(task, "folder"))
            os.symlink(os.path.join(outside, "folder"), os.path.join(work, uuid.uuid4().hex))
            with open(os.path.join(work, "notes.txt"), "w") as f:
                f.write("not the daemon's")

        daemon = Daemon(prepare=leftovers)
        self.addCleanup(daemon.stop)
        poll("the health check", lambda: daemon.request("GET", "/api/health", token=None)[0],
             lambda s: s == 200)
        # Emptied before it answers: what it did not write stays, and what the links lead to.
        self.assertEqual(os.listdir(daemon.work), ["notes.txt"])
        self.assertEqual(files_below(outside), ["file.wav", "folder/inner.wav"])
        for name in ("file.wav", "folder/inner.wav"):
            with open(os.path.join(outside, name), "rb") as f:
                self.assertEqual(f.read(), b"not the daemon's")

    def test_it_refuses_an_inherited_socket_off_127_0_0_1(self):
        refused = "the inherited socket is not on 127.0.0.1"
        for address, line in [
            ("0.0.0.0", refused), ("127.0.0.2", refused), ("::1", refused), ("127.0.0.1", None),
        ]:
            with self.subTest(address):
                daemon = Daemon(listen_on=address)
                try:
                    if line is None:
                        answer = daemon.request("GET", "/api/health", token=None)
                        self.assertEqual(answer, (200, {"status": "ok"}))
                        self.assertIsNone(daemon.process.poll())
                    else:
                        self.assertEqual(daemon.process.wait(timeout=BUDGET), 2)
                        self.assertEqual(daemon.process.stderr.read().decode(), f"[Tarvo] {line}\n")
                finally:
                    daemon.stop()


if __name__ == "__main__":
    unittest.main()
