#!/usr/bin/env python3
"""A stand-in for the device-report service, for tests. Listens on 127.0.0.1 only.

The first path segment picks the reply, so one server serves every case:
  /<mode>/api/device/report
(deep-N: a success nested N deep; huge, huge-unannounced: 8 MiB with and without a length).
Prints the port on its first line of output once it accepts connections.
With --tls DIR it makes a certificate for 127.0.0.1 in DIR (cert.pem, key.pem) and speaks HTTPS.
"""
import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import time

REPLIES = {
    "ok": (200, {"success": True, "data": {"accepted": 1, "note": "已接收"}}),
    "fail-message": (200, {"success": False, "message": "设备未登记"}),
    "fail-plain": (200, {"success": False}),
    "fail-empty": (200, {"success": False, "message": ""}),
    "fail-number": (200, {"success": False, "message": 5}),
    "success-string": (200, {"success": "false", "data": {"k": 1}}),
    "array": (200, [1, 2]),
    "empty-object": (200, {}),
    "null-data": (200, {"success": True, "data": None}),
    "status-404": (404, {"success": True}),
    "status-500": (500, {"success": True}),
}


HUGE_BYTES = 8 << 20  # well past the 1 MiB the report reads


def nested(depth):
    """A success reply whose whole document nests arrays and objects `depth` deep."""
    return ('{"success":true,"data":' + "[" * (depth - 1) + "]" * (depth - 1) + "}").encode()


def huge():
    return b'{"success":true,"data":"' + b"a" * HUGE_BYTES + b'"}'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # a client that stops reading a reply too large for it

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        mode = self.path.split("/")[1] if self.path.count("/") > 1 else ""
        if mode == "echo":
            data = {
                "method": self.command,
                "path": self.path,
                "content_type": self.headers.get("Content-Type"),
                "expect": self.headers.get("Expect"),
                "body": body.decode("utf-8"),
            }
            self.reply(200, json.dumps({"success": True, "data": data}, ensure_ascii=False).encode("utf-8"))
        elif mode == "empty":
            self.reply(200, b"")
        elif mode == "invalid":
            self.reply(200, b"not json")
        elif mode.startswith("deep-"):
            self.reply(200, nested(int(mode[5:])))
        elif mode == "huge":
            self.reply(200, huge())
        elif mode == "huge-unannounced":
            # No length: the body runs until the connection closes.
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            body = huge()
            try:
                for start in range(0, len(body), 1 << 16):
                    self.wfile.write(body[start:start + (1 << 16)])
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client stopped reading, as it should
        elif mode == "slow":
            time.sleep(6)
            self.reply(200, b"{}")
        elif mode in REPLIES:
            status, value = REPLIES[mode]
            self.reply(status, json.dumps(value, ensure_ascii=False).encode("utf-8"))
        else:
            self.reply(400, b"{}")


def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", metavar="DIR")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls:
        cert, key = make_certificate(args.tls)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
