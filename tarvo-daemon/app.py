#!/usr/bin/env python3
"""Tarvo, the local media daemon of Vantory Desktop: media from web links, downloaded with yt-dlp.

    python3 app.py --host 127.0.0.1 --port N

Environment:
  VANTORY_DAEMON_TOKEN     the bearer token; every request but the health check carries
                           "Authorization: Bearer <token>" (401 otherwise)
  VANTORY_DAEMON_WORK_DIR  a private folder of the app; every file the daemon writes is below it
                           (without it, a temporary folder removed when the daemon ends)
  LISTEN_FDS=1             the listening socket, bound to 127.0.0.1, is file descriptor 3;
                           without it the daemon binds --host (127.0.0.1 only) and --port itself
  DAEMON_MODE=true         started by the app: the daemon ends when its standard input ends
  VANTORY_DAEMON_MAX_BYTES       the most one download may write, in bytes (default 64 GiB)
  VANTORY_DAEMON_MIN_FREE_BYTES  the space a download leaves free on the work folder's disk, in
                                 bytes (default 1 GiB)
  VANTORY_DAEMON_STALL_SECONDS   a download that writes nothing for this long fails (default 60)
  VANTORY_DAEMON_REQUEST_SECONDS a connection whose request has not come in whole within this
                                 time is closed, an idle one too (default 10)
  VANTORY_DAEMON_PUBLIC_ADDRESSES  for tests only: IP addresses, comma separated, taken as public
                                 ones (a test has no public host but loopback ones)

HTTP interface (JSON bodies):
  GET    /api/health       200 {"status": "ok"}
  POST   /api/inspect      {"url", "options"} -> the media of the link: title, site, creator,
                           qualities, the item it downloads; errors {"success": false, "message"}
  POST   /api/download     {"value", "platform", "quality", "mode", "limit"?}
                           -> {"task_id", "task_ids"}; errors {"error"}
  GET    /api/tasks/<id>   {"status", "current_file", "total_bytes", "bytes_written", "speed",
                           "file_path", "error_message"}; 404 for an unknown task
  DELETE /api/tasks/<id>   stops the task, removes its files and forgets it; 204; 404 when unknown

Only http and https links are taken. A link is one media item: a list of media is refused.
From a link to a public host, the daemon connects to no address of this machine or a private
network (loopback, private, link-local, unspecified), wherever a redirect or an embedded medium
leads, and whatever a name resolves to.
A download stops with an error past VANTORY_DAEMON_MAX_BYTES or when the disk's free space falls
under VANTORY_DAEMON_MIN_FREE_BYTES; one whose declared size is over either is refused before its
first byte.
The saved file keeps its extension when it is one of a video, audio or image type; any other
becomes the one of its format.
At start the daemon removes the task folders left in the work folder by a daemon that was killed.
Qualities: "best", "<height>p", "audio_only". Merged formats and MP3 audio need ffmpeg; without
it a single file of the format is taken. Each inspection and download runs in a worker process
of its own (this script with --worker), so a cancel stops it at once.
"""

import argparse
import hmac
import importlib.util
import io
import ipaddress
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

SYSTEM_PYTHON = "/usr/bin/python3"
MAX_BODY = 64 * 1024
INSPECT_SECONDS = 40  # the app gives an inspection 45 s
GIB = 1 << 30
SETTINGS = {  # name: (key, default, type, least value)
    "VANTORY_DAEMON_MAX_BYTES": ("max_bytes", 64 * GIB, int, 1),
    "VANTORY_DAEMON_MIN_FREE_BYTES": ("min_free_bytes", GIB, int, 0),
    "VANTORY_DAEMON_STALL_SECONDS": ("stall_seconds", 60.0, float, 0.1),
    "VANTORY_DAEMON_REQUEST_SECONDS": ("request_seconds", 10.0, float, 0.1),
}
TASK_FOLDER = re.compile(r"[0-9a-f]{32}")  # uuid4().hex
# The extensions a saved file may keep: those of the video, audio and image formats it can be.
MEDIA_EXTENSIONS = {
    "mp4", "m4v", "webm", "mkv", "mov", "avi", "flv", "3gp", "ogv",
    "m4a", "mp3", "ogg", "oga", "opus", "wav", "flac", "aac", "mka", "weba",
    "jpg", "jpeg", "png", "gif", "webp",
}
# What the workers are not given: they need neither the token nor the socket.
PRIVATE_ENVIRONMENT = ("VANTORY_DAEMON_TOKEN", "LISTEN_FDS", "LISTEN_PID")

NOT_INSTALLED = "The media downloader yt-dlp is not installed (Debian package yt-dlp)."
ONLY_WEB_LINKS = "Only http and https links can be imported."
NO_MEDIA = "No media was found at this link."
A_LIST = "This link is a list of media: import its items by their own links."
NOT_WEB_MEDIA = "The media of this link is not served over http or https."
INSPECT_TIMEOUT = "Inspecting the link took too long."
NO_FILE = "The download ended without a file."
UNREACHABLE = "The link could not be reached"
PRIVATE_ADDRESS = "The link leads from a public site to an address on this computer or its network."
TOO_LARGE = "The media is larger than the download size limit ({})."
NO_SPACE = "The disk has too little free space for the media ({} must stay free)."
STALLED = "The download made no progress for {:g} s."


class LinkError(Exception):
    """A link the daemon cannot take; `kind` picks the HTTP status of the answer."""

    def __init__(self, message, kind="link"):
        super().__init__(message)
        self.kind = kind


# ---- the worker process: one inspection or one download, with yt-dlp


def is_web_url(url):
    return isinstance(url, str) and urlsplit(url).scheme.lower() in ("http", "https") and bool(
        urlsplit(url).hostname
    )


def can_use_ffmpeg():
    return shutil.which("ffmpeg") is not None and shutil.which("ffprobe") is not None


def format_for(quality, ffmpeg):
    """The yt-dlp format selection of a quality; None leaves yt-dlp's own default."""
    if quality == "audio_only":
        return "ba/b"
    if isinstance(quality, str) and quality.endswith("p") and quality[:-1].isdigit():
        h = int(quality[:-1])
        if ffmpeg:
            return f"bv*[height<={h}]+ba/b[height<={h}]/bv*+ba/b"
        return f"b[height<={h}]/b"
    return None


class Quiet:
    """yt-dlp's messages: failures come back as exceptions, nothing is printed."""

    def debug(self, msg):
        pass

    def info(self, msg):
        pass

    def warning(self, msg):
        pass

    def error(self, msg):
        pass


def base_options(folder):
    return {
        "logger": Quiet(),
        "quiet": True,
        "no_warnings": True,
        "noprogress": True,
        "no_color": True,
        "noplaylist": True,
        "cachedir": False,
        "enable_file_urls": False,
        "socket_timeout": 20,
        "retries": 3,
        "hls_prefer_native": True,
        "paths": {"home": folder, "temp": folder},
        "outtmpl": {"default": "%(title).180B.%(ext)s"},
        "restrictfilenames": False,
        "windowsfilenames": False,
        "overwrites": True,
    }


def causes(error):
    """An error and those it came from, through yt-dlp's wrappers."""
    seen = set()
    while error is not None and id(error) not in seen:
        seen.add(id(error))
        yield error
        inner = getattr(error, "exc_info", None)
        nxt = inner[1] if isinstance(inner, tuple) and len(inner) > 1 else None
        error = nxt or getattr(error, "cause", None) or error.__cause__ or error.__context__


def failure_text(error):
    """A clear sentence for a yt-dlp failure."""
    from urllib.error import URLError

    from yt_dlp.utils import UnsupportedError

    for cause in causes(error):
        if isinstance(cause, UnsupportedError):
            return NO_MEDIA
        code = getattr(cause, "code", None)
        if isinstance(code, int) and 400 <= code <= 599:
            reason = getattr(cause, "reason", None) or getattr(cause, "msg", None)
            return f"The link answered HTTP {code}" + (f" ({reason})." if reason else ".")
        if isinstance(cause, TimeoutError):
            return UNREACHABLE + " (it did not answer in time)."
        if isinstance(cause, URLError) and not isinstance(cause.reason, str):
            reason = getattr(cause.reason, "strerror", None) or str(cause.reason)
            return UNREACHABLE + f" ({reason})."
    text = str(error).strip()
    for prefix in ("ERROR:", "ERROR :"):
        if text.startswith(prefix):
            text = text[len(prefix):].strip()
    # yt-dlp asks its users to report extractor failures upstream: not a text for ours.
    text = text.split("; please report this issue", 1)[0].strip()
    text = re.sub(r"^\[[^\]]*\] (?:[^\s:]+: )?", "", text)  # "[Site] <id>: "
    return text or "The media could not be read."


def size_text(n):
    """64 GiB, 5 MiB or 128,044 bytes."""
    for unit, scale in (("GiB", GIB), ("MiB", 1 << 20)):
        if n >= scale and n % scale == 0:
            return f"{n // scale:,} {unit}"
    return f"{n:,} bytes"


def addresses_of(host):
    """The IP addresses of a host name; none when it does not resolve."""
    try:
        return {a[4][0] for a in socket.getaddrinfo(host, None, type=socket.SOCK_STREAM)}
    except (OSError, UnicodeError):
        return set()


def is_public(address, public):
    ip = ipaddress.ip_address(address.split("%", 1)[0])  # without an IPv6 zone
    if ip.version == 6 and ip.ipv4_mapped:
        ip = ip.ipv4_mapped
    return ip.is_global or str(ip) in public


def leads_from_public(url, public):
    """A link is public when one of its host's addresses is (or when it resolves to none): only a
    link the user gave to this machine or a private network may lead to one."""
    found = addresses_of(urlsplit(url).hostname)
    return not found or any(is_public(a, public) for a in found)


class Meter:
    """What a download has written against its limits: its size, the disk's free space, and the
    time since its last block (not counted while a postprocessor runs)."""

    def __init__(self, folder, settings):
        self.folder = folder
        self.max_bytes = settings["max_bytes"]
        self.min_free_bytes = settings["min_free_bytes"]
        self.stall_seconds = settings["stall_seconds"]
        self.lock = threading.Lock()
        self.finished_bytes = 0  # of the files it has finished
        self.current_bytes = 0  # of the one it writes
        self.last = time.monotonic()
        self.paused = False

    def refusal(self, coming=0):
        """Why the download may not write `coming` more bytes, or None."""
        if self.finished_bytes + self.current_bytes + coming > self.max_bytes:
            return TOO_LARGE.format(size_text(self.max_bytes))
        if shutil.disk_usage(self.folder).free - coming < self.min_free_bytes:
            return NO_SPACE.format(size_text(self.min_free_bytes))
        return None

    def wrote(self, downloaded):
        with self.lock:
            if downloaded != self.current_bytes:
                self.last = time.monotonic()
            self.current_bytes = downloaded

    def finished(self, size):
        with self.lock:
            self.finished_bytes += size
            self.current_bytes = 0
            self.last = time.monotonic()

    def pause(self, paused):
        with self.lock:
            self.paused = paused
            self.last = time.monotonic()

    def watch(self, stalled):
        """Calls stalled() once the download has written nothing for its stall time."""

        def run():
            while True:
                time.sleep(min(self.stall_seconds / 4, 1))
                with self.lock:
                    quiet = time.monotonic() - self.last
                    if not self.paused and quiet > self.stall_seconds:
                        break
            stalled()

        threading.Thread(target=run, daemon=True).start()


def guard_connections(public):
    """The worker's connections, from a public link: none to an address that is not public. Each is
    checked at the address it is made to, so a redirect, an embedded medium and a name resolved
    anew are held to it alike; a proxy of the environment is the user's own."""
    proxies = set()
    for scheme, proxy in urllib.request.getproxies().items():
        if scheme != "no":
            proxies |= addresses_of(urlsplit(proxy if "://" in proxy else "//" + proxy).hostname)

    def checked(connect):
        def guarded(sock, address):
            if sock.family in (socket.AF_INET, socket.AF_INET6):
                host = address[0]
                try:
                    found = {str(ipaddress.ip_address(host.split("%", 1)[0]))}
                except ValueError:
                    found = addresses_of(host)
                if any(a not in proxies and not is_public(a, public) for a in found):
                    raise LinkError(PRIVATE_ADDRESS)
            return connect(sock, address)

        return guarded

    socket.socket.connect = checked(socket.socket.connect)
    socket.socket.connect_ex = checked(socket.socket.connect_ex)


def check_media_addresses(info, public):
    """An inspection fetches no media: the addresses of its media are checked as a download's
    connections will be."""
    for f in chosen_formats(info):
        host = urlsplit(f.get("url") or "").hostname
        if host and not all(is_public(a, public) for a in addresses_of(host)):
            raise LinkError(PRIVATE_ADDRESS)


class DeclaredSize(urllib.request.BaseHandler):
    """In yt-dlp's opener, which makes its requests: a response that declares more bytes than the
    download may still write is refused before its first byte."""

    handler_order = 100  # before yt-dlp's own

    def __init__(self, meter):
        self.meter = meter

    def http_response(self, request, response):
        status = getattr(response, "status", None)
        if isinstance(status, int) and 200 <= status < 300:
            try:
                length = int(response.headers.get("Content-Length") or 0)
            except ValueError:
                length = 0
            refusal = self.meter.refusal(length) if length > 0 else None
            if refusal:
                response.close()
                raise LinkError(refusal, "download")
        return response

    https_response = http_response


def sniffed_extension(head):
    """The extension of a media file by its first bytes, or None."""
    if head[:4] == b"RIFF":
        return {b"WAVE": "wav", b"WEBP": "webp", b"AVI ": "avi"}.get(head[8:12])
    if head[4:8] == b"ftyp":
        brand = head[8:12]
        return "mov" if brand == b"qt  " else "m4a" if brand in (b"M4A ", b"M4B ") else "mp4"
    if head[:4] == b"\x1a\x45\xdf\xa3":
        return "webm" if b"webm" in head else "mkv"
    if head[:4] == b"OggS":
        return "opus" if b"OpusHead" in head else "ogg"
    for magic, ext in [
        (b"fLaC", "flac"), (b"ID3", "mp3"), (b"\x89PNG", "png"), (b"\xff\xd8\xff", "jpg"),
        (b"GIF8", "gif"), (b"FLV", "flv"),
    ]:
        if head.startswith(magic):
            return ext
    if len(head) > 1 and head[0] == 0xFF and head[1] & 0xE0 == 0xE0:  # an MPEG audio frame
        return "aac" if head[1] & 0x06 == 0 else "mp3"
    return None


def with_media_extension(path, info):
    """The file under a name whose extension is a media type's: its own when it is one, else its
    format's by its bytes, else by whether it is audio."""
    stem, ext = os.path.splitext(path)
    if ext[1:].lower() in MEDIA_EXTENSIONS:
        return path
    with open(path, "rb") as f:
        head = f.read(64)
    ext = sniffed_extension(head) or ("m4a" if info.get("vcodec") == "none" else "mp4")
    target = f"{stem}.{ext}"
    n = 1
    while os.path.lexists(target):
        target = f"{stem} ({n}).{ext}"
        n += 1
    os.rename(path, target)
    return target


def chosen_formats(info):
    return info.get("requested_formats") or [info]


def check_single_web_media(info):
    if info.get("_type") in ("playlist", "multi_video") or info.get("entries") is not None:
        raise LinkError(A_LIST)
    for f in chosen_formats(info):
        if not is_web_url(f.get("url")):
            raise LinkError(NOT_WEB_MEDIA)


def site_of(info, url):
    host = urlsplit(info.get("webpage_url") or url).hostname or ""
    return host[4:] if host.startswith("www.") else host


def estimated_size(info):
    total = 0
    for f in chosen_formats(info):
        size = f.get("filesize") or f.get("filesize_approx")
        if not isinstance(size, (int, float)) or size <= 0:
            return None
        total += int(size)
    return total or None


def inspect_link(url, from_public, public):
    from yt_dlp import YoutubeDL

    folder = tempfile.gettempdir()
    with YoutubeDL({**base_options(folder), "simulate": True}) as ydl:
        info = ydl.sanitize_info(ydl.extract_info(url, download=False))
        check_single_web_media(info)
        if from_public:
            check_media_addresses(info, public)
        filename = os.path.basename(ydl.prepare_filename(info))
    formats = info.get("formats") or [info]
    heights = sorted(
        {
            f["height"]
            for f in formats
            if isinstance(f.get("height"), int) and f["height"] > 0 and f.get("vcodec") != "none"
        },
        reverse=True,
    )
    resolutions = [{"value": f"{h}p", "label": f"{h}p"} for h in heights]
    if heights:
        resolutions.append({"value": "audio_only", "label": "Audio only"})
    thumbnail = info.get("thumbnail") if is_web_url(info.get("thumbnail")) else None
    title = info.get("title") or filename
    return {
        "success": True,
        "can_download": True,
        "message": None,
        "requires_auth_provider": None,
        "auth_status": None,
        "title": title,
        "site": site_of(info, url),
        "creator_name": info.get("uploader") or info.get("channel") or info.get("creator"),
        "avatar_url": None,
        "total_items": 1,
        "supports_quality": bool(heights),
        "available_resolutions": resolutions,
        "items": [
            {
                "filename": filename,
                "title": title,
                "url": info.get("webpage_url") or url,
                "estimated_size": estimated_size(info),
                "thumbnail_url": thumbnail,
            }
        ],
    }


def download_link(url, quality, folder, settings, emit):
    from yt_dlp import YoutubeDL

    ffmpeg = can_use_ffmpeg()
    options = base_options(folder)
    selection = format_for(quality, ffmpeg)
    if selection:
        options["format"] = selection
    if quality == "audio_only" and ffmpeg:
        options["postprocessors"] = [{"key": "FFmpegExtractAudio", "preferredcodec": "mp3"}]
    meter = Meter(folder, settings)

    def progress(d):
        if d.get("status") == "finished":
            meter.finished(int(d.get("total_bytes") or d.get("downloaded_bytes") or 0))
        if d.get("status") != "downloading":
            return
        written = int(d.get("downloaded_bytes") or 0)
        meter.wrote(written)
        # Every block: a download that stalls still shows all it has written.
        total = d.get("total_bytes") or d.get("total_bytes_estimate") or 0
        emit(
            {
                "progress": {
                    "current_file": os.path.basename(d.get("filename") or "") or None,
                    "total_bytes": int(total),
                    "bytes_written": written,
                    "speed": int(d.get("speed") or 0),
                }
            }
        )
        refusal = meter.refusal()
        if refusal:
            raise LinkError(refusal, "download")  # ends the download; the daemon removes its files

    def stalled():
        emit({"error": STALLED.format(meter.stall_seconds), "kind": "download"})
        os._exit(0)

    options["progress_hooks"] = [progress]
    options["postprocessor_hooks"] = [lambda d: meter.pause(d.get("status") != "finished")]
    meter.watch(stalled)
    with YoutubeDL(options) as ydl:
        # yt-dlp's own opener; without it, progress() stops a download one block over.
        opener = getattr(ydl, "_opener", None)
        if isinstance(opener, urllib.request.OpenerDirector):
            opener.add_handler(DeclaredSize(meter))
        info = ydl.extract_info(url, download=False)
        check_single_web_media(info)
        done = ydl.process_ie_result(info, download=True)
    meter.pause(True)
    files = [d.get("filepath") for d in (done.get("requested_downloads") or [])]
    root = os.path.realpath(folder)
    for path in files:
        if path and os.path.isfile(path) and os.path.realpath(path).startswith(root + os.sep):
            return os.path.realpath(with_media_extension(path, done))
    raise LinkError(NO_FILE, "download")


def worker():
    """One job read from standard input, its answer and progress as JSON lines on standard output.
    The worker ends when its standard input ends: the daemon is gone or called the job off."""
    job = json.loads(sys.stdin.readline())
    out = sys.stdout
    lock = threading.Lock()

    def emit(line):
        with lock:
            out.write(json.dumps(line) + "\n")
            out.flush()

    def watch_stdin():
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
        os._exit(1)

    threading.Thread(target=watch_stdin, daemon=True).start()
    try:
        if importlib.util.find_spec("yt_dlp") is None:
            raise LinkError(NOT_INSTALLED, "missing")
        try:
            import yt_dlp

            del yt_dlp
        except ImportError:
            raise LinkError(NOT_INSTALLED, "missing") from None
        settings = job["settings"]
        public = set(settings["public"])
        from_public = leads_from_public(job["url"], public)
        if from_public:
            guard_connections(public)
        if job["op"] == "inspect":
            emit({"result": inspect_link(job["url"], from_public, public)})
        else:
            path = download_link(job["url"], job["quality"], job["folder"], settings, emit)
            emit({"file": path})
    except Exception as e:  # every yt-dlp failure becomes the job's error text
        ours = next((c for c in causes(e) if isinstance(c, LinkError)), None)
        if ours is not None:
            emit({"error": str(ours), "kind": ours.kind})
        else:
            try:
                text = failure_text(e)
            except Exception:
                text = str(e) or type(e).__name__
            emit({"error": text, "kind": "link" if text == NO_MEDIA else "remote"})
    os._exit(0)


# ---- the daemon: HTTP on 127.0.0.1, tasks, workers


class Job:
    """A worker process and the lines it writes."""

    def __init__(self, state, request, cwd):
        env = {k: v for k, v in os.environ.items() if k not in PRIVATE_ENVIRONMENT}
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--worker"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            cwd=cwd,
            env=env,
            start_new_session=True,
        )
        self.process.stdin.write((json.dumps(request) + "\n").encode())
        self.process.stdin.flush()
        self.lock = threading.Lock()
        self.state = state
        with state.lock:
            state.jobs.add(self)

    def lines(self):
        for raw in self.process.stdout:
            try:
                yield json.loads(raw)
            except ValueError:
                continue

    def stop(self):
        """Kills the worker (and what it started) and waits for its end; its reader finishes it."""
        with self.lock:
            if self.process.returncode is None:  # not reaped: its group id is still its own
                try:
                    os.killpg(self.process.pid, signal.SIGKILL)
                except OSError:
                    pass  # already ended
                self.process.wait()

    def finish(self):
        for pipe in (self.process.stdin, self.process.stdout):
            try:
                pipe.close()
            except OSError:
                pass
        with self.lock:
            self.process.wait()
        with self.state.lock:
            self.state.jobs.discard(self)


class Task:
    def __init__(self, task_id, folder):
        self.id = task_id
        self.folder = folder
        self.job = None
        self.cancelled = False
        self.status = "downloading"
        self.current_file = None
        self.total_bytes = 0
        self.bytes_written = 0
        self.speed = 0
        self.file_path = None
        self.error_message = None

    def view(self):
        return {
            "status": self.status,
            "current_file": self.current_file,
            "total_bytes": self.total_bytes,
            "bytes_written": self.bytes_written,
            "speed": self.speed,
            "file_path": self.file_path,
            "error_message": self.error_message,
        }


class State:
    def __init__(self, token, work_dir, settings):
        self.token = token
        self.work_dir = work_dir
        self.settings = settings
        self.lock = threading.Lock()
        self.tasks = {}
        self.jobs = set()


def remove_folder(folder):
    shutil.rmtree(folder, ignore_errors=True)


def remove_leftovers(work_dir):
    """Removes the task folders a daemon that was killed left: only entries named as task folders,
    and a link among them as a link, never what it leads to."""
    for entry in os.scandir(work_dir):
        if not TASK_FOLDER.fullmatch(entry.name):
            continue
        if entry.is_dir(follow_symlinks=False):
            remove_folder(entry.path)  # takes the links inside as links
        elif entry.is_symlink():
            try:
                os.unlink(entry.path)
            except OSError:
                pass


def run_task(state, task):
    job = task.job
    try:
        for line in job.lines():
            with state.lock:
                if task.cancelled:
                    break
                if "progress" in line:
                    p = line["progress"]
                    task.current_file = p.get("current_file") or task.current_file
                    task.total_bytes = max(0, int(p.get("total_bytes") or 0))
                    task.bytes_written = max(0, int(p.get("bytes_written") or 0))
                    task.speed = max(0, int(p.get("speed") or 0))
                elif "file" in line:
                    path = line["file"]
                    size = os.path.getsize(path)
                    task.status = "completed"
                    task.file_path = path
                    task.current_file = os.path.basename(path)
                    task.total_bytes = task.bytes_written = size
                    task.speed = 0
                elif "error" in line:
                    task.status = "failed"
                    prefix = "" if line.get("kind") == "missing" else "The download failed: "
                    task.error_message = prefix + line["error"]
    except (OSError, ValueError):
        pass  # the worker was stopped
    finally:
        job.finish()
    with state.lock:
        if task.status == "downloading" and not task.cancelled:
            task.status = "failed"
            task.error_message = "The download failed: the downloader stopped unexpectedly."
        keep = task.status == "completed" and not task.cancelled
    if not keep:
        remove_folder(task.folder)  # a partial or failed download leaves nothing behind


class RequestReader(io.RawIOBase):
    """A connection's reads, each given only what is left of its request's time: a client that
    sends no request, or sends one too slowly, gets a time-out, and its connection is closed."""

    def __init__(self, sock, seconds):
        self.sock = sock
        self.seconds = seconds
        self.deadline = time.monotonic() + seconds

    def start(self):
        self.deadline = time.monotonic() + self.seconds

    def readable(self):
        return True

    def readinto(self, buffer):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("the request took too long")
        self.sock.settimeout(left)
        try:
            return self.sock.recv_into(buffer)
        finally:
            self.sock.settimeout(self.seconds)  # the answer's writes


def make_handler(state):
    seconds = state.settings["request_seconds"]

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "Tarvo/1.0"
        timeout = seconds

        def setup(self):
            super().setup()
            self.rfile.close()
            self.reader = RequestReader(self.connection, seconds)
            self.rfile = io.BufferedReader(self.reader)

        def handle_one_request(self):
            self.reader.start()  # the time of a request, and of the wait for it
            super().handle_one_request()

        def log_message(self, fmt, *args):
            pass  # requests carry the bearer token: nothing is logged

        def answer(self, status, body=None):
            data = b"" if body is None else json.dumps(body).encode()
            self.send_response(status)
            if status != 204:
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if status != 204:
                self.wfile.write(data)

        def json_body(self):
            try:
                length = int(self.headers.get("Content-Length") or 0)
            except ValueError:
                length = -1
            if length < 0 or length > MAX_BODY:
                self.close_connection = True
                return None
            raw = self.rfile.read(length) if length else b""
            try:
                value = json.loads(raw.decode() or "null")
            except (ValueError, UnicodeDecodeError):
                return None
            return value if isinstance(value, dict) else None

        def authorised(self):
            given = (self.headers.get("Authorization") or "").encode()
            return hmac.compare_digest(given, ("Bearer " + state.token).encode())

        def route(self, method):
            path = urlsplit(self.path).path
            if path == "/api/health":
                if method != "GET":
                    return self.answer(405, {"error": "method not allowed"})
                return self.answer(200, {"status": "ok"})
            if not self.authorised():
                self.close_connection = True
                return self.answer(401, {"error": "Unauthorized", "message": "Unauthorized"})
            if path == "/api/inspect" and method == "POST":
                return self.inspect(self.json_body())
            if path == "/api/download" and method == "POST":
                return self.download(self.json_body())
            if path.startswith("/api/tasks/") and method in ("GET", "DELETE"):
                return self.task(method, unquote(path[len("/api/tasks/"):]))
            return self.answer(404, {"error": "not found"})

        def inspect(self, body):
            url = body.get("url") if body else None
            if not is_web_url(url):
                return self.refuse_inspection(400, ONLY_WEB_LINKS)
            request = {"op": "inspect", "url": url, "settings": state.settings}
            job = Job(state, request, state.work_dir)
            timer = threading.Timer(INSPECT_SECONDS, job.stop)
            timer.start()
            try:
                lines = list(job.lines())
            finally:
                timer.cancel()
                job.finish()
            result = next((line for line in lines if "result" in line or "error" in line), None)
            if result and "result" in result:
                return self.answer(200, result["result"])
            if result is None:
                status, message = 504, INSPECT_TIMEOUT
            else:
                status = {"missing": 503, "link": 422}.get(result.get("kind"), 502)
                message = result["error"]
            return self.refuse_inspection(status, message)

        def refuse_inspection(self, status, message):
            body = {"success": False, "can_download": False, "message": message}
            return self.answer(status, body)

        def download(self, body):
            url = body.get("value") if body else None
            if not is_web_url(url):
                return self.answer(400, {"error": ONLY_WEB_LINKS})
            quality = body.get("quality")
            if not isinstance(quality, str) or not quality:
                quality = "best"
            task_id = uuid.uuid4().hex
            folder = os.path.join(state.work_dir, task_id)
            os.mkdir(folder, 0o700)
            task = Task(task_id, folder)
            request = {
                "op": "download",
                "url": url,
                "quality": quality,
                "folder": folder,
                "settings": state.settings,
            }
            job = Job(state, request, folder)
            task.job = job
            with state.lock:
                state.tasks[task_id] = task
            threading.Thread(target=run_task, args=(state, task), daemon=True).start()
            return self.answer(200, {"task_id": task_id, "task_ids": [task_id]})

        def task(self, method, task_id):
            with state.lock:
                task = state.tasks.get(task_id)
                if task is None:
                    return self.answer(404, {"error": "task not found"})
                if method == "GET":
                    return self.answer(200, task.view())
                del state.tasks[task_id]
                task.cancelled = True
            # Stopped and removed before the answer: nothing of the task is left.
            task.job.stop()
            remove_folder(task.folder)
            return self.answer(204)

        def do_GET(self):
            self.route("GET")

        def do_POST(self):
            self.route("POST")

        def do_DELETE(self):
            self.route("DELETE")

        def do_PUT(self):
            self.route("PUT")

    return Handler


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that hung up before its answer (the app's health check gives up after 500 ms)
        # is no failure of the daemon; anything else is one line, never a traceback.
        error = sys.exc_info()[1]
        if not isinstance(error, ConnectionError):
            sys.stderr.write(f"[Tarvo] A request failed: {type(error).__name__}\n")


def run_with_yt_dlp_interpreter():
    """Debian's yt-dlp is a module of the system interpreter: when the python3 on the search path
    is another one that lacks it, the daemon runs again under the system one (same process, so the
    app's child and the inherited socket stay)."""
    if importlib.util.find_spec("yt_dlp") is not None or not os.path.exists(SYSTEM_PYTHON):
        return
    if os.path.realpath(sys.executable) == os.path.realpath(SYSTEM_PYTHON):
        return
    os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, os.path.abspath(__file__), *sys.argv[1:]])


def fail(text):
    sys.stderr.write(f"[Tarvo] {text}\n")
    sys.exit(2)


def settings_from(environ):
    """The settings of the environment (the module's docstring names them); a wrong one ends the
    daemon."""
    settings = {}
    for name, (key, default, kind, least) in SETTINGS.items():
        text = environ.get(name, "").strip()
        try:
            value = kind(text) if text else default
        except ValueError:
            value = None
        if value is None or not value >= least or value == float("inf"):
            fail(f"{name} is not a number of at least {least}")
        settings[key] = value
    public = []
    listed = environ.get("VANTORY_DAEMON_PUBLIC_ADDRESSES", "").split(",")
    for text in filter(None, (t.strip() for t in listed)):
        try:
            public.append(str(ipaddress.ip_address(text)))
        except ValueError:
            fail(f"VANTORY_DAEMON_PUBLIC_ADDRESSES holds {text!r}, not an IP address")
    settings["public"] = public
    return settings


def more_descriptors():
    """As many connections as the hard limit allows: idle ones that wait for their time-out do not
    use up the descriptors the app's own requests need."""
    try:
        import resource

        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        wanted = 65536 if hard == resource.RLIM_INFINITY else min(hard, 65536)
        if soft != resource.RLIM_INFINITY and soft < wanted:
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    except (ImportError, OSError, ValueError):
        pass


def listening_socket(host, port):
    if os.environ.get("LISTEN_FDS") == "1":
        sock = socket.socket(fileno=3)
        os.set_inheritable(3, False)  # never passed on to the workers
        sock.setblocking(True)
        bound = sock.getsockname()
        if sock.family != socket.AF_INET or bound[0] != "127.0.0.1":
            fail("the inherited socket is not on 127.0.0.1")
        return sock
    if host != "127.0.0.1":
        fail("the daemon listens on 127.0.0.1 only")
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind((host, port))
    sock.listen(16)
    return sock


def main():
    if sys.argv[1:] == ["--worker"]:
        return worker()
    run_with_yt_dlp_interpreter()
    parser = argparse.ArgumentParser(description="Tarvo, the local media daemon of Vantory Desktop")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    opts = parser.parse_args()

    token = os.environ.get("VANTORY_DAEMON_TOKEN") or ""
    if not token:
        fail("VANTORY_DAEMON_TOKEN is not set")
    settings = settings_from(os.environ)
    more_descriptors()
    own_work_dir = None
    work_dir = os.environ.get("VANTORY_DAEMON_WORK_DIR")
    if work_dir:
        os.makedirs(work_dir, mode=0o700, exist_ok=True)
        remove_leftovers(work_dir)
    else:
        work_dir = own_work_dir = tempfile.mkdtemp(prefix="tarvo-")
    state = State(token, os.path.realpath(work_dir), settings)

    sock = listening_socket(opts.host, opts.port)
    server = Server(sock.getsockname(), make_handler(state), bind_and_activate=False)
    server.socket.close()
    server.socket = sock

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if os.environ.get("DAEMON_MODE") == "true":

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
        with state.lock:
            jobs = list(state.jobs)
            folders = [t.folder for t in state.tasks.values()]
        for job in jobs:
            job.stop()
        for folder in folders:
            remove_folder(folder)
        if own_work_dir:
            remove_folder(own_work_dir)


if __name__ == "__main__":
    main()
