#!/usr/bin/env python3
"""The web page's own server (make web-serve; the page's tests run it too).

Serves the site folder `make web` writes, as README's "In a web page" asks
of any server: each file's compressed copy (FILE.br, FILE.gz beside it)
where the browser takes that encoding, the right types, the strict
Content-Security-Policy the page runs under, and no caching that would keep
an old version from the service worker. Only files inside the folder are
ever served. Usage:

    serve.py SITE_DIR [--bind ADDRESS] [--port N] [--policy TEXT] [--connect URL] [--files URL_DIR=DIR]

--port 0 takes a free port; the first line printed names the address.
--connect lets the page reach URL (its server for online races, ws:// or
wss://) as well as its own site: a connect-src in the policy.
--files serves DIR's files (by name only) under /URL_DIR/ too, for tests.
"""
import argparse
import http.server
import os
import sys
import urllib.parse

POLICY = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'"
TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".wasm": "application/wasm",
    ".webmanifest": "application/manifest+json",
    ".png": "image/png",
    ".bmp": "image/bmp",
    ".ravrec": "application/octet-stream",
}
ENCODINGS = (("br", ".br"), ("gzip", ".gz"))


def handler_for(site, policy, extra):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def local_file(self):
            path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
            for prefix, folder in extra.items():
                if path.startswith(prefix):
                    name = os.path.basename(path)
                    return os.path.join(folder, name) if name else None
            if path.endswith("/"):
                path += "index.html"
            parts = [p for p in path.split("/") if p]
            if any(p in (".", "..") or p.startswith(".") for p in parts):
                return None
            return os.path.join(site, *parts)

        def do_HEAD(self):
            self.answer(False)

        def do_GET(self):
            self.answer(True)

        def answer(self, with_body):
            try:
                file = self.local_file()
                found = bool(file) and os.path.isfile(file)
            except ValueError:  # a NUL in the path
                found = False
            if not found:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            accepted = {e.split(";")[0].strip() for e in self.headers.get("Accept-Encoding", "").split(",")}
            chosen, sent = None, file
            for encoding, suffix in ENCODINGS:
                if encoding in accepted and os.path.isfile(file + suffix):
                    chosen, sent = encoding, file + suffix
                    break
            # Revalidation is cheap: the same file answers 304 without its body.
            info = os.stat(sent)
            tag = f'"{info.st_size:x}-{info.st_mtime_ns:x}-{chosen or "identity"}"'
            if tag in [t.strip() for t in self.headers.get("If-None-Match", "").split(",")]:
                self.send_response(304)
                self.send_header("ETag", tag)
                self.send_header("Vary", "Accept-Encoding")
                self.end_headers()
                return
            with open(sent, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("ETag", tag)
            self.send_header("Content-Type", TYPES.get(os.path.splitext(file)[1], "application/octet-stream"))
            self.send_header("Content-Length", str(len(body)))
            if chosen:
                self.send_header("Content-Encoding", chosen)
            self.send_header("Vary", "Accept-Encoding")
            self.send_header("Cache-Control", "no-cache")
            self.send_header("X-Content-Type-Options", "nosniff")
            if policy:
                self.send_header("Content-Security-Policy", policy)
            self.end_headers()
            if with_body:
                self.wfile.write(body)

    return Handler


def main():
    parser = argparse.ArgumentParser(description="Serves the web page's site folder.")
    parser.add_argument("site")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8000)
    parser.add_argument("--policy", default=POLICY)
    parser.add_argument("--files", action="append", default=[], metavar="URL_DIR=DIR")
    parser.add_argument("--connect", action="append", default=[], metavar="URL")
    options = parser.parse_args()
    for url in options.connect:
        if not url.startswith(("ws://", "wss://")) or any(c in url for c in " ;,'\""):
            parser.error(f"--connect takes a ws:// or wss:// URL, not {url!r}")
    if options.connect and options.policy:
        options.policy += "; connect-src 'self' " + " ".join(options.connect)
    extra = {}
    for given in options.files:
        prefix, _, folder = given.partition("=")
        extra["/" + prefix.strip("/") + "/"] = os.path.abspath(folder)
    site = os.path.abspath(options.site)
    server = http.server.ThreadingHTTPServer((options.bind, options.port), handler_for(site, options.policy, extra))
    server.daemon_threads = True
    host, port = server.server_address[:2]
    print(f"Ravolta on http://{host}:{port}/ (Ctrl+C ends it)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
