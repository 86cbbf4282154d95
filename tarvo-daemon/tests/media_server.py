#!/usr/bin/env python3
"""A loopback web server of real media for the daemon's tests.

    python3 media_server.py     prints "port N" once it listens; ends when its stdin ends

Paths:
  /tone.wav        a WAV tone written here (wav_tone())
  /media/NAME      the tone under any name
  /page.html       a page that embeds /tone.wav in an <audio> element
  /empty.html      a page without media
  /video.html?src=URL  a page whose <video> element's <source> is URL, as given
  /redirect?to=URL     a redirect (302) to URL
  /held/tone.wav   the tone's first half, then the rest once the test releases it
                   (MediaServer.release(), or GET /__release by another process)
  /endless.wav     the tone, then zeros without end, chunked (it ends after ENDLESS bytes, so that
                   a daemon that takes it all still ends)
  /declared.wav?length=N  a Content-Length of N: the tone, then zeros up to N or ENDLESS bytes
  /trickle.wav     the tone, a byte each half second
  /steady.wav      the tone in 40 parts, one each 0.2 s (8 s)
  anything else    404
"""

import html
import io
import math
import os
import struct
import sys
import threading
import wave
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

PAGE = b"""<!doctype html>
<html><head><title>A tone</title></head>
<body><h1>A tone</h1><audio controls src="/tone.wav"></audio></body></html>
"""
VIDEO = """<!doctype html>
<html><head><title>A video</title></head>
<body><h1>A video</h1><video controls><source src="{}"></video></body></html>
"""
ENDLESS = 256 << 20
EMPTY = b"""<!doctype html>
<html><head><title>Nothing here</title></head><body><p>No media.</p></body></html>
"""


def wav_tone(seconds=4, rate=16000):
    """A real WAV file: a 440 Hz tone, 16-bit mono."""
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


class MediaServer:
    def __init__(self, host="127.0.0.1"):
        self.tone = wav_tone()
        self.gate = threading.Event()
        self.stopped = threading.Event()
        self.requests = []
        self.server = ThreadingHTTPServer((host, 0), self.handler())
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.base = f"http://{host}:{self.port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def release(self):
        self.gate.set()

    def hold(self):
        self.gate.clear()

    def stop(self):
        self.gate.set()
        self.stopped.set()
        self.server.shutdown()
        self.server.server_close()

    def handler(self):
        media = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, fmt, *args):
                pass

            def send(self, status, body, content_type, head=False):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if not head:
                    self.wfile.write(body)

            def serve(self, head):
                media.requests.append((self.command, self.path))
                if self.path == "/__release":
                    media.release()
                    return self.send(204 if head else 200, b"", "text/plain", head)
                if self.path == "/tone.wav":
                    return self.send(200, media.tone, "audio/wav", head)
                if self.path == "/page.html":
                    return self.send(200, PAGE, "text/html; charset=utf-8", head)
                if self.path == "/empty.html":
                    return self.send(200, EMPTY, "text/html; charset=utf-8", head)
                if self.path == "/held/tone.wav":
                    return self.held(head)
                if self.path == "/endless.wav":
                    return self.endless(head)
                if self.path in ("/trickle.wav", "/steady.wav"):
                    return self.slowly(head, 1 if self.path == "/trickle.wav" else None)
                parts = urlsplit(self.path)
                query = parse_qs(parts.query)
                if parts.path.startswith("/media/"):
                    return self.send(200, media.tone, "audio/wav", head)
                if parts.path == "/video.html":
                    [src] = query.get("src") or [""]
                    page = VIDEO.format(html.escape(src)).encode()
                    return self.send(200, page, "text/html; charset=utf-8", head)
                if parts.path == "/redirect":
                    self.send_response(302)
                    self.send_header("Location", (query.get("to") or ["/"])[0])
                    self.send_header("Content-Length", "0")
                    return self.end_headers()
                if parts.path == "/declared.wav":
                    return self.declared(head, int(query["length"][0]))
                return self.send(404, b"Not Found", "text/plain", head)

            def endless(self, head):
                self.send_response(200)
                self.send_header("Content-Type", "audio/wav")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                if head:
                    return
                zeros = bytes(1 << 16)
                try:
                    for chunk in [media.tone] + [zeros] * ((ENDLESS - len(media.tone)) >> 16):
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    self.wfile.write(b"0\r\n\r\n")
                except OSError:
                    pass  # the client went away

            def declared(self, head, length):
                self.send_response(200)
                self.send_header("Content-Type", "audio/wav")
                self.send_header("Content-Length", str(length))
                self.end_headers()
                self.close_connection = True
                if head:
                    return
                zeros = bytes(1 << 16)
                left = min(length, ENDLESS)
                try:
                    for chunk in [media.tone] + [zeros] * (left >> 16):
                        self.wfile.write(chunk[:left])
                        left -= len(chunk[:left])
                except OSError:
                    pass

            def slowly(self, head, part):
                """The tone in parts of `part` bytes each half second, or in 40 each 0.2 s."""
                body = media.tone
                self.send_response(200)
                self.send_header("Content-Type", "audio/wav")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if head:
                    return
                pause, part = (0.5, part) if part else (0.2, -(-len(body) // 40))
                try:
                    for at in range(0, len(body), part):
                        self.wfile.write(body[at:at + part])
                        self.wfile.flush()
                        if media.stopped.wait(pause):
                            return
                except OSError:
                    pass

            def held(self, head):
                body = media.tone
                self.send_response(200)
                self.send_header("Content-Type", "audio/wav")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if head:
                    return
                half = len(body) // 2
                try:
                    self.wfile.write(body[:half])
                    self.wfile.flush()
                    media.gate.wait()
                    self.wfile.write(body[half:])
                except OSError:
                    pass  # the client went away

            def do_GET(self):
                self.serve(False)

            def do_HEAD(self):
                self.serve(True)

        return Handler


def main():
    server = MediaServer()
    print(f"port {server.port}", flush=True)
    try:
        while os.read(0, 4096):
            pass
    except OSError:
        pass
    server.stop()


if __name__ == "__main__":
    sys.exit(main())
