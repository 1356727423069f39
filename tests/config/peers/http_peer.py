#!/usr/bin/env python3
"""The scripted HTTP peer of the resource, HTTP client and SOAP tests: listens on 127.0.0.1 at a
free port, prints the port, and serves the paths the tests ask for. GET /_hits/<path> tells how
often <path> was asked for, GET /_last/<path> the last request for it as received (request line,
headers, empty line, body). With "--tls CERT KEY [TARGET]" it speaks https; TARGET is the http URL
that /to-http redirects to. The paths below /x/ take any method and answer over HTTP/1.1, so that a
client may keep its connection."""
import base64
import hashlib
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.dom import minidom
from xml.sax.saxutils import escape

hits = {}
last = {}
lock = threading.Lock()

USER = "alice"
PASSWORD = "p\u00e4ss:word"
REALM = "orsavel-test"
MODIFIED = "Wed, 21 Oct 2015 07:28:00 GMT"
ENVELOPE = "http://schemas.xmlsoap.org/soap/envelope/"
NAMESPACES = [("xmlns:soapenv", ENVELOPE), ("xmlns:xsd", "http://www.w3.org/2001/XMLSchema"),
              ("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"),
              ("xmlns:soapenc", "http://schemas.xmlsoap.org/soap/encoding/")]


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def envelope(inner, extra=""):
    return ('<soapenv:Envelope xmlns:soapenv="%s">%s<soapenv:Body>%s</soapenv:Body></soapenv:Envelope>'
            % (ENVELOPE, extra, inner)).encode("utf-8")


LAUGHS = ('<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">' +
          "".join('<!ENTITY lol%d "%s">' % (i, ("&lol%d;" % (i - 1) if i > 1 else "&lol;") * 10) for i in range(1, 10)) +
          ']>')
CANNED = {
    "ok": (200, "text/xml", [], envelope('<ns1:getThingResponse xmlns:ns1="urn:t"><value>42</value></ns1:getThingResponse>')),
    "fault": (500, "text/xml", [], envelope(
        '<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>Server busy</faultstring>'
        '<detail>\n  <code>17</code><wait>30</wait>\n</detail></soapenv:Fault>')),
    "html503": (503, "text/html", [("Retry-After", "7")], b"<html><body>Service Unavailable</body></html>"),
    "html404": (404, "text/html", [], b"<html><body>Not Found</body></html>"),
    "xml404": (404, "text/xml", [], b"<error>no such service</error>"),
    "header-first": (200, "text/xml", [], ('<soapenv:Envelope xmlns:soapenv="%s"><soapenv:Header/><soapenv:Body>'
                                           '<ns1:getThingResponse><value>1</value></ns1:getThingResponse>'
                                           '</soapenv:Body></soapenv:Envelope>' % ENVELOPE).encode()),
    "empty-body": (200, "text/xml", [], envelope("")),
    "fault-in-name": (200, "text/xml", [], envelope('<ns1:getFaultyThingsResponse><value>5</value></ns1:getFaultyThingsResponse>')),
    "cut": (200, "text/xml", [], envelope('<ns1:getThingResponse><value>42</value></ns1:getThingResponse>')[:90]),
    "doctype": (200, "text/xml", [], (LAUGHS + '<soapenv:Envelope xmlns:soapenv="%s"><soapenv:Body><ns1:getThingResponse>'
                                      '<value>&lol9;</value></ns1:getThingResponse></soapenv:Body></soapenv:Envelope>'
                                      % ENVELOPE).encode()),
    "deep": (200, "text/xml", [], envelope("<a>" * 300 + "x" + "</a>" * 300)),
}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def record(self, body):
        text = "%s %s %s\r\n" % (self.command, self.path, self.request_version)
        for name, value in self.headers.items():
            text += "%s: %s\r\n" % (name, value)
        raw = text.encode("latin-1", "replace") + b"\r\n" + body
        with lock:
            key = self.path.split("?")[0]
            hits[key] = hits.get(key, 0) + 1
            last[key] = raw
            return hits[key], raw

    def __getattr__(self, name):
        # Any method, custom ones included, reaches the /x/ paths.
        if name.startswith("do_"):
            return self.extended
        raise AttributeError(name)

    def extended(self):
        self.protocol_version = "HTTP/1.1"
        self.close_connection = self.request_version != "HTTP/1.1"
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        n, raw = self.record(body)
        path = self.path.split("?")[0]
        if path == "/x/echo":
            port = ("Peer-Port: %d\r\n" % self.client_address[1]).encode()
            return self.reply(200, port + raw, [("Content-Type", "text/plain; charset=utf-8")])
        if path == "/x/utf8":
            return self.reply(200, "gr\u00fc\u00dfe \u2013 \u6771\u4eac \U0001F389".encode("utf-8"))
        if path == "/x/basic":
            expected = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode("utf-8")).decode()
            if self.headers.get("Authorization") == expected:
                return self.reply(200, b"welcome basic")
            return self.reply(401, b"no", [("WWW-Authenticate", 'Basic realm="%s"' % REALM)])
        if path == "/x/digest":
            if self.digest_ok():
                return self.reply(200, b"welcome digest")
            nonce = os.urandom(8).hex()
            return self.reply(401, b"no", [("WWW-Authenticate", 'Digest realm="%s", qop="auth", nonce="%s", algorithm=MD5'
                                            % (REALM, nonce))])
        if path == "/x/cond":
            tag = self.headers.get("If-None-Match")
            since = self.headers.get("If-Modified-Since")
            validators = [("ETag", '"c1"'), ("Last-Modified", MODIFIED)]
            if tag == '"c1"' or since == MODIFIED:
                return self.reply(304, b"", validators, length=False)
            return self.reply(200, "cached b\u00f6dy".encode("utf-8"), validators)
        if path.startswith("/x/status/"):
            parts = path.split("/")[3:]
            headers = [("Retry-After", parts[1])] if len(parts) > 1 else []
            return self.reply(int(parts[0]), b"<html>status</html>", headers + [("Content-Type", "text/html")])
        if path == "/x/close-mid-body":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"y" * 100)
            self.wfile.flush()
            self.close_connection = True
            return
        if path == "/x/trickle":
            # 200 bytes announced, one every half second.
            self.send_response(200)
            self.send_header("Content-Length", "200")
            self.end_headers()
            try:
                for _ in range(200):
                    self.wfile.write(b"t")
                    self.wfile.flush()
                    time.sleep(0.5)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
            return
        if path == "/x/chunked-big":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"z" * 65536
            try:
                for _ in range(32):
                    self.wfile.write(b"%x\r\n" % len(chunk) + chunk + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
            return
        if path.startswith("/x/canned/"):
            status, kind, headers, answer = CANNED[path[len("/x/canned/"):]]
            return self.reply(status, answer, headers + [("Content-Type", kind)])
        if path == "/x/soap":
            return self.reply(200, self.soap_echo(body), [("Content-Type", "text/xml; charset=utf-8")])
        if path.startswith("/x/wsdl/"):
            if n <= int(path[len("/x/wsdl/"):]):
                return self.reply(503, b"later", [("Retry-After", "1")])
            wsdl = ('<definitions targetNamespace="urn:from-wsdl"><message name="getThingRequest"/>'
                    '<service><port><soap:address location="http://127.0.0.1:%d/x/soap"/></port></service></definitions>'
                    % self.server.server_address[1])
            return self.reply(200, wsdl.encode())
        return self.reply(404, b"<html>not here</html>")

    def digest_ok(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Digest "):
            return False
        fields = {}
        for part in header[len("Digest "):].split(","):
            if "=" in part:
                key, value = part.strip().split("=", 1)
                fields[key] = value.strip('"')
        ha1 = md5("%s:%s:%s" % (USER, REALM, PASSWORD))
        ha2 = md5("%s:%s" % (self.command, fields.get("uri", "")))
        want = md5("%s:%s:%s:%s:%s:%s" % (ha1, fields.get("nonce"), fields.get("nc"), fields.get("cnonce"),
                                          fields.get("qop"), ha2))
        return fields.get("username") == USER and fields.get("response") == want

    def soap_echo(self, body):
        """Checks the request envelope with python's own parser and answers its texts back."""
        texts = []
        try:
            doc = minidom.parseString(body)
            root = doc.documentElement
            problems = []
            if root.tagName != "soapenv:Envelope":
                problems.append("root " + root.tagName)
            if list(root.attributes.items()) != NAMESPACES:
                problems.append("namespaces %r" % list(root.attributes.items()))
            kids = [k for k in root.childNodes if k.nodeType == k.ELEMENT_NODE]
            if len(kids) != 1 or kids[0].tagName != "soapenv:Body":
                problems.append("body")
            ops = [k for k in kids[0].childNodes if k.nodeType == k.ELEMENT_NODE] if kids else []
            if len(ops) != 1 or not ops[0].tagName.startswith("ns1:"):
                problems.append("operation")
            else:
                op = ops[0]
                if op.getAttribute("xmlns:ns1") != "urn:orsavel-test":
                    problems.append("xmlns:ns1 " + op.getAttribute("xmlns:ns1"))
                for item in op.childNodes:
                    if item.nodeType == item.ELEMENT_NODE:
                        texts.append("".join(t.data for t in item.childNodes if t.nodeType in (t.TEXT_NODE, t.CDATA_SECTION_NODE)))
            verdict = "ok" if not problems else "; ".join(problems)
            name = ops[0].tagName[4:] if ops else "none"
        except Exception as error:  # anything python's parser refuses
            verdict, name = "unparsable: %s" % error, "none"
        inner = '<ns1:%sResponse xmlns:ns1="urn:orsavel-test"><verdict>%s</verdict>%s</ns1:%sResponse>' % (
            name, escape(verdict), "".join("<text>%s</text>" % escape(t) for t in texts), name)
        return envelope(inner)

    def reply(self, status, body=b"", headers=(), length=True):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path.startswith("/x/"):
            return self.extended()
        if path.startswith("/_last/"):
            with lock:
                raw = last.get(path[len("/_last"):], b"")
            return self.reply(200, raw)
        if path.startswith("/_hits/"):
            with lock:
                n = hits.get(path[len("/_hits"):], 0)
            return self.reply(200, str(n).encode())
        with lock:
            hits[path] = hits.get(path, 0) + 1
            n = hits[path]
        if path.startswith("/hello"):
            return self.reply(200, b"hello %d" % n, [("Content-Type", "text/plain")])
        if path == "/etag":
            # Answers a repeated request as unchanged, whatever it asked.
            if n == 1:
                return self.reply(200, b"version 1", [("ETag", '"v1"')])
            return self.reply(304, b"", [("ETag", '"v1"')], length=False)
        if path == "/redirect":
            return self.reply(302, b"", [("Location", "/hello-redirected")])
        if path.startswith("/loop/"):
            step = int(path[len("/loop/"):])
            return self.reply(302, b"", [("Location", "/loop/%d" % (step + 1))])
        if path == "/silent":
            # Accepts and reads the request, then never answers.
            time.sleep(120)
            return
        if path == "/trickle":
            # A body of 100 bytes announced, then one byte every 3 s.
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            try:
                for _ in range(100):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(3)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if path == "/to-http":
            return self.reply(302, b"", [("Location", redirect_target + "/hello-downgraded")])
        if path == "/slow":
            time.sleep(12)
            return self.reply(200, b"late")
        if path.startswith("/big"):
            size = 2 * 1024 * 1024
            announced = path == "/big"
            self.send_response(200)
            if announced:
                self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"x" * 65536
            try:
                for _ in range(size // len(chunk)):
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if path == "/empty":
            return self.reply(200, b"")
        if path == "/binary":
            return self.reply(200, bytes(range(256)) * 4)
        return self.reply(404, b"<html>not here</html>")

    def do_POST(self):
        if self.path.startswith("/x/"):
            return self.extended()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        with lock:
            hits[self.path] = hits.get(self.path, 0) + 1
        return self.reply(200, b"posted:" + body)


class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


redirect_target = ""


def main():
    global redirect_target
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) >= 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
        redirect_target = sys.argv[4] if len(sys.argv) >= 5 else ""
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
