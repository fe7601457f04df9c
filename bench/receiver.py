#!/usr/bin/env python3
"""A fast webhook receiver for the flush benchmark: HTTP/1.1 with keep-alive on
127.0.0.1, answering every request with 204 and counting them.

  receiver.py PORT_FILE COUNT_FILE [DELAY_MS]

Writes the chosen port to PORT_FILE once it listens, and the number of
requests received so far to COUNT_FILE when it gets SIGTERM. With DELAY_MS,
each answer leaves that many milliseconds after its request arrived (a slow
receiver; the requests of one connection are still answered in order).
"""

import asyncio
import os
import signal
import sys

RESPONSE = b"HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n"


class Counter:
    requests = 0
    delay = 0.0


class Receiver(asyncio.Protocol):
    def connection_made(self, transport):
        self.transport = transport
        self.buf = b""

    def data_received(self, data):
        self.buf += data
        while True:
            end = self.buf.find(b"\r\n\r\n")
            if end < 0:
                return
            length = 0
            for line in self.buf[:end].split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            total = end + 4 + length
            if len(self.buf) < total:
                return
            self.buf = self.buf[total:]
            Counter.requests += 1
            if Counter.delay > 0:
                asyncio.get_running_loop().call_later(Counter.delay, self.answer)
            else:
                self.transport.write(RESPONSE)

    def answer(self):
        if not self.transport.is_closing():
            self.transport.write(RESPONSE)


async def main(port_file, count_file):
    loop = asyncio.get_running_loop()
    server = await loop.create_server(Receiver, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    with open(port_file + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(port_file + ".tmp", port_file)
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
    await stop
    with open(count_file, "w") as f:
        f.write(str(Counter.requests))


if __name__ == "__main__":
    if len(sys.argv) > 3:
        Counter.delay = int(sys.argv[3]) / 1000
    asyncio.run(main(sys.argv[1], sys.argv[2]))
