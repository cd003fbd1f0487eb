#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 for the web page (scripts/web serve) and its tests.

  serve.py FOLDER PORT [--results FILE]

Static files only, with the types the page needs; with --results, a POST to /results writes its
body to FILE (the browser tests report there) and nothing else is ever written.
"""
import http.server
import sys
import functools


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".js": "text/javascript",
        ".opus": "audio/ogg",
        ".json": "application/json",
        ".data": "application/octet-stream",
    }
    results = None

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_POST(self):
        if self.results is None or self.path != "/results":
            self.send_error(404)
            return
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with open(self.results, "wb") as f:
            f.write(body)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    folder, port = sys.argv[1], int(sys.argv[2])
    if "--results" in sys.argv:
        Handler.results = sys.argv[sys.argv.index("--results") + 1]
    handler = functools.partial(Handler, directory=folder)
    with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
        print(f"serving {folder} on http://127.0.0.1:{port}/", flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
