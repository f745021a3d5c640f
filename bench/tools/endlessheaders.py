#!/usr/bin/env python3
"""A TLS mirror on 127.0.0.1 whose answers never finish their head: a status line, then
header lines as fast as the socket takes them, never a body.

    endlessheaders.py --port P --cert PEM --key KEY [--protocols h2,http/1.1]
                      [--root DIR --serve PREFIX] [--stats FILE] [--lifetime S]

Paths that start with PREFIX are answered normally from DIR (HTTP/1.1 only), so a run can
get its manifest here and meet the endless head at its first file. Over HTTP/2 the head is
one HEADERS frame without END_HEADERS and then CONTINUATION frames. For every connection a
line "protocol path bytes seconds" goes to the stats file when it ends: the header bytes
the client took before it went away. The server stops by itself after --lifetime seconds.
"""
import argparse
import os
import socket
import ssl
import struct
import threading
import time

FILLER_NAME = b"x-filler"
FILLER_VALUE = b"h" * 1000
# An HTTP/1.1 block of 64 lines, about 64 KiB.
HTTP1_BLOCK = (b"X-Filler: " + FILLER_VALUE + b"\r\n") * 64
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
stats_lock = threading.Lock()


def hpack_integer(value, prefix_bits, first=0):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = [first | limit]
    value -= limit
    while value >= 128:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def literal_field(name, value):
    # Literal header field without indexing, new name, no Huffman coding.
    return b"\x00" + hpack_integer(len(name), 7) + name + hpack_integer(len(value), 7) + value


def frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def read_exactly(conn, count):
    data = b""
    while len(data) < count:
        piece = conn.recv(count - len(data))
        if not piece:
            raise ConnectionError("closed")
        data += piece
    return data


def http2_head(conn):
    """Answers the first request of an HTTP/2 connection with a head that never ends."""
    if read_exactly(conn, len(PREFACE)) != PREFACE:
        raise ConnectionError("no HTTP/2 preface")
    conn.sendall(frame(4, 0, 0, b""))  # our SETTINGS: the defaults
    while True:
        header = read_exactly(conn, 9)
        length = int.from_bytes(header[:3], "big")
        kind, flags = header[3], header[4]
        stream = int.from_bytes(header[5:9], "big") & 0x7FFFFFFF
        read_exactly(conn, length)
        if kind == 4 and not flags & 1:
            conn.sendall(frame(4, 1, 0, b""))  # SETTINGS ACK
        elif kind == 1:
            break
    conn.sendall(frame(1, 0, stream, b"\x88"))  # HEADERS, :status 200, no END_HEADERS
    # 16 fields a frame stays under the default maximum frame size of 16,384 bytes.
    block = frame(9, 0, stream, literal_field(FILLER_NAME, FILLER_VALUE) * 16) * 4
    return "h2", "-", block


def http1_head(conn, root, serve):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            raise ConnectionError("closed")
        data += piece
    path = data.split(b"\r\n", 1)[0].split(b" ")[1].decode("latin-1")
    plain = path.split("?", 1)[0]
    if serve and plain.startswith(serve):
        with open(os.path.join(root, plain.lstrip("/")), "rb") as f:
            body = f.read()
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        return "http/1.1", plain, None
    conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n")
    return "http/1.1", plain, HTTP1_BLOCK


def serve_connection(raw, context, args):
    started = time.monotonic()
    sent = 0
    protocol, path = "?", "-"
    try:
        conn = context.wrap_socket(raw, server_side=True)
        try:
            if conn.selected_alpn_protocol() == "h2":
                protocol, path, block = http2_head(conn)
            else:
                protocol, path, block = http1_head(conn, args.root, args.serve)
            if block is None:
                return
            deadline = started + args.flood_seconds
            while time.monotonic() < deadline:
                conn.sendall(block)
                sent += len(block)
        finally:
            conn.close()
    except (OSError, ConnectionError, ssl.SSLError):
        pass
    finally:
        with stats_lock, open(args.stats, "a") as f:
            f.write("%s %s %d %.3f\n" % (protocol, path, sent, time.monotonic() - started))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--protocols", default="h2,http/1.1")
    parser.add_argument("--root", default=".")
    parser.add_argument("--serve", default="")
    parser.add_argument("--stats", default=os.devnull)
    parser.add_argument("--lifetime", type=float, default=900)
    parser.add_argument("--flood-seconds", type=float, default=60)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(args.protocols.split(","))
    listener = socket.create_server(("127.0.0.1", args.port), reuse_port=False)
    listener.settimeout(1)
    end = time.monotonic() + args.lifetime
    while time.monotonic() < end:
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        raw.settimeout(args.flood_seconds)
        threading.Thread(target=serve_connection, args=(raw, context, args), daemon=True).start()


if __name__ == "__main__":
    main()
