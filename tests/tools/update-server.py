#!/usr/bin/env python3
"""A small update server for tests: files, 404s and redirects from a table, over HTTPS on
loopback with the test certificate, and the same table over plain HTTP on a second port, so a
redirect off https has somewhere to land.

The table is a JSON file read again for every request, so a test can change it between two:

  {"/updates/latest.json": {"file": "/abs/latest.json"},
   "/updates/gone.zip":    {"status": 404},
   "/updates/moved.json":  {"redirect": "http://127.0.0.1:8001/updates/latest.json", "status": 302}}

A path the table does not name answers 404. Every request is appended to the log file as one
line, "<https|http> <method> <path>", before it is answered.

It prints "port N http M" on its first line once both listen.
"""

import argparse
import json
import shutil
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

LOG_LOCK = threading.Lock()


def handler_for(scheme, table_path, log_path):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            path = urlsplit(self.path).path
            with LOG_LOCK, open(log_path, "a", encoding="utf-8") as log:
                log.write(f"{scheme} {self.command} {path}\n")
            try:
                with open(table_path, encoding="utf-8") as file:
                    route = json.load(file).get(path)
            except (OSError, ValueError):
                route = None
            if route is None:
                self.answer(404, b"not found\n")
            elif "redirect" in route:
                self.send_response(route.get("status", 302))
                self.send_header("Location", route["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif "file" in route:
                try:
                    with open(route["file"], "rb") as body:
                        body.seek(0, 2)
                        size = body.tell()
                        body.seek(0)
                        self.send_response(route.get("status", 200))
                        self.send_header("Content-Length", str(size))
                        self.end_headers()
                        shutil.copyfileobj(body, self.wfile)
                except OSError:
                    self.answer(404, b"not found\n")
            else:
                self.answer(route.get("status", 404), b"")

        def answer(self, status, body):
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--log", required=True)
    arguments = parser.parse_args()

    secure = ThreadingHTTPServer(("127.0.0.1", 0), handler_for("https", arguments.table, arguments.log))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(arguments.cert, arguments.key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    plain = ThreadingHTTPServer(("127.0.0.1", 0), handler_for("http", arguments.table, arguments.log))
    secure.daemon_threads = plain.daemon_threads = True
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    print(f"port {secure.server_address[1]} http {plain.server_address[1]}", flush=True)
    try:
        secure.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
