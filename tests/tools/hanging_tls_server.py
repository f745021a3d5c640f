#!/usr/bin/python3
"""Accepts TLS connections on 127.0.0.1:PORT and never answers, so a starter aimed there
stays in its checking state for a screenshot."""
import socket, ssl, sys, threading, time, os

port = int(sys.argv[1])
data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(data, "server.pem"), os.path.join(data, "server.key"))
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen()
held = []
while True:
    connection, _ = listener.accept()
    try:
        held.append(context.wrap_socket(connection, server_side=True))
    except ssl.SSLError:
        connection.close()
