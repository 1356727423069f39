#!/usr/bin/env python3
"""A loopback profile server: answers every SOAP request posted to it with the sample answer of
its operation (DATA/<operation>.xml), the operation read from the request's envelope by python3's
XML parser. Listens on 127.0.0.1 at a free port, which it prints first.

    rdx_peer.py DATA
"""

import http.server
import os
import re
import sys
import xml.etree.ElementTree as ET

DATA = sys.argv[1]
ENVELOPE = '{http://schemas.xmlsoap.org/soap/envelope/}'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def answer(self, status, body, kind='text/xml; charset="UTF-8"'):
        self.send_response(status)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        try:
            root = ET.fromstring(body)
            operation = root.find(ENVELOPE + 'Body')[0].tag
        except (ET.ParseError, TypeError, IndexError):
            self.answer(400, b'not an envelope', 'text/plain')
            return
        name = operation.rsplit('}', 1)[-1]
        # Only a plain operation name picks a file.
        path = os.path.join(DATA, name + '.xml')
        if not re.fullmatch(r'[A-Za-z]+', name) or not os.path.isfile(path):
            self.answer(404, b'no such operation', 'text/plain')
            return
        with open(path, 'rb') as f:
            self.answer(200, f.read())

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
