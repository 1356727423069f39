#!/usr/bin/env python3
"""A loopback DNS server over UDP that answers A queries for the names it is given, each after its
own delay, on its own thread, so that a slow name holds up no other query.

    slow_dns.py NAME=ADDRESS[@SECONDS] ...

Prints its port first, then one line per query received ("query NAME") as it arrives. A name it
does not know is answered NXDOMAIN at once.
"""

import socket
import struct
import sys
import threading
import time

RECORDS = {}
for arg in sys.argv[1:]:
    name, _, rest = arg.partition('=')
    address, _, delay = rest.partition('@')
    RECORDS[name.lower().rstrip('.')] = (address, float(delay or 0))

out_lock = threading.Lock()


def question(packet):
    labels, at = [], 12
    while packet[at]:
        length = packet[at]
        labels.append(packet[at + 1:at + 1 + length].decode('ascii', 'replace'))
        at += length + 1
    qtype, = struct.unpack('!H', packet[at + 1:at + 3])
    return '.'.join(labels).lower(), qtype, at + 5


def answer(sock, packet, source):
    try:
        name, qtype, end = question(packet)
    except (IndexError, struct.error):
        return
    with out_lock:
        print('query', name, flush=True)
    known = RECORDS.get(name)
    if known and known[1] > 0:
        time.sleep(known[1])
    ident = packet[:2]
    flags = 0x8180 if known else 0x8183
    answers = 1 if known and qtype == 1 else 0
    reply = ident + struct.pack('!HHHHH', flags, 1, answers, 0, 0) + packet[12:end]
    if answers:
        reply += struct.pack('!HHHIH', 0xC00C, 1, 1, 60, 4) + socket.inet_aton(known[0])
    sock.sendto(reply, source)


def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(('127.0.0.1', 0))
    print(sock.getsockname()[1], flush=True)
    while True:
        packet, source = sock.recvfrom(4096)
        threading.Thread(target=answer, args=(sock, packet, source), daemon=True).start()


if __name__ == '__main__':
    main()
