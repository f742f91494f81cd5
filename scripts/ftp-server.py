#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A throw-away FTP server on 127.0.0.1 for the demo, the tests and the benchmarks.

Usage: ftp-server.py ROOT USER PASSWORD [--read-only SUBDIR] [--log] [--tls CERT KEY]
                     [--receive-rate BYTES] [--no-rename-over] [--fold-case]
Binds a free port itself, so there is no race for one, and prints "port <n>" once it listens;
then serves until killed. With --log every command and reply goes to standard error. With --tls
it speaks explicit FTPS only (RFC 4217): AUTH TLS before the login, PROT P before any transfer.
With --receive-rate it takes in at most that many bytes a second on each upload, so that a test
can stop a client in the middle of one. With --no-rename-over it refuses to rename onto a
name that exists (550), as some servers do (ProFTPD without AllowOverwrite). With --fold-case
names are found without regard to case, as on a Windows host: "Page.html" and "page.html" are
one file there.
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def tls_handler(cert, key):
    # Needs python3-openssl; imported only here, so the plain server does without it.
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

    class EarlyHandshakeDTPHandler(TLS_DTPHandler):
        # A client may begin TLS on a passive data connection as soon as it has connected,
        # before it sends its STOR. pyftpdlib takes a data connection that becomes readable
        # before the transfer command for one the client has closed, and drops it.
        def readable(self):
            return self._ssl_accepting or super().readable()

    handler = TLS_FTPHandler
    handler.certfile = cert
    handler.keyfile = key
    handler.tls_control_required = True
    handler.tls_data_required = True
    handler.dtp_handler = EarlyHandshakeDTPHandler
    return handler


class CaseFoldingFS(AbstractedFS):
    """Each segment of a path names the entry that exists under any case, the exact one first."""

    def ftp2fs(self, ftppath):
        real = super().ftp2fs(ftppath)
        relative = os.path.relpath(real, self.root)
        if relative == "." or relative.startswith(".."):
            return real
        path = self.root
        for part in relative.split(os.sep):
            found = part
            try:
                names = os.listdir(path)
            except OSError:
                names = []
            if part not in names:
                for name in names:
                    if name.casefold() == part.casefold():
                        found = name
                        break
            path = os.path.join(path, found)
        return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("user")
    parser.add_argument("password")
    parser.add_argument("--read-only", default="")
    parser.add_argument("--log", action="store_true")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--receive-rate", type=int, default=0)
    parser.add_argument("--no-rename-over", action="store_true")
    parser.add_argument("--fold-case", action="store_true")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    if args.read_only:
        path = os.path.join(args.root, args.read_only)
        os.makedirs(path, exist_ok=True)
        authorizer.override_perm(args.user, path, "elr", recursive=True)

    handler = tls_handler(*args.tls) if args.tls else FTPHandler
    if args.no_rename_over:
        base = handler

        class RenameOntoNothingOnly(base):
            def ftp_RNTO(self, path):
                if self._rnfr and os.path.lexists(path):
                    self._rnfr = None
                    self.respond("550 Rename refused: the target exists.")
                    return None
                return super().ftp_RNTO(path)

        handler = RenameOntoNothingOnly
    handler.authorizer = authorizer
    if args.fold_case:
        handler.abstracted_fs = CaseFoldingFS
    if args.receive_rate > 0 and not args.tls:
        from pyftpdlib.handlers import ThrottledDTPHandler

        class SlowReceiver(ThrottledDTPHandler):
            read_limit = args.receive_rate

        handler.dtp_handler = SlowReceiver
    handler.auth_failed_timeout = 0.1  # a wrong password is answered at once, not after 3 s
    logging.basicConfig(stream=sys.stderr, level=logging.INFO if args.log else logging.WARNING)
    server = FTPServer(("127.0.0.1", 0), handler)
    print("port", server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
