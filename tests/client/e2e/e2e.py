#!/usr/bin/env python3
"""End to end, as a user: scripts/run in a network namespace of its own (a dummy link with IPv4, so
the core finds a routed address), Xvfb, a private session bus and the accessibility bus inside;
accept the licence, find the account set-up filled in with the demo's account and press Save, see the profile
server's features in the Features menu, dial 2000 and
Return, see the call panel count its seconds, hold the echo (its 200 answers recvonly), resume it, end the call; call
it again and transfer it blindly from the transfer sheet (the echo refuses the REFER 603: the panel says the
transfer to the number typed was refused and keeps the call, held, with Resume and End; End ends it);
call it and 3000 (the echo as a conference focus) and make a conference from the panel: the echo of 2000
is merged and our call to it ended, one panel names both; sipp calls the extension, the alert shows its name, Return
answers, sipp hangs up and the panel goes; a person with a picture made in the contact editor calls
from its number, and the alert and the panel show the picture and the name (screenshots
e2e-contact-alert.png and e2e-contact-panel.png in the build folder); Ctrl+Q: exit 0, and no Kamailio
or sipp left.
Exit 77: skipped (not root, no network namespace allowed, or no link to route through)."""
import os, re, subprocess, sys, time

# (no compiled copy left in the source tree)
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
import desktop_session
import program_ui

SKIP = desktop_session.SKIP
D = desktop_session.Driver("e2e")
fail, wait_for = D.fail, D.wait_for


def png(path, size=64):
    """An orange square with a blue one inside, as a PNG file: a picture a screenshot shows again."""
    import struct, zlib
    rows = b""
    for y in range(size):
        row = b"\x00"
        for x in range(size):
            inner = size // 4 <= x < 3 * size // 4 and size // 4 <= y < 3 * size // 4
            row += bytes((20, 60, 200) if inner else (255, 140, 0))
        rows += row
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
                           chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

window_shot = program_ui.window_shot

def shows_picture(shot):
    """Whether the screenshot holds the picture's orange and its blue."""
    if not shot:
        return False
    w, h, pixels = shot
    orange = blue = False
    for i in range(0, min(len(pixels), w * h * 3), 3 * 3):
        r, g, b = pixels[i], pixels[i + 1], pixels[i + 2]
        orange = orange or (r > 220 and 110 < g < 170 and b < 40)
        blue = blue or (b > 170 and r < 50 and g < 90)
    return orange and blue

def inside(top, build):
    # The namespace: loopback and a dummy link with an address and a default route.
    if not D.routed_namespace("e2e0", "10.91.0.1/24"):
        return SKIP
    work, _ = D.workdir("orsavel-e2e-")
    procs = []
    try:
        env = desktop_session.start_session(work, procs, fail, ORSAVEL_BUILD_DIR=build)
        run, log_text = D.start_program(top, env, work)
        import pyatspi

        ui = program_ui.ProgramUi(D, env)

        def control(name, role=None):
            return ui.control(name, role, shown=False)
        text_of = ui.text_of

        seen = {}
        def counting(since, at_least=1):
            # The panel's duration counts at least this many seconds, and no more than have passed
            # since the call was placed (the count's own rounding aside): a count from another
            # start fails.
            label = control("Call duration")
            seen["duration"] = None if label is None else text_of(label)
            seconds = program_ui.call_seconds(seen["duration"])
            if seconds is not None and seconds > time.time() - since + 1:
                fail("the call panel counts %d s, %.1f s after the call was placed" % (seconds, time.time() - since))
            return seconds is not None and seconds >= at_least and seconds

        accept = wait_for(lambda: control("Accept", "push button"), 600, "the licence agreement")
        accept.queryAction().doAction(0)
        password = re.search(r"password in (\S+)", wait_for(lambda: re.search(r"password in \S+", log_text()) and log_text(),
                                                           30, "the demo's password line")).group(1)
        secret = open(password).read().strip()
        wait_for(lambda: control("Password"), 60, "the account set-up's password field")
        # The set-up comes filled in with the demo's account (its registrar on 5060 here): Save is all.
        for name, value in (("Server", "127.0.0.1"), ("Extension", "1001"), ("Domain", "orsavel.demo")):
            if text_of(control(name)) != value:
                fail("the account set-up's %s field holds %r, not the demo's account" % (name, text_of(control(name))))
        # The password field shows nothing of its text; the sign-in below proves it.
        if secret in log_text():
            fail("the demo's password is in the output of scripts/run")
        control("Save", "push button").queryAction().doAction(0)
        endpoint_log = build + "/demo/data/orsavel/logs/EndpointLog.txt"
        wait_for(lambda: control("Orsavel") and os.path.exists(endpoint_log) and
                 "Did Enter : LoggedInState" in open(endpoint_log, errors="replace").read(), 60,
                 "the main window signed in")
        # Signed in at the demo's profile server too: its features are items of the Features menu
        # (under their names), and its contact list was fetched.
        requests = build + "/demo/profile/requests.jsonl"
        wait_for(lambda: control("Send All Calls", "menu item") and control("Extended Call Pickup", "menu item"), 60,
                 "the profile server's features in the Features menu")
        wait_for(lambda: os.path.exists(requests) and '"operation": "getContactList"' in open(requests).read(), 30,
                 "the profile server's contact list fetched")
        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Orsavel$"], env=env,
                             capture_output=True, text=True, timeout=30).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True, timeout=30)
        subprocess.run(["xdotool", "type", "2000"], env=env, check=True, timeout=30)
        placed = time.time()
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True, timeout=30)
        try:
            wait_for(lambda: counting(placed), 30, "the call panel counting its seconds")
        except SystemExit:
            print("e2e: the call duration read %r" % seen.get("duration"), file=sys.stderr)
            raise
        # Hold and resume from the Controls menu: the echo answers each re-INVITE with its SDP (recvonly
        # to the hold).
        sip_log = build + "/demo/data/orsavel/logs/SIPMessages.txt"
        def sip_text():
            return open(sip_log, errors="replace").read() if os.path.exists(sip_log) else ""
        def menu_item(name):
            item = control(name, "menu item")
            if item is None:
                fail("no %s item in the Controls menu" % name)
            return item
        def status_text():
            # The panel's status line, while it is shown ("On Hold..." stays its text when hidden).
            label = control("Call status")
            if label is None or not label.getState().contains(pyatspi.STATE_SHOWING):
                return ""
            return text_of(label)
        held_at = counting(placed) or 1
        menu_item("Hold").queryAction().doAction(0)
        wait_for(lambda: "On Hold" in status_text() and "a=recvonly" in sip_text(), 30,
                 "the call held, the echo answering recvonly")
        answers = sip_text().count("a=sendrecv")
        menu_item("Resume").queryAction().doAction(0)
        wait_for(lambda: sip_text().count("a=sendrecv") > answers and "On Hold" not in status_text(), 30,
                 "the call resumed, the echo answering sendrecv")
        # The resumed call counts on from its start, not from the resume.
        wait_for(lambda: counting(placed, held_at) and control("End call", "push button"), 30, "the resumed call's panel")
        control("End call", "push button").queryAction().doAction(0)
        wait_for(lambda: control("End call") is None, 30, "the panel gone")
        # A blind transfer of the echo: the sheet's number and Return; the echo refuses the REFER, and
        # the panel says so in words, naming the number, and keeps the call held with Resume and End.
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True, timeout=30)
        subprocess.run(["xdotool", "type", "2000"], env=env, check=True, timeout=30)
        placed = time.time()
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True, timeout=30)
        wait_for(lambda: counting(placed), 30, "the second call's panel counting its seconds")
        control("Transfer", "push button").queryAction().doAction(0)
        sheet = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Transfer"], env=env,
                                                capture_output=True, text=True, timeout=30).stdout.split(), 30,
                         "the transfer sheet")[0]
        wait_for(lambda: control("Transfer target"), 60, "the transfer sheet's field")
        control("Transfer target").queryComponent().grabFocus()
        subprocess.run(["xdotool", "windowfocus", "--sync", sheet], env=env, check=True, timeout=30)
        subprocess.run(["xdotool", "type", "--delay", "20", "2001"], env=env, check=True, timeout=30)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True, timeout=30)
        wait_for(lambda: re.search(r"REFER sip:\S+ SIP/2\.0", sip_text()) and "SIP/2.0 603 Declined" in sip_text(), 30,
                 "the REFER refused by the echo")
        if not re.search(r"Refer-To:\s*<?sip:2001@", sip_text()):
            fail("the REFER does not name the number typed")
        refused = "The transfer to 2001 was refused."
        wait_for(lambda: control("Call failure") is not None and text_of(control("Call failure")) == refused and
                 control("Resume", "menu item") and
                 control("Resume", "menu item").getState().contains(pyatspi.STATE_ENABLED) and
                 control("End call", "push button"), 30,
                 "the panel saying the transfer was refused, the call kept with Resume and End")
        window_shot(env, wid, build + "/e2e-transfer-refused-panel.png")
        control("End call", "push button").queryAction().doAction(0)
        wait_for(lambda: control("End call") is None, 30, "the kept call's panel gone once ended")
        # A conference: 2000, then 3000 (the echo again, standing for the call server's focus), and
        # Conference on the active call's panel. The 2000 call's far end takes the REFER that merges it
        # and reports it done without hanging up: our BYE, which the echo answers, ends that call. One
        # panel is left, the conference's, naming both (screenshot e2e-conference-panel.png in the build
        # folder); its End ends the conference.
        showing = ui.all_named
        def dial(number):
            subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True, timeout=30)
            subprocess.run(["xdotool", "type", "--", number], env=env, check=True, timeout=30)
            subprocess.run(["xdotool", "key", "Return"], env=env, check=True, timeout=30)
        before = len(sip_text())
        placed = time.time()
        dial("2000")
        wait_for(lambda: counting(placed), 30, "the call to 2000 counting its seconds")
        echo_name = text_of(control("Caller name"))
        dial("3000")
        wait_for(lambda: len(showing("End call", "push button")) == 2 and
                 any("On Hold" in text_of(label) for label in showing("Call status")), 30,
                 "two panels, the call to 2000 on hold")
        focus_name = [text_of(n) for n in showing("Caller name") if text_of(n) != echo_name][0]
        wait_for(lambda: showing("Conference", "push button"), 30, "the active panel's Conference")[0] \
            .queryAction().doAction(0)
        def merged_and_left():
            # Our REFER on the 2000 call joins it to the focus's dialog; after its final NOTIFY, our
            # BYE to 2000 and the echo's 200 for it.
            text = sip_text()[before:]
            refer = re.search(r"REFER sip:2000@.*?\r?\n\r?\n", text, re.S)
            if not refer or not re.search(r"^Refer-To:.*[?&]join=", refer.group(0), re.M | re.I):
                return False
            bye = re.search(r"BYE sip:2000@", text[refer.end():])
            return bye and re.search(r"SIP/2\.0 200 OK.*?CSeq: *\d+ BYE", text[refer.end() + bye.end():], re.S)
        wait_for(merged_and_left, 30, "the REFER that merges 2000 and then our BYE to it, answered")
        def one_conference_panel():
            names = showing("Caller name")
            return len(showing("End call", "push button")) == 1 and len(names) == 1 and \
                text_of(names[0]) == focus_name + ", " + echo_name
        try:
            wait_for(one_conference_panel, 30, "one panel, the conference's, naming both parties")
        except SystemExit:
            print("e2e: the panels name %r" % [text_of(n) for n in showing("Caller name")], file=sys.stderr)
            raise
        window_shot(env, wid, build + "/e2e-conference-panel.png")
        showing("End call", "push button")[0].queryAction().doAction(0)
        wait_for(lambda: control("End call") is None, 30, "the conference's panel gone")
        # Incoming: sipp calls the demo extension through Kamailio; the alert fades in with the caller's
        # name, Return answers, and sipp's hang-up takes the panel away.
        kam_port = re.search(r"Kamailio \(pid \d+\) on 127\.0\.0\.1:(\d+)", log_text()).group(1)
        # A caller that follows the answer's route set for its ACK and BYE (sipp's built-in one sends
        # them to the proxy's own address, which the proxy then relays to itself until 483).
        caller = subprocess.Popen(["sipp", "-sf", os.path.join(os.path.dirname(os.path.abspath(__file__)), "call-uac.xml"),
                                   "-s", "1001", "-i", "127.0.0.1", "-p", "0", "-m", "1",
                                   "-d", "3000", "-nostdin", "-timeout", "60", "-trace_err", "-error_file", work + "/caller-errors.log",
                                   "127.0.0.1:" + kam_port],
                                  cwd=work, stdout=subprocess.DEVNULL, stderr=open(work + "/caller.err", "w"))
        procs.append(caller)
        wait_for(lambda: control("Incoming Call") and control("Caller Name") and
                 "sipp" in text_of(control("Caller Name")), 60, "the incoming-call alert with the caller's name")
        alert = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Incoming Call$"], env=env,
                                                capture_output=True, text=True, timeout=30).stdout.split(), 30,
                         "the alert's window")[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", alert], env=env, check=True, timeout=30)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True, timeout=30)
        wait_for(lambda: control("End call", "push button"), 30, "the answered call's panel")
        if caller.wait(60) != 0:
            errors = ""
            for name in ("caller.err", "caller-errors.log"):
                if os.path.exists(work + "/" + name):
                    errors += open(work + "/" + name, errors="replace").read()[-3000:]
            fail("sipp's call to the demo extension failed:\n" + errors)
        wait_for(lambda: control("End call") is None, 30, "the panel gone after the caller hung up")

        # A person with a picture made in the contact editor (the contacts tab's Add contact, the names,
        # a number, Choose photo, Done) calls from that number: the alert and the answered call's panel
        # show the picture and the name (screenshots kept in the build folder).
        def names():
            """The accessible names and roles on screen, for the reader of a failure."""
            out = []
            def walk(node, depth=0):
                if node is None or depth > 25:
                    return
                if node.name:
                    out.append("%s (%s)" % (node.name, node.getRoleName()))
                for child in node:
                    walk(child, depth + 1)
            for app in pyatspi.Registry.getDesktop(0):
                walk(app)
            return ", ".join(out)
        def find(name, role, what):
            end = time.time() + 30
            while time.time() < end:
                hit = control(name, role)
                if hit:
                    return hit
                time.sleep(0.1)
            fail("timed out waiting for %s; on screen: %s" % (what, names()))
        def type_into(name, text):
            ui.type_into(name, text, wid, delay=20)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True, timeout=30)
        find("Add contact", "push button", "the contact list's Add").queryAction().doAction(0)
        type_into("First name", "Lena")
        type_into("Last name", "Berg")
        type_into("Phone number 1", "20002")
        picture = work + "/lena.png"
        png(picture)
        control("Choose photo", "push button").queryAction().doAction(0)
        chooser = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Choose"], env=env,
                                                  capture_output=True, text=True, timeout=30).stdout.split(), 30,
                           "the photo's file chooser")[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", chooser], env=env, check=True, timeout=30)
        subprocess.run(["xdotool", "type", "--delay", "20", picture], env=env, check=True, timeout=30)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True, timeout=30)
        wait_for(lambda: not subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Choose"], env=env,
                                            capture_output=True, text=True, timeout=30).stdout.split(), 30,
                 "the file chooser closed")
        done = wait_for(lambda: control("Done", "push button"), 60, "the editor's Done")
        done.queryAction().doAction(0)
        wait_for(lambda: control("First name") is None, 30, "the editor left")
        caller = subprocess.Popen(["sipp", "-sf", os.path.join(top, "tests/client/calls/contactpeers/call-from-contact.xml"),
                                   "-s", "1001", "-key", "caller", "20002", "-i", "127.0.0.1", "-p", "0", "-m", "1",
                                   "-d", "4000", "-nostdin", "-timeout", "60", "-trace_err",
                                   "-error_file", work + "/contact-errors.log", "127.0.0.1:" + kam_port],
                                  cwd=work, stdout=subprocess.DEVNULL, stderr=open(work + "/contact.err", "w"))
        procs.append(caller)
        wait_for(lambda: control("Incoming Call") and control("Caller Name") and
                 "Lena Berg" in text_of(control("Caller Name")), 60, "the alert with the contact's name")
        alert = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Incoming Call$"], env=env,
                                                capture_output=True, text=True, timeout=30).stdout.split(), 30,
                         "the alert's window")[0]
        # Taken again until it shows the picture: the window fades in and is painted by the loop.
        wait_for(lambda: shows_picture(window_shot(env, alert, build + "/e2e-contact-alert.png")), 20,
                 "the alert showing the contact's picture (" + build + "/e2e-contact-alert.png)")
        subprocess.run(["xdotool", "windowfocus", "--sync", alert], env=env, check=True, timeout=30)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True, timeout=30)
        wait_for(lambda: control("End call", "push button"), 30, "the contact's call answered")
        wait_for(lambda: control("Caller name") and "Lena Berg" in text_of(control("Caller name")), 20,
                 "the panel with the contact's name")
        wait_for(lambda: shows_picture(window_shot(env, wid, build + "/e2e-contact-panel.png")), 20,
                 "the panel showing the contact's picture (" + build + "/e2e-contact-panel.png)")
        if caller.wait(60) != 0:
            fail("sipp's call from the contact failed:\n" + open(work + "/contact.err", errors="replace").read()[-3000:])
        wait_for(lambda: control("End call") is None, 30, "the panel gone after the contact hung up")

        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True, timeout=30)
        subprocess.run(["xdotool", "key", "ctrl+q"], env=env, check=True, timeout=30)
        D.quit_by("Ctrl+Q", 30)
        left = subprocess.run(["pgrep", "-f", "^(kamailio|sipp) .*" + re.escape(build + "/demo")], capture_output=True).stdout
        if left.strip():
            fail("left running: " + left.decode())
        print("e2e: passed")
        return 0
    finally:
        D.teardown(procs, work)

def main():
    if len(sys.argv) > 3 and sys.argv[3] == "--inside":
        return inside(sys.argv[1], sys.argv[2])
    return D.in_namespace(__file__, sys.argv[1:3], "--inside")

sys.exit(main())
