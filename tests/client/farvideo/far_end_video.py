#!/usr/bin/env python3
"""The far end's video in the real window: scripts/run in a network namespace of its own (a dummy link
with IPv4 besides loopback), Xvfb at 1366x768 with openbox, a private session bus and the accessibility
bus. Three far ends, one call each, answered or placed as a user does:
- baresip calls the demo extension and the call is answered with video: it offers H.264 in
  packetization mode 0 first, and, bound to every address, names the dummy link's address in its
  description while its packets come from the loopback address;
- the search field's Video call to baresip (registered as 2001): our offer takes mode 1;
- sipp calls with H.264 in mode 1 granting picture loss indications, and GStreamer (rtpbin, x264enc,
  rtph264pay with STAP-A and FU-A) sends the pictures through a relay that drops the whole first
  frame, so that the stream starts without a key frame and without parameter sets: a PLI leaves
  before any key frame came, and GStreamer's key frame answers it.
For each, the far end's area of the video window (found by its accessible name) shows a picture, and
two screenshots of it at least 2 s apart differ (the senders overlay their clock); they are kept as
far-end-video-*.png in the build folder. During the first call, the video window as it draws itself
(its own picture, far-end-video-window-*.png), in its first size and in full screen (F11): the strip
of call buttons that the pointer brings up shows every button whole, light on the strip's face, with
its picture, tool tip and name (read from the program's widget audit), and the self view shows the
camera's bars in the window's lower right corner, 10 points from its edges. Ctrl+Q ends the program.

    far_end_video.py SOURCE_DIR BUILD_DIR
Exit 77: skipped (not root, no network namespace allowed, no baresip avcodec module)."""
import hashlib, os, re, secrets, select, socket, struct, subprocess, sys, threading, time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
import desktop_session
import program_ui

SKIP = desktop_session.SKIP
D = desktop_session.Driver("far_end_video", tail=3000)
fail, wait_for = D.fail, D.wait_for
HERE = os.path.dirname(os.path.abspath(__file__))


def free_port(even=False):
    """A UDP port free on 127.0.0.1 (and the one above it, when even)."""
    while True:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        if not even:
            s.close()
            return port
        if port % 2 == 0:
            t = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                t.bind(("127.0.0.1", port + 1))
                t.close()
                s.close()
                return port
            except OSError:
                pass
        s.close()


def carries_idr(packet):
    """Whether an RTP packet of H.264 carries (the start of) an IDR slice: single unit, STAP-A, FU-A."""
    if len(packet) < 13:
        return False
    at = 12 + 4 * (packet[0] & 0x0F)
    if packet[0] & 0x10 and len(packet) >= at + 4:
        at += 4 + 4 * struct.unpack("!H", packet[at + 2:at + 4])[0]
    body = packet[at:]
    if not body:
        return False
    kind = body[0] & 0x1F
    if kind == 5:
        return True
    if kind == 24:
        i = 1
        while i + 3 <= len(body):
            size = struct.unpack("!H", body[i:i + 2])[0]
            if size and body[i + 2] & 0x1F == 5:
                return True
            i += 2 + size
    return kind == 28 and len(body) > 1 and body[1] & 0x80 and body[1] & 0x1F == 5


class Relay:
    """Between GStreamer and us: its RTP (less the whole first frame) and RTCP go on to our port pair
    from the pair our caller's description names; our RTCP goes back to GStreamer's session. It notes
    when our first picture loss indication passed and when the first key frame went on."""

    def __init__(self):
        self.near = free_port(True)  # the pair of the description, towards us
        self.socks = {}
        for name, port in (("rtp", self.near), ("rtcp", self.near + 1), ("gst_rtp", 0), ("gst_rtcp", 0)):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", port))
            self.socks[name] = s
        self.gst_rtp = self.socks["gst_rtp"].getsockname()[1]
        self.gst_rtcp = self.socks["gst_rtcp"].getsockname()[1]
        self.gst_rtcp_in = free_port()
        self.ours = None
        self.first_ts = None
        self.dropped = 0
        self.plis = 0
        self.first_pli = None
        self.first_idr = None
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        socks = list(self.socks.values())
        while not self.stop:
            ready, _, _ = select.select(socks, [], [], 0.2)
            for s in ready:
                data, _ = s.recvfrom(65536)
                if self.ours is None:
                    continue
                if s is self.socks["gst_rtp"]:
                    ts = struct.unpack("!I", data[4:8])[0] if len(data) >= 12 else None
                    if self.first_ts is None:
                        self.first_ts = ts
                    if ts == self.first_ts:
                        self.dropped += 1
                        continue
                    if self.first_idr is None and carries_idr(data):
                        self.first_idr = time.monotonic()
                    self.socks["rtp"].sendto(data, ("127.0.0.1", self.ours))
                elif s is self.socks["gst_rtcp"]:
                    self.socks["rtcp"].sendto(data, ("127.0.0.1", self.ours + 1))
                elif s is self.socks["rtcp"]:
                    i = 0
                    while i + 4 <= len(data):
                        if data[i + 1] == 206 and data[i] & 0x1F == 1:
                            self.plis += 1
                            if self.first_pli is None:
                                self.first_pli = time.monotonic()
                        i += 4 * (struct.unpack("!H", data[i + 2:i + 4])[0] + 1)
                    self.socks["gst_rtcp"].sendto(data, ("127.0.0.1", self.gst_rtcp_in))

    def close(self):
        self.stop = True
        self.thread.join(5)
        for s in self.socks.values():
            s.close()


def inside(top, build):
    if not D.routed_namespace("e2e0", "10.91.0.1/24"):
        return SKIP
    work, audits = D.workdir("orsavel-farvideo-", audits=True)
    procs = []
    relay = None
    try:
        env = desktop_session.start_session(work, procs, fail, size="1366x768", ORSAVEL_BUILD_DIR=build,
                                            ORSAVEL_WIDGET_AUDIT=audits)
        D.start_openbox(env, procs)
        run, log_text = D.start_program(top, env, work)
        import pyatspi

        ui = program_ui.ProgramUi(D, env, audits)

        def control(name, role=None, showing=False):
            return ui.control(name, role, shown=showing)

        wait_for(lambda: control("Accept", "push button"), 600, "the licence agreement").queryAction().doAction(0)
        wait_for(lambda: control("Password"), 60, "the account set-up's password field")
        control("Save", "push button").queryAction().doAction(0)
        endpoint_log = build + "/demo/data/orsavel/logs/EndpointLog.txt"
        wait_for(lambda: control("Orsavel") and os.path.exists(endpoint_log) and
                 "Did Enter : LoggedInState" in open(endpoint_log, errors="replace").read(), 60,
                 "the main window signed in")
        kam_port = int(re.search(r"Kamailio \(pid \d+\) on 127\.0\.0\.1:(\d+)", log_text()).group(1))
        sip_log = build + "/demo/data/orsavel/logs/SIPMessages.txt"

        # The far ends' moving picture: bars under a running clock (the clock is what moves).
        clip = work + "/clip.mp4"
        subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "pattern=smpte", "num-buffers=600", "!",
                        "video/x-raw,format=I420,width=320,height=240,framerate=15/1", "!", "timeoverlay",
                        "font-desc=Sans 40", "!", "x264enc", "bitrate=300", "key-int-max=30", "!",
                        "video/x-h264,profile=baseline", "!", "mp4mux", "!", "filesink", "location=" + clip],
                       check=True, timeout=120, stdout=subprocess.DEVNULL)

        # baresip registered as 2001 at the demo's Kamailio (a subscriber of the test's own), bound
        # to every address: its description names the dummy link, its packets leave from loopback.
        password = secrets.token_urlsafe(9)
        ha1 = hashlib.md5(("2001:orsavel.demo:" + password).encode()).hexdigest()
        subprocess.run(["sqlite3", build + "/demo/kamailio/users.sqlite",
                        "INSERT INTO subscriber (username, domain, password, ha1, ha1b) "
                        "VALUES ('2001', 'orsavel.demo', '', '%s', '');" % ha1], check=True)
        bob = work + "/bob"
        os.makedirs(bob)
        console = free_port()
        open(bob + "/config", "w").write(
            "poll_method epoll\nsip_listen 127.0.0.1:%d\nmodule_path /usr/lib/baresip/modules\n"
            "module g711.so\nmodule aubridge.so\nmodule cons.so\ncons_listen 127.0.0.1:%d\n"
            "module_app account.so\nmodule_app menu.so\naudio_player aubridge,nil\naudio_source aubridge,nil\n"
            "module avcodec.so\nmodule avformat.so\nmodule fakevideo.so\nvideo_source avformat,%s\n"
            "video_display fakevideo,nil\nvideo_size 320x240\nvideo_fps 15\n" % (free_port(), console, clip))
        open(bob + "/accounts", "w").write(
            "<sip:2001@orsavel.demo>;outbound=\"sip:127.0.0.1:%d\";auth_pass=%s;regint=60;answermode=auto\n"
            % (kam_port, password))
        bob_log = bob + "/baresip.log"
        baresip = subprocess.Popen(["/usr/bin/baresip", "-f", bob], stdout=open(bob_log, "w"), stderr=subprocess.STDOUT)
        procs.append(baresip)
        D.started(baresip, lambda: "2001@orsavel.demo: {0/UDP/v4} 200 OK" in open(bob_log, errors="replace").read(),
                  "baresip registered as 2001")

        def far_end_area():
            """The far end's view on the screen (x, y, width, height), once it is shown."""
            view = control("Far end's video")
            if view is None or not view.getState().contains(pyatspi.STATE_SHOWING):
                return None
            e = view.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return (e.x, e.y, e.width, e.height) if e.width > 40 and e.height > 40 else None

        def shot(area):
            """The upper left quarter of the far end's area, clear of the self view, as RGB rows."""
            ppm = subprocess.run(["xwdtopnm"], input=subprocess.run(["xwd", "-root", "-silent"], env=env,
                                                                     capture_output=True, check=True).stdout,
                                 capture_output=True, check=True).stdout
            w, h, pixels = desktop_session.read_ppm(ppm, fail)
            if int(ppm.split(None, 4)[3]) > 255:
                pixels = pixels[::2]  # xwdtopnm writes 16-bit samples, high byte first
            x0, y0 = max(area[0], 0), max(area[1], 0)
            x1, y1 = min(area[0] + area[2] // 2, w), min(area[1] + area[3] // 2, h)
            rows = [pixels[(y * w + x0) * 3:(y * w + x1) * 3] for y in range(y0, y1)]
            return ppm, rows

        def bright(rows):
            total = sum(sum(r) for r in rows)
            count = sum(len(r) for r in rows)
            return count and total / count > 40

        def differs(a, b):
            changed = sum(1 for ra, rb in zip(a, b) for i in range(0, len(ra), 3)
                          if max(abs(ra[i + k] - rb[i + k]) for k in range(3)) > 40)
            return changed > 50

        def pictures_move(name):
            area = wait_for(far_end_area, 30, "the far end's view shown (%s)" % name)
            first = wait_for(lambda: (lambda s: s if bright(s[1]) else None)(shot(area)), 30,
                             "a picture in the far end's view (%s)" % name)
            since = time.monotonic()
            second = wait_for(lambda: time.monotonic() - since >= 2 and (lambda s: s if differs(first[1], s[1]) else None)(shot(area)),
                              30, "the far end's picture moving (%s)" % name)
            for suffix, s in (("1", first), ("2", second)):
                png = subprocess.run(["pnmtopng"], input=s[0], capture_output=True, check=True).stdout
                open("%s/far-end-video-%s-%s.png" % (build, name, suffix), "wb").write(png)

        audit = ui.audit

        strip_buttons = ("Features", "Pause video", "Mute", "Hold", "Dial pad", "Self view", "Drop video", "End call")
        nudges = []

        def video_window(name, size):
            """The video window, once its content has the size wanted (width, height; None for any),
            with its strip brought up by the pointer over the far end's picture: the audit's view of it
            once the strip's eight buttons show, and its own picture once they are drawn light (the
            fade in done); the pointer moves a little each time, so that the strip stays meanwhile."""
            def nudge():
                nudges.append(1)
                x, y, w, h = wait_for(far_end_area, 10, "the far end's view shown (%s)" % name)
                subprocess.run(["xdotool", "mousemove", str(x + w // 3 + len(nudges) % 2), str(y + h // 4)], env=env,
                               check=True, timeout=10)

            def shown():
                nudge()
                for w in audit("video-" + name)["windows"]:
                    if w["name"] == "Video call" and (size is None or tuple(w["geometry"][2:]) == size):
                        buttons = {c["name"]: c for c in w["controls"] if c["kind"] == "button"}
                        if all(b in buttons for b in strip_buttons):
                            return w, buttons
                return None
            window, buttons = wait_for(shown, 20, "the strip of the video window (%s)" % name)
            gx, gy, gw, gh = window["geometry"]

            def drawn():
                nudge()
                ppm = subprocess.run(["xwdtopnm"], input=subprocess.run(["xwd", "-silent", "-id", window["winId"]],
                                                                        env=env, capture_output=True).stdout,
                                     capture_output=True).stdout
                if not ppm.startswith(b"P6"):
                    return None
                w, h, pixels = desktop_session.read_ppm(ppm, fail)
                if int(ppm.split(None, 4)[3]) > 255:
                    pixels = pixels[::2]
                if (w, h) != (gw, gh):
                    return None
                # Kept each time, so that a strip that never draws right is there to look at.
                png = subprocess.run(["pnmtopng"], input=ppm, capture_output=True, check=True).stdout
                open("%s/far-end-video-window-%s.png" % (build, name), "wb").write(png)

                def rgb(x, y):
                    return tuple(pixels[(y * w + x) * 3:(y * w + x) * 3 + 3])

                def light(c):
                    x, y, bw, bh = c["rect"]
                    seen = [sum(rgb(x - gx + i, y - gy + j)) // 3 for j in range(bh) for i in range(bw)
                            if 0 <= x - gx + i < w and 0 <= y - gy + j < h]
                    return seen and sum(1 for v in seen if v < 60) < len(seen) / 2
                return (ppm, rgb) if all(light(buttons[b]) for b in strip_buttons) else None
            ppm, rgb = wait_for(drawn, 20, "the strip's buttons drawn light (%s; see far-end-video-window-%s.png)" %
                                (name, name))
            for b in strip_buttons:
                c = buttons[b]
                x, y, bw, bh = c["rect"]
                if not (gx <= x and x + bw <= gx + gw and gy <= y and y + bh <= gy + gh):
                    fail("the strip's %s lies outside the video window (%s): %s in %s" % (b, name, c["rect"],
                                                                                         window["geometry"]))
                if not c["toolTip"] or (c["iconNull"] and not c["text"]) or not c["contentFits"]:
                    fail("the strip's %s (%s) has no tool tip, shows nothing or is cut: %s" % (b, name, c))
            # The self view: in the lower right corner, 10 points in, showing the camera's bars (its
            # first bar white, the seventh blue).
            view = control("Self view", "filler", True)
            if view is None:
                fail("no self view (%s)" % name)
            e = view.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if abs(e.x + e.width - (gx + gw - 10)) > 1 or abs(e.y + e.height - (gy + gh - 10)) > 1:
                fail("the self view (%s) is at %s, not 10 points in from the corner of %s" %
                     (name, (e.x, e.y, e.width, e.height), window["geometry"]))
            sx, sy = e.x - gx, e.y - gy + e.height // 8
            white, blue = rgb(sx + e.width // 16, sy), rgb(sx + e.width * 13 // 16, sy)
            if min(white) < 180 or not (blue[2] > 150 and blue[0] < 90 and blue[1] < 90):
                fail("the self view (%s) does not show the camera's bars: %s at its first bar, %s at its seventh" %
                     (name, white, blue))
            return window

        def end_call(name):
            # The call panel's button, or the video window's strip's while the pointer keeps it shown: either ends it.
            wait_for(lambda: control("End call", "push button", True), 10, "the call's End button (%s)" % name) \
                .queryAction().doAction(0)
            wait_for(lambda: control("End call", None, True) is None and control("Far end's video", None, True) is None, 30,
                     "the call's panel and video gone (%s)" % name)

        def bob_says(text):
            return text in open(bob_log, errors="replace").read()

        # 1: baresip calls; answered with video.
        socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"/dial sip:1001@orsavel.demo\n",
                                                                ("127.0.0.1", console))
        wait_for(lambda: control("Answer with Video", "push button"), 40, "the alert's Answer with Video") \
            .queryAction().doAction(0)
        pictures_move("baresip-mode0")
        if not bob_says("Set video encoder: H264 packetization-mode=0"):
            fail("baresip's call did not take H.264 in packetization mode 0")
        # The video window in its first size, then in full screen (F11) and back.
        first = video_window("normal", None)
        for size in ((1366, 768), tuple(first["geometry"][2:])):
            subprocess.run(["xdotool", "windowfocus", "--sync", first["winId"]], env=env, check=True, timeout=30)
            subprocess.run(["xdotool", "key", "F11"], env=env, check=True, timeout=30)
            if size == (1366, 768):
                video_window("fullscreen", size)
            else:
                wait_for(lambda: any(w["name"] == "Video call" and tuple(w["geometry"][2:]) == size
                                     for w in audit("video-back")["windows"]), 20, "the video window out of full screen")
        end_call("baresip-mode0")

        # 2: a video call to baresip from the search field.
        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Orsavel$"], env=env,
                             capture_output=True, text=True, timeout=30).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True, timeout=30)
        wait_for(lambda: control("Name or number"), 20, "the search field").queryComponent().grabFocus()
        subprocess.run(["xdotool", "type", "--delay", "20", "2001"], env=env, check=True, timeout=30)
        wait_for(lambda: control("Video call", "push button"), 10, "the Video call button").queryAction().doAction(0)
        pictures_move("baresip-mode1")
        if not bob_says("Set video encoder: H264 packetization-mode=1"):
            fail("our call to baresip did not take H.264 in packetization mode 1")
        end_call("baresip-mode1")

        # 3: GStreamer, starting without a key frame, behind sipp's call.
        relay = Relay()
        caller = subprocess.Popen(["sipp", "-sf", HERE + "/gst-caller.xml", "-s", "1001", "-key", "vport",
                                   str(relay.near), "-i", "127.0.0.1", "-p", "0", "-m", "1", "-nostdin",
                                   "-timeout", "120", "-trace_err", "-error_file", work + "/gst-caller-errors.log",
                                   "127.0.0.1:%d" % kam_port],
                                  cwd=work, stdout=subprocess.DEVNULL, stderr=open(work + "/gst-caller.err", "w"))
        procs.append(caller)
        wait_for(lambda: control("Answer with Video", "push button"), 40, "the alert's Answer with Video for sipp") \
            .queryAction().doAction(0)
        ours = int(wait_for(lambda: os.path.exists(work + "/vport.txt") and open(work + "/vport.txt").read().strip(), 30,
                            "our video port in the answer to sipp"))
        relay.ours = ours
        gst = subprocess.Popen(
            ["gst-launch-1.0", "-q", "rtpbin", "name=rb", "videotestsrc", "is-live=true", "pattern=smpte", "!",
             "video/x-raw,width=320,height=240,framerate=15/1", "!", "timeoverlay", "font-desc=Sans 40", "!",
             "x264enc", "tune=zerolatency", "speed-preset=ultrafast", "key-int-max=3000", "bitrate=400", "!",
             "video/x-h264,profile=constrained-baseline", "!", "rtph264pay", "pt=96", "mtu=900",
             "aggregate-mode=zero-latency", "config-interval=-1", "!", "rb.send_rtp_sink_0", "rb.send_rtp_src_0", "!",
             "udpsink", "host=127.0.0.1", "port=%d" % relay.gst_rtp, "rb.send_rtcp_src_0", "!", "udpsink",
             "host=127.0.0.1", "port=%d" % relay.gst_rtcp, "sync=false", "async=false", "udpsrc",
             "address=127.0.0.1", "port=%d" % relay.gst_rtcp_in, "!", "rb.recv_rtcp_sink_0"],
            stdout=subprocess.DEVNULL, stderr=open(work + "/gst.log", "w"))
        procs.append(gst)
        pictures_move("gstreamer")
        if relay.dropped == 0 or relay.first_pli is None:
            fail("no picture loss indication passed the relay (%d packets of the first frame dropped)" % relay.dropped)
        if relay.first_idr is not None and relay.first_idr < relay.first_pli:
            fail("a key frame went on before our first picture loss indication")
        # Our answer grants for sipp's payload type what its offer granted, no more.
        answers = [m for m in open(sip_log, errors="replace").read().split("\n}\n")
                   if "SIP/2.0 200 OK" in m and 'From: "gst"' in m and "m=video" in m]
        if not answers or "a=rtcp-fb:96 nack pli" not in answers[0] or "a=rtcp-fb:96 ccm fir" in answers[0]:
            fail("our answer to sipp grants other feedback than the picture loss indication:\n" +
                 (answers[0] if answers else "(none)"))
        end_call("gstreamer")
        if caller.wait(30) != 0:
            fail("sipp's call ended badly:\n" + open(work + "/gst-caller.err", errors="replace").read()[-2000:])
        print("far_end_video: %d packets of GStreamer's first frame dropped, %d PLI, the first %.2f s before the key "
              "frame that answered it" % (relay.dropped, relay.plis, relay.first_idr - relay.first_pli
                                          if relay.first_idr else float("nan")))

        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True, timeout=30)
        subprocess.run(["xdotool", "key", "ctrl+q"], env=env, check=True, timeout=30)
        D.quit_by("Ctrl+Q", 30)
        print("far_end_video: passed")
        return 0
    finally:
        if relay:
            relay.close()
        D.teardown(procs, work)


def main():
    if not os.access("/usr/lib/baresip/modules/avcodec.so", os.R_OK):
        print("far_end_video: baresip's avcodec module (baresip-ffmpeg) is not installed; skipped")
        return SKIP
    if len(sys.argv) > 3 and sys.argv[3] == "--inside":
        return inside(sys.argv[1], sys.argv[2])
    return D.in_namespace(__file__, sys.argv[1:3], "--inside")


sys.exit(main())
