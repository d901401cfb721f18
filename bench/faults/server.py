#!/usr/bin/env python3
"""A loopback chat-completions server for the fault runs: every streamed request gets an
answer of about 150 pieces at 50 a second (3 s, as a model writes), with usage; title requests
get a title at once. Prints "port=N" once listening.
  server.py
"""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PIECES = 150
RATE = 50.0


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_json(self, code, body):
        data = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path.endswith("/models"):
            return self.send_json(200, {"data": []})
        self.send_json(404, {"error": {"message": "no such page"}})

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        request = json.loads(self.rfile.read(length) or b"{}")
        if not request.get("stream"):
            return self.send_json(200, {
                "choices": [{"message": {"role": "assistant", "content": "A Fault Run"}}],
                "usage": {"prompt_tokens": 30, "completion_tokens": 4}})
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            for i in range(PIECES):
                piece = {"choices": [{"delta": {"content": "word%d " % i}}]}
                self.wfile.write(b"data: " + json.dumps(piece).encode() + b"\n\n")
                self.wfile.flush()
                time.sleep(1.0 / RATE)
            usage = {"choices": [{"delta": {}, "finish_reason": "stop"}],
                     "usage": {"prompt_tokens": 120, "completion_tokens": PIECES * 2}}
            self.wfile.write(b"data: " + json.dumps(usage).encode() + b"\n\ndata: [DONE]\n\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the app was killed


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("port=%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
