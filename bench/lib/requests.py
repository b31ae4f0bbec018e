#!/usr/bin/python3
"""Sends COUNT GET requests for PATH to 127.0.0.1:PORT over CONNECTIONS kept
connections (one thread each, the requests shared out) and prints, on one
line, the answers by status, the connections opened again after the server
closed one, and the md5 of the last body:

    requests.py PORT PATH COUNT [CONNECTIONS]
    -> "200=1000 reconnects=0 md5=..."

Exits 1 when any answer is not 200.
"""
import collections
import hashlib
import http.client
import sys
import threading

port = int(sys.argv[1])
path = sys.argv[2]
count = int(sys.argv[3])
connections = int(sys.argv[4]) if len(sys.argv) > 4 else 1
statuses = collections.Counter()
reconnects = [0]
last_body = [b""]
lock = threading.Lock()


def client(share):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    for _ in range(share):
        for attempt in range(2):
            try:
                connection.request("GET", path)
                answer = connection.getresponse()
                body = answer.read()
                break
            except (http.client.HTTPException, ConnectionError):
                if attempt:
                    raise
                connection.close()
                with lock:
                    reconnects[0] += 1
        with lock:
            statuses[answer.status] += 1
            last_body[0] = body
    connection.close()


threads = [threading.Thread(target=client, args=(count // connections + (i < count % connections),))
           for i in range(connections)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(" ".join(f"{status}={n}" for status, n in sorted(statuses.items())),
      f"reconnects={reconnects[0]}", f"md5={hashlib.md5(last_body[0]).hexdigest()}")
sys.exit(0 if set(statuses) <= {200} else 1)
