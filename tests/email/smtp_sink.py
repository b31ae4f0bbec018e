"""SMTP sink for the mail tests: accepts every message on 127.0.0.1 and
stores its envelope and its data, exactly as received, in a directory.

usage: smtp_sink.py PORT DIRECTORY [USER:PASSWORD [CERT KEY]]
Message n is stored as n.eml (the data) and n.env (MAIL FROM, then one
RCPT TO per line); each file appears whole (written, then renamed).
With USER:PASSWORD the sink offers AUTH PLAIN and LOGIN on its plain
connection and takes messages only from a client that authenticated
with exactly those credentials. With CERT and KEY as well it offers
STARTTLS, and AUTH only after it.
"""
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Store:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0
        self.lock = threading.Lock()

    def _write(self, name, data):
        path = os.path.join(self.directory, name)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.rename(path + ".tmp", path)

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            n = self.count
        lines = [envelope.mail_from] + list(envelope.rcpt_tos)
        self._write(f"{n}.eml", envelope.original_content)
        self._write(f"{n}.env", ("\n".join(lines) + "\n").encode())
        return "250 Message accepted for delivery"


class Authenticator:
    def __init__(self, user, password):
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        return AuthResult(success=ok, handled=False)


def main():
    port, directory = int(sys.argv[1]), sys.argv[2]
    options = {}
    if len(sys.argv) > 3:
        user, _, password = sys.argv[3].partition(":")
        options = dict(authenticator=Authenticator(user, password), auth_required=True,
                       auth_require_tls=False)
    if len(sys.argv) > 5:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        options.update(tls_context=context, auth_require_tls=True)
    controller = Controller(Store(directory), hostname="127.0.0.1", port=port, **options)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("ready", flush=True)
    while not stop.wait(1):
        pass
    controller.stop()


if __name__ == "__main__":
    main()
