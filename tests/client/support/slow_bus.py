"""A session bus whose answers to ListNames come late: a proxy on a socket of its own in front of a
dbus-daemon, which passes every byte both ways at once but holds the daemon's answer to a ListNames
call for `delay` seconds. The other messages overtake the held answer, as a daemon busy with a long
list would let them. File descriptors are not offered through it (its AGREE_UNIX_FD becomes ERROR).
    bus = SlowBus(daemon_address, work_folder, delay=3.0)   # bus.address: the proxy's
    bus.held: how many answers it held so far; bus.stop()"""
import os, re, socket, struct, threading, time


def _align(n, a):
    return (n + a - 1) // a * a


def _fields(msg):
    """The header fields of one whole message (its bytes), by code: 3 the member, 5 the reply serial."""
    little = msg[0:1] == b"l"
    u32 = (lambda b, o: struct.unpack_from("<I" if little else ">I", b, o)[0])
    end = 16 + u32(msg, 12)
    pos, out = 16, {}
    while pos < end:
        pos = _align(pos, 8)
        code = msg[pos]
        siglen = msg[pos + 1]
        sig = msg[pos + 2:pos + 2 + siglen].decode()
        pos += 3 + siglen
        if sig in ("s", "o"):
            pos = _align(pos, 4)
            n = u32(msg, pos)
            out[code] = msg[pos + 4:pos + 4 + n].decode(errors="replace")
            pos += 5 + n
        elif sig == "g":
            n = msg[pos]
            out[code] = msg[pos + 1:pos + 1 + n].decode()
            pos += 2 + n
        elif sig == "u":
            pos = _align(pos, 4)
            out[code] = u32(msg, pos)
            pos += 4
        else:
            break
    return out


def _whole(buf):
    """The length of the first whole message in buf, or None while it is not all there."""
    if len(buf) < 16:
        return None
    little = buf[0:1] == b"l"
    body, fields = struct.unpack_from("<I" if little else ">I", buf, 4)[0], struct.unpack_from(
        "<I" if little else ">I", buf, 12)[0]
    n = _align(16 + fields, 8) + body
    return n if len(buf) >= n else None


class SlowBus:
    def __init__(self, daemon_address, folder, delay=3.0, member="ListNames"):
        self.target = re.search(r"unix:path=([^,;]+)", daemon_address).group(1)
        self.path = os.path.join(folder, "slow-bus")
        self.address = "unix:path=" + self.path
        self.delay, self.member = delay, member
        self.held = 0
        self._lock = threading.Lock()
        self._stopped = False
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._server.bind(self.path)
        self._server.listen(64)
        threading.Thread(target=self._accept, daemon=True).start()

    def stop(self):
        self._stopped = True
        try:
            self._server.close()
        except OSError:
            pass

    def _accept(self):
        while not self._stopped:
            try:
                client, _ = self._server.accept()
            except OSError:
                return
            daemon = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                daemon.connect(self.target)
            except OSError:
                client.close()
                continue
            state = {"asked": set(), "send": threading.Lock()}
            threading.Thread(target=self._upward, args=(client, daemon, state), daemon=True).start()
            threading.Thread(target=self._downward, args=(daemon, client, state), daemon=True).start()

    def _upward(self, client, daemon, state):
        """The client's bytes to the daemon: its lines of authentication, then messages, whose
        ListNames calls are noted by serial."""
        buf, binary = b"", False
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                daemon.sendall(data)
                if binary:
                    buf += data
                else:
                    buf += data
                    while not binary:
                        if buf[:1] == b"\0":
                            buf = buf[1:]
                            continue
                        line_end = buf.find(b"\r\n")
                        if line_end < 0:
                            break
                        line, buf = buf[:line_end], buf[line_end + 2:]
                        binary = line == b"BEGIN"
                while binary:
                    n = _whole(buf)
                    if n is None:
                        break
                    msg, buf = buf[:n], buf[n:]
                    if msg[1] == 1:
                        f = _fields(msg)
                        if f.get(3) == self.member and f.get(6) == "org.freedesktop.DBus":
                            serial = struct.unpack_from("<I" if msg[0:1] == b"l" else ">I", msg, 8)[0]
                            with self._lock:
                                state["asked"].add(serial)
        except OSError:
            pass
        for s in (client, daemon):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _downward(self, daemon, client, state):
        buf, binary = b"", False

        def send(data):
            with state["send"]:
                try:
                    client.sendall(data)
                except OSError:
                    pass
        try:
            while True:
                data = daemon.recv(65536)
                if not data:
                    break
                buf += data
                while not binary and buf:
                    if buf[:1] in (b"l", b"B"):
                        binary = True
                        break
                    line_end = buf.find(b"\r\n")
                    if line_end < 0:
                        break
                    line, buf = buf[:line_end + 2], buf[line_end + 2:]
                    send(b"ERROR\r\n" if line.startswith(b"AGREE_UNIX_FD") else line)
                while binary:
                    n = _whole(buf)
                    if n is None:
                        break
                    msg, buf = buf[:n], buf[n:]
                    late = False
                    if msg[1] in (2, 3):
                        reply = _fields(msg).get(5)
                        with self._lock:
                            if reply in state["asked"]:
                                state["asked"].discard(reply)
                                late = True
                                self.held += 1
                    if late:
                        threading.Timer(self.delay, send, args=(msg,)).start()
                    else:
                        send(msg)
        except OSError:
            pass
        try:
            client.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
