#!/usr/bin/python3
"""Keeps COUNT slow connections open to 127.0.0.1:PORT until killed: a third
connect and say nothing, a third send a request head one line a second, a
third post a body one byte a second. A connection the server closes is
opened again at once, so the crowd stays the same size.

    slow_clients.py PORT COUNT [PATH]
"""
import selectors
import socket
import sys
import time

port = int(sys.argv[1])
count = int(sys.argv[2])
path = sys.argv[3] if len(sys.argv) > 3 else "/hello.zml"
selector = selectors.DefaultSelector()
clients = {}  # socket -> kind


def open_one(kind):
    client = socket.socket()
    client.setblocking(False)
    try:
        client.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    clients[client] = kind
    selector.register(client, selectors.EVENT_READ)
    if kind == "head":
        send(client, f"GET {path} HTTP/1.1\r\nHost: x\r\n")
    elif kind == "body":
        send(client, f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n")


def send(client, text):
    try:
        client.send(text.encode())
    except OSError:
        pass


def drop(client):
    kind = clients.pop(client)
    selector.unregister(client)
    client.close()
    open_one(kind)


kinds = ["idle", "head", "body"]
for i in range(count):
    open_one(kinds[i % 3])
next_tick = time.monotonic()
line = 0
while True:
    timeout = max(0.0, next_tick - time.monotonic())
    for key, _ in selector.select(timeout):
        try:
            data = key.fileobj.recv(65536)
        except OSError:
            data = b""
        if not data:
            drop(key.fileobj)
    if time.monotonic() >= next_tick:
        next_tick += 1.0
        line += 1
        for client, kind in list(clients.items()):
            if kind == "head":
                send(client, f"X-Line-{line}: 1\r\n")
            elif kind == "body":
                send(client, "a")
