#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A loopback FTP proxy that adds a fixed delay to every byte, each way, for the benchmarks.

    latency_proxy.py LISTEN_PORT SERVER_PORT DELAY_MS [--server-host HOST]
                     [--mirror MIN-MAX] [--trace FILE]

Listens on 127.0.0.1:LISTEN_PORT and passes every control connection on to the FTP server at
127.0.0.1:SERVER_PORT. Whatever one side sends reaches the other DELAY_MS later, in order, so
a round trip through the proxy costs 2 * DELAY_MS. Passive replies (227 and 229) are rewritten
to name a port of the proxy, which passes that data connection on with the same delay. A
connection is made at once on loopback, so the proxy holds the first bytes of a new data
connection back for one round trip more, as the handshake of a real one would. Clear text
only: an encrypted control connection cannot be read, and its passive replies not rewritten.

For TLS, --mirror MIN-MAX has the proxy listen on every port of the server's passive range
as well and pass each connection to the same port of --server-host (a second loopback
address, such as 127.0.0.2, where the server listens): a client that connects to the port an
EPSV reply names reaches the server through the proxy without any reply being rewritten.

--trace FILE appends one line per connection once it ends: "control" or "data", the
monotonic times of its first and last byte, its turns (how often the client sent after the
server last had) and the bytes each way. Prints "port N" once it listens.
"""
import asyncio
import re
import sys
import time

PASV = re.compile(rb"^227 [^(]*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)")
EPSV = re.compile(rb"^229 [^(]*\(\|\|\|(\d+)\|\)")


TRACE = None
SERVER_HOST = "127.0.0.1"


class Trace:
    """What one connection did, as seen where the proxy reads it."""

    def __init__(self, kind):
        self.kind, self.first, self.last = kind, None, None
        self.turns, self.side, self.bytes = 0, None, {"up": 0, "down": 0}

    def saw(self, side, size):
        now = time.monotonic()
        self.first = now if self.first is None else self.first
        self.last = now
        if side == "up" and self.side != "up":
            self.turns += 1
        self.side = side
        self.bytes[side] += size

    def write(self):
        if TRACE is None or self.first is None:
            return
        with open(TRACE, "a") as f:
            f.write("%s %.6f %.6f %d %d %d\n" % (self.kind, self.first, self.last, self.turns,
                                                  self.bytes["up"], self.bytes["down"]))


class DelayedPipe:
    """Copies reader to writer, each chunk delivered delay seconds after it was read."""

    def __init__(self, reader, writer, delay, hold_until=0.0, rewrite=None, trace=None, side=""):
        self.reader, self.writer, self.delay = reader, writer, delay
        self.hold_until, self.rewrite = hold_until, rewrite
        self.trace, self.side = trace, side
        self.queue = asyncio.Queue()

    async def read(self):
        pending = b""
        while True:
            chunk = await self.reader.read(65536)
            if not chunk:
                break
            if self.trace is not None:
                self.trace.saw(self.side, len(chunk))
            due = max(time.monotonic(), self.hold_until) + self.delay
            if self.rewrite is None:
                await self.queue.put((due, chunk))
                continue
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                line = await self.rewrite(line + b"\n")
                await self.queue.put((due, line))
        if pending:
            await self.queue.put((time.monotonic() + self.delay, pending))
        await self.queue.put((time.monotonic() + self.delay, None))

    async def write(self):
        while True:
            due, chunk = await self.queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if chunk is None:
                break
            self.writer.write(chunk)
            await self.writer.drain()
        try:
            self.writer.write_eof()
        except (OSError, RuntimeError):
            pass

    async def run(self):
        try:
            await asyncio.gather(self.read(), self.write())
        except (ConnectionError, OSError):
            pass


async def splice(client_reader, client_writer, server_port, delay, hold=0.0, rewrite=None,
                 kind="data"):
    try:
        server_reader, server_writer = await asyncio.open_connection(SERVER_HOST, server_port)
    except OSError:
        client_writer.close()
        return
    hold_until = time.monotonic() + hold
    trace = Trace(kind)
    up = DelayedPipe(client_reader, server_writer, delay, hold_until, trace=trace, side="up")
    down = DelayedPipe(server_reader, client_writer, delay, hold_until, rewrite, trace, "down")
    await asyncio.gather(up.run(), down.run())
    for w in (client_writer, server_writer):
        w.close()
    trace.write()


async def data_listener(server_port, delay):
    """A one-connection listener on a free port of the proxy for one passive data connection."""
    done = asyncio.Event()

    async def on_connect(reader, writer):
        server.close()
        await splice(reader, writer, server_port, delay, hold=2 * delay)
        done.set()

    server = await asyncio.start_server(on_connect, "127.0.0.1", 0)
    return server.sockets[0].getsockname()[1]


async def mirror(port, delay):
    """A lasting listener on one port of the passive range, for data connections under TLS."""

    async def on_connect(reader, writer):
        await splice(reader, writer, port, delay, hold=2 * delay)

    return await asyncio.start_server(on_connect, "127.0.0.1", port)


async def main():
    global TRACE, SERVER_HOST
    args = sys.argv[1:]
    options = {}
    while len(args) > 3 and args[-2].startswith("--"):
        options[args[-2]] = args[-1]
        args = args[:-2]
    listen_port, server_port, delay = int(args[0]), int(args[1]), float(args[2]) / 1000
    TRACE = options.get("--trace")
    SERVER_HOST = options.get("--server-host", "127.0.0.1")
    mirrors = []
    if "--mirror" in options:
        low, high = (int(n) for n in options["--mirror"].split("-"))
        mirrors = [await mirror(port, delay) for port in range(low, high + 1)]

    async def on_control(reader, writer):
        async def rewrite(line):
            m = PASV.match(line)
            if m:
                port = await data_listener(int(m.group(5)) * 256 + int(m.group(6)), delay)
                return b"227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n" % (port // 256, port % 256)
            m = EPSV.match(line)
            if m:
                port = await data_listener(int(m.group(1)), delay)
                return b"229 Entering Extended Passive Mode (|||%d|)\r\n" % port
            return line

        await splice(reader, writer, server_port, delay,
                     rewrite=None if mirrors else rewrite, kind="control")

    server = await asyncio.start_server(on_control, "127.0.0.1", listen_port)
    print("port %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
