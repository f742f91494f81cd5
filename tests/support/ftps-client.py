#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A small FTP client for the tests of the test servers, on Python's ftplib.

Usage: ftps-client.py HOST PORT USER PASSWORD [--tls CAFILE] [--no-reuse] [--active]
                      [--raw CMD]... [--after-login CMD]... [--stor LOCAL REMOTE]
                      [--linger SECONDS]

--raw commands go out right after the greeting, --after-login ones after the login (and PROT P);
each prints "CMD -> reply". --stor uploads in binary mode and prints the final reply. --linger
keeps the session open that long before QUIT. Exit
status 0 when every step got its reply, 1 with the error on standard output otherwise.

With --tls the data connections resume the control connection's TLS session, as RFC 4217
servers may demand; ftplib by itself starts a fresh session on each (--no-reuse keeps that).
curl could do this too, except that Debian 12's curl never starts TLS on an active-mode data
connection, so the tests use this client for active mode.
"""
import argparse
import ftplib
import ssl
import sys
import time


class SessionResumingFTP_TLS(ftplib.FTP_TLS):
    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.sock.session)
        return conn, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("user")
    parser.add_argument("password")
    parser.add_argument("--tls", metavar="CAFILE")
    parser.add_argument("--no-reuse", action="store_true")
    parser.add_argument("--active", action="store_true")
    parser.add_argument("--raw", action="append", default=[])
    parser.add_argument("--after-login", action="append", default=[])
    parser.add_argument("--stor", nargs=2, metavar=("LOCAL", "REMOTE"))
    parser.add_argument("--linger", type=float, default=0)
    args = parser.parse_args()

    if args.tls:
        context = ssl.create_default_context(cafile=args.tls)
        cls = ftplib.FTP_TLS if args.no_reuse else SessionResumingFTP_TLS
        ftp = cls(context=context, timeout=30)
    else:
        ftp = ftplib.FTP(timeout=30)
    try:
        ftp.connect(args.host, args.port)
        for cmd in args.raw:
            print(cmd, "->", ftp.sendcmd(cmd).replace("\n", " | "), flush=True)
        if args.stor or args.after_login or args.linger:
            ftp.login(args.user, args.password)
            if args.tls:
                ftp.prot_p()
            ftp.set_pasv(not args.active)
            for cmd in args.after_login:
                print(cmd, "->", ftp.sendcmd(cmd), flush=True)
            if args.stor:
                with open(args.stor[0], "rb") as source:
                    print(ftp.storbinary("STOR " + args.stor[1], source), flush=True)
        time.sleep(args.linger)
        ftp.quit()
    except (ftplib.Error, OSError, EOFError) as error:
        print("error:", error, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
