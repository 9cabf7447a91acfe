#!/usr/bin/env python3
"""Serves the web version's site on 127.0.0.1 and prints its address.

    serve.py SITE_DIR [PORT]    (PORT 0: any free port)

Text and WebAssembly go out gzip-compressed to a browser that accepts it
(compressed once per file version, then kept); pictures go as they are.
"""
import functools
import gzip
import http.server
import io
import os
import sys
import threading

COMPRESSED = {".html", ".js", ".wasm", ".webmanifest", ".json", ".css", ".svg", ".txt"}


def accepts_gzip(header):
    for part in (header or "").split(","):
        fields = [f.strip() for f in part.split(";")]
        if fields[0].lower() in ("gzip", "*"):
            for f in fields[1:]:
                if f.replace(" ", "").lower() in ("q=0", "q=0.0", "q=0.00", "q=0.000"):
                    return False
            return True
    return False


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".js": "text/javascript",
        ".html": "text/html",
        ".webmanifest": "application/manifest+json",
    }
    kept = {}  # (path, mtime_ns, size) -> gzip bytes
    lock = threading.Lock()

    def log_message(self, format, *args):
        pass

    def end_headers(self):
        # The page and its worker look for a new build on every load.
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path) and self.path.split("?", 1)[0].split("#", 1)[0].endswith("/"):
            path = os.path.join(path, "index.html")
        if (os.path.splitext(path)[1] not in COMPRESSED or not os.path.isfile(path)
                or not accepts_gzip(self.headers.get("Accept-Encoding"))):
            return super().send_head()
        try:
            st = os.stat(path)
            key = (path, st.st_mtime_ns, st.st_size)
            with self.lock:
                body = self.kept.get(key)
            if body is None:
                with open(path, "rb") as f:
                    body = gzip.compress(f.read(), 9, mtime=0)
                with self.lock:
                    self.kept = {k: v for k, v in self.kept.items() if k[0] != path}
                    self.kept[key] = body
        except OSError:
            return super().send_head()
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Vary", "Accept-Encoding")
        self.send_header("Last-Modified", self.date_time_string(st.st_mtime))
        self.end_headers()
        return io.BytesIO(body)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: serve.py SITE_DIR [PORT]")
    port = int(sys.argv[2]) if len(sys.argv) == 3 else 8070
    handler = functools.partial(Handler, directory=sys.argv[1])
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    except OSError as e:
        sys.exit(f"web-serve: cannot listen on 127.0.0.1:{port}: {e.strerror}; "
                 "give another port, or 0 for any free one")
    with server:
        print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
