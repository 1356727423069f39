#!/usr/bin/env python3
"""A loopback stream listener that accepts connections and never reads what they carry: a peer
that stops reading. Its receive buffer is kept small, so that a sender soon finds the connection
full.

    stalled_listener.py [--tls CERT KEY]

Prints its port first, then "accepted N" for each connection (TLS: once its handshake is done) and
"closed N" when the far side closes connection N, seen without reading any of its bytes.
"""

import select
import socket
import ssl
import sys
import threading

TLS = sys.argv[2:4] if len(sys.argv) >= 4 and sys.argv[1] == '--tls' else None
out = threading.Lock()


def say(text):
    with out:
        print(text, flush=True)


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Inherited by every accepted connection.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind(('127.0.0.1', 0))
    listener.listen(16)
    context = None
    if TLS:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(TLS[0], TLS[1])
    say(listener.getsockname()[1])
    poller = select.poll()
    kept = {}
    number = 0
    poller.register(listener, select.POLLIN)
    while True:
        for fd, events in poller.poll():
            if fd == listener.fileno():
                connection, _ = listener.accept()
                if context is not None:
                    try:
                        connection.settimeout(10)
                        connection = context.wrap_socket(connection, server_side=True)
                    except (ssl.SSLError, OSError) as error:
                        say('handshake failed %s' % error)
                        connection.close()
                        continue
                number += 1
                kept[connection.fileno()] = (number, connection)
                poller.register(connection, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
                say('accepted %d' % number)
            elif fd in kept:
                if events & (select.POLLRDHUP | select.POLLHUP | select.POLLERR):
                    poller.unregister(fd)
                    say('closed %d' % kept[fd][0])
                    # Held, not closed: the far side's close is all this listener tells.
                    kept[fd] = (kept[fd][0], kept[fd][1], True)


if __name__ == '__main__':
    main()
