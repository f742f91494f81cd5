#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A loopback FTP proxy that adds a fixed delay to every byte, each way, for the benchmarks.

    latency_proxy.py LISTEN_PORT SERVER_PORT DELAY_MS

Listens on 127.0.0.1:LISTEN_PORT and passes every control connection on to the FTP server at
127.0.0.1:SERVER_PORT. Whatever one side sends reaches the other DELAY_MS later, in order, so
a round trip through the proxy costs 2 * DELAY_MS. Passive replies (227 and 229) are rewritten
to name a port of the proxy, which passes that data connection on with the same delay. A
connection is made at once on loopback, so the proxy holds the first bytes of a new data
connection back for one round trip more, as the handshake of a real one would. Clear text
only: an encrypted control connection cannot be read, and its passive replies not rewritten.
Prints "port N" once it listens.
"""
import asyncio
import re
import sys
import time

PASV = re.compile(rb"^227 [^(]*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)")
EPSV = re.compile(rb"^229 [^(]*\(\|\|\|(\d+)\|\)")


class DelayedPipe:
    """Copies reader to writer, each chunk delivered delay seconds after it was read."""

    def __init__(self, reader, writer, delay, hold_until=0.0, rewrite=None):
        self.reader, self.writer, self.delay = reader, writer, delay
        self.hold_until, self.rewrite = hold_until, rewrite
        self.queue = asyncio.Queue()

    async def read(self):
        pending = b""
        while True:
            chunk = await self.reader.read(65536)
            if not chunk:
                break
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


async def splice(client_reader, client_writer, server_port, delay, hold=0.0, rewrite=None):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", server_port)
    except OSError:
        client_writer.close()
        return
    hold_until = time.monotonic() + hold
    up = DelayedPipe(client_reader, server_writer, delay, hold_until)
    down = DelayedPipe(server_reader, client_writer, delay, hold_until, rewrite)
    await asyncio.gather(up.run(), down.run())
    for w in (client_writer, server_writer):
        w.close()


async def data_listener(server_port, delay):
    """A one-connection listener on a free port of the proxy for one passive data connection."""
    done = asyncio.Event()

    async def on_connect(reader, writer):
        server.close()
        await splice(reader, writer, server_port, delay, hold=2 * delay)
        done.set()

    server = await asyncio.start_server(on_connect, "127.0.0.1", 0)
    return server.sockets[0].getsockname()[1]


async def main():
    listen_port, server_port, delay = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]) / 1000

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

        await splice(reader, writer, server_port, delay, rewrite=rewrite)

    server = await asyncio.start_server(on_control, "127.0.0.1", listen_port)
    print("port %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
