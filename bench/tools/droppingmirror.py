#!/usr/bin/env python3
"""Three HTTPS mirrors on loopback serving one repository folder, honouring "Range: bytes=N-",
that drop the connection once an answer has sent --drop-every bytes of its body, as a link
that breaks now and then does; an answer that starts near the end of a file sends the rest.
Every body byte sent is added to --count (one number, rewritten as it grows)."""
import argparse, http.server, os, socketserver, ssl, threading, urllib.parse

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("--ports", type=int, nargs=3, required=True)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--drop-every", type=int, default=0)
parser.add_argument("--count", required=True)
args = parser.parse_args()

lock = threading.Lock()
sent_total = 0


def add_sent(n):
    global sent_total
    with lock:
        sent_total += n
        with open(args.count + ".tmp", "w") as f:
            f.write(str(sent_total))
        os.replace(args.count + ".tmp", args.count)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_GET(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
        full = os.path.realpath(os.path.join(args.root, path))
        if not full.startswith(os.path.realpath(args.root) + os.sep) or not os.path.isfile(full):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = os.path.getsize(full)
        start = 0
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes=") and rng.endswith("-"):
            start = int(rng[6:-1])
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(size - start))
        self.send_header("Connection", "close")
        self.end_headers()
        end = size
        if args.drop_every > 0:
            end = min(size, start + args.drop_every)
        with open(full, "rb") as f:
            f.seek(start)
            position = start
            while position < end:
                piece = f.read(min(1 << 20, end - position))
                if not piece:
                    break
                try:
                    self.wfile.write(piece)
                except OSError:
                    return
                position += len(piece)
                add_sent(len(piece))
        self.close_connection = True
        if end < size:
            # Cut short of its Content-Length, as a dropped link would leave it.
            self.connection.shutdown(2) if hasattr(self.connection, "shutdown") else None


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
servers = []
for port in args.ports:
    server = Server(("127.0.0.1", port), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    servers.append(server)
    threading.Thread(target=server.serve_forever, daemon=True).start()
add_sent(0)
threading.Event().wait()
