#!/usr/bin/env python3
"""The program among a desktop's habits, through scripts/run (the demo's Kamailio and the sipp echo on
2000) under Xvfb at 1366x768 with openbox, a private session bus and the accessibility bus, in a
network namespace of its own. One run of scenarios, each waiting for what it needs:

  groups     the Contacts tab's groups (its Back button): a list whose items read "All Contacts" and
             "Server Contacts"
  tabs       the tab chosen alone reports selected; a press on it makes the window compact, where no
             tab is selected and each tab's tool tip (shown under the pointer) says it brings its list
             back, which a press on one does
  send-logs  Send Logs with no xdg-email on PATH: the sheet names the mail hand-off and where the
             archive lies, which is there and holds the core's logs and none of the settings, and its
             Open Folder opens the log folder
  help       the Help menu's page opens inside the screen, each of its paragraphs once
  about      the About box shows the version, the agreement and the component licences
  dial       a tel: link (the dial helper) while the main window is minimised, then while another
             program's window covers it with the focus: the window comes back active
             (_NET_ACTIVE_WINDOW) and on top, and the call is placed
  volume     in a call, the volume popover closes and its button goes off at a click on the main
             window; the button opens it again and, pressed once more, closes it
  close-call closing the main window during the call asks first; Cancel keeps the program and the call
  recents    the call to the echo ended, calls refused with 486 and 603 (a sipp answerer) and 404 (the
             demo's Kamailio), and one missed (a sipp caller that gives up): each row of Recents says
             how its call ended, the answered one its length
  details    the details of the missed, the declined and the answered call (and of the answered one's
             caller once saved as a contact from there): the kind in words (the declined one's as
             declined), a length only for the answered one, every button drawn with its text or picture
             and named through AT-SPI by the text it shows, no two controls on one another
  names      missed calls from callers named with 8, 20 and 40 characters: each name whole where its
             row's room allows, every column of the list at one x in every row
  audio      the Audio menu open: its items set in under their headings, their names without padding
  windows    every window the program opened meanwhile (Preferred Devices too) has a name a user reads,
             in the audit and through AT-SPI, and reads to a screen reader as it shows (screen_reader:
             its role, its labels named by their texts, its tabs' selected state, its lists' rows)
  close-idle with no call, closing the main window ends the program (scripts/run ends with 0), and its
             settings' lock file goes with it (the address book was not made before the licence either)
  copied     the settings folder the program made, copied with modes 0644: the set-up comes filled
             from config.xml (server, extension, domain) and says the password must be typed again

Screenshots and audits go to the output folder.

    desktop.py SOURCE_DIR BUILD_DIR OUTPUT_DIR
Exit 77: skipped (not root, or no network namespace may be made here)."""
import html, json, os, re, shutil, stat, subprocess, sys, zipfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../support"))
sys.path.insert(0, os.path.join(HERE, "../walk"))
import desktop_session
import program_ui
import screen_reader
import ui_checks

SKIP = desktop_session.SKIP
D = desktop_session.Driver("desktop", ended="the program")
fail, wait_for = D.fail, D.wait_for
# The logs a failure shows the latest of, and the processes whose end fails a wait.
LOG, RUN = D.logs, D.watched
SIZE = "1366x768"


class Desktop(program_ui.ProgramUi):
    def __init__(self, env, audits, out):
        super().__init__(D, env, audits, out)

    @staticmethod
    def controls(window, name):
        return [c for c in window["controls"] if c["name"] == name] if window else []

    # ---- the screen ----
    def shot(self, name, rect):
        """The screen's rectangle as its windows show it, saved as name.png in the output folder."""
        ui_checks.write_png(os.path.join(self.out, name + ".png"), ui_checks.crop(self.picture(), rect))

    def frame(self, winid):
        """The window's rectangle with the frame openbox gives it, on the screen."""
        tree = self.x("xwininfo", "-id", winid, "-tree").stdout.decode()
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)( \(the root window\))?", tree)
        top = parent.group(1) if parent and not parent.group(2) else winid
        info = self.x("xwininfo", "-id", top).stdout.decode()
        return [int(re.search(p, info).group(1)) for p in (r"Absolute upper-left X:\s+(-?\d+)",
                                                            r"Absolute upper-left Y:\s+(-?\d+)", r"Width: (\d+)",
                                                            r"Height: (\d+)")]

    # ---- driving ----
    def checked(self, name):
        node = self.control(name)
        return bool(node) and node.getState().contains(self.atspi.STATE_CHECKED)

    def click_at(self, x, y):
        self.x("xdotool", "mousemove", "--sync", str(x), str(y))
        self.x("xdotool", "click", "1")


def inside_screen(rect, screen):
    x, y, w, h = rect
    return x >= screen[0] and y >= screen[1] and x + w <= screen[0] + screen[2] and y + h <= screen[1] + screen[3]


FOUND = []


def expect(cond, what):
    if not cond:
        FOUND.append(what)
        print("desktop: " + what, file=sys.stderr)


def names(d, when, audit=None):
    """Every window of the moment has a name a user reads: in the program's audit, and as AT-SPI
    gives it to a screen reader."""
    for w in (audit or d.audit("names-" + re.sub(r"[^a-z]+", "-", when)))["windows"]:
        if not w.get("popup"):
            expect(not ui_checks.internal_name(w["name"]), "%s: the window %r (title %r) has no name a user reads" %
                   (when, w["name"], w["title"]))
    for shown in d.window_names():
        expect(not ui_checks.internal_name(shown), "%s: AT-SPI names a window %r" % (when, shown))
    for problem in screen_reader.problems(d, when):
        expect(False, problem)


def dial(d, number):
    """A call placed as a link would place it: the program's Dial method on the session bus."""
    r = d.x("dbus-send", "--session", "--print-reply", "--dest=com.kelvane.Orsavel", "/com/kelvane/Orsavel",
            "com.kelvane.Orsavel.Dial", "string:" + number, "string:" + number)
    if r.returncode != 0:
        fail("the Dial request for %s was refused: %s" % (number, r.stderr.decode(errors="replace")))


def active_window(d):
    """The window the window manager names active (_NET_ACTIVE_WINDOW), as a number; None for none."""
    r = d.x("xdotool", "getactivewindow")
    return int(r.stdout.split()[0]) if r.returncode == 0 and r.stdout.split() else None


def stacking(d):
    """The managed windows, bottom first, as the window manager stacks them."""
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", d.x("xprop", "-root", "_NET_CLIENT_LIST_STACKING").stdout.decode())]


def above(d, top, below):
    """Whether the window top is stacked above the window below."""
    order = stacking(d)
    return top in order and below in order and order.index(top) > order.index(below)


def dial_link(d, build, work, link, what):
    """The link opened as a desktop opens it: the dial helper started with it, which hands the number
    to the running program over the session bus."""
    env = dict(d.env, XDG_DATA_HOME=os.path.join(work, "dial-data"))
    r = subprocess.run([os.path.join(build, "Torvix/orsavel-dial"), link], env=env, capture_output=True, timeout=60)
    expect(r.returncode == 0, "the dial helper ended with %d for %s: %s" % (r.returncode, what, r.stderr.decode(errors="replace")))


def dial_to_front(d, build, work, procs, main_id):
    """A tel: link dialled while the main window is minimised, then while another program's window
    covers it and has the focus: each time the window comes back, active (_NET_ACTIVE_WINDOW) and on
    top, and the call is placed."""
    main = int(main_id)

    def called_in_front(what):
        a = d.settled("dial-" + what, lambda a: d.window(a, "Orsavel") and not d.window(a, "Orsavel")["minimized"] and
                      d.controls(d.window(a, "Orsavel"), "End call"), 60)
        wait_for(lambda: active_window(d) == main and stacking(d)[-1:] == [main], 30,
                 "the main window active and on top after the link (%s)" % what)
        # The frame as the window manager has it now: the audit's may be of a moment in the un-minimising.
        d.shot("dial-" + what, d.frame(main_id))
        d.press("End call")
        d.settled("dial-%s-ended" % what, lambda a: not d.controls(d.window(a, "Orsavel"), "End call"), 60)

    d.x("xdotool", "windowminimize", "--sync", main_id)
    d.settled("dial-minimised", lambda a: not d.window(a, "Orsavel") or d.window(a, "Orsavel")["minimized"], 30)
    dial_link(d, build, work, "tel:2000", "the minimised window")
    called_in_front("minimised")

    # Another program's window over ours, with the focus.
    x, y, w, h = d.frame(main_id)
    cover = subprocess.Popen(["xlogo", "-geometry", "%dx%d+%d+%d" % (w, h, x, y)], env=d.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(cover)
    other = wait_for(lambda: d.xid("^xlogo$"), 30, "the covering window")
    d.x("xdotool", "windowactivate", "--sync", other)
    wait_for(lambda: active_window(d) == int(other) and above(d, int(other), main), 30,
             "the covering window active above ours")
    dial_link(d, build, work, "tel:2000", "the covered window")
    called_in_front("covered")
    cover.terminate()
    cover.wait(30)


def recents(d, top, build, work, procs, main_id, log_text):
    """The echo's call ended, then calls refused with 486, 603 (the sipp answerer on 127.0.0.2, which
    the demo's Kamailio reaches for NUMBER@127.0.0.2) and 404 (Kamailio's, for a number nobody has),
    and a call that rings and is given up (a sipp caller): Recents says of each how it ended."""
    store = os.path.join(build, "demo/data/orsavel/recents.sqlite")

    def stored():
        if not os.path.exists(store):
            return 0
        r = subprocess.run(["sqlite3", "-readonly", store, "select count(*) from recents;"], capture_output=True,
                           text=True, timeout=30)
        return int(r.stdout.strip() or 0) if r.returncode == 0 else 0

    def ended(before, what, refused=False):
        """Waits for the call's row in the store, dismissing what the program says of a refusal. A call
        refused before its answer stays listed with its reason until it ends: the user ends it by End."""
        def done():
            a = d.audit()
            main = d.window(a, "Orsavel")
            if refused and main and [c for c in d.controls(main, "Call failure") if c.get("text")] and \
                    d.controls(main, "End call"):
                # Pressed once it shows through AT-SPI too; the next look tries again until the call
                # has gone (its removal timer would end it within the wait as well).
                for end in d.all_named("End call", "push button"):
                    try:
                        end.queryAction().doAction(0)
                    except Exception:
                        pass
            boxes = [w for w in a["windows"] if w["class"] == "QMessageBox"]
            for box in boxes:
                # Its button pressed through AT-SPI: a box over another takes no keys of its own.
                for button in d.nodes(lambda n: n.getRoleName() == "push button" and d.showing(n), box["name"]):
                    try:
                        button.queryAction().doAction(0)
                    except Exception:
                        pass
            return not boxes and stored() > before and not d.controls(d.window(a, "Orsavel"), "End call")
        if not D.until(done, 60):
            a = d.audit("timeout")
            ui_checks.write_png(os.path.join(d.out, "timeout.png"), d.picture())
            fail("timed out waiting for the end of %s: %d stored (%d before), windows %s" %
                 (what, stored(), before, [(w["name"], w["class"], w["title"]) for w in a["windows"]]))

    before = stored()
    d.press("End call")
    ended(before, "the echo's call")
    answerer = subprocess.Popen(["sipp", "-sf", os.path.join(HERE, "refuse-by-number.xml"), "-i", "127.0.0.2", "-p", "5060",
                                 "-nostdin", "-trace_err"], cwd=work, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(work, "answerer.err"), "w"))
    procs.append(answerer)

    D.started(answerer, lambda: desktop_session.listening(5060, udp=True, address="127.0.0.2"),
              "the refusing answerer (sipp)")
    for number, what in (("9486@127.0.0.2", "the call refused with 486"), ("9603@127.0.0.2", "the call refused with 603"),
                         ("4040", "the call to a number nobody has (404)")):
        before = stored()
        dial(d, number)
        ended(before, what, refused=True)
    kam_port = re.search(r"Kamailio \(pid \d+\) on 127\.0\.0\.1:(\d+)", log_text()).group(1)
    before = stored()
    caller = subprocess.Popen(["sipp", "-sf", os.path.join(top, "tests/client/favoritesrecents/peers/uac-cancel.xml"),
                               "-s", "1001", "-i", "127.0.0.1", "-p", "0", "-m", "1", "-nostdin", "-timeout", "60",
                               "-trace_err", "127.0.0.1:" + kam_port], cwd=work, stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(work, "caller.err"), "w"))
    procs.append(caller)
    wait_for(lambda: caller.poll() is not None, 90, "the caller that gives up")
    expect(caller.returncode == 0, "the caller that gives up ended with %d" % caller.returncode)
    ended(before, "the missed call")

    # The Recents tab, newest first: missed, not reached, declined, busy, then the echo's length.
    d.key("ctrl+2", window=main_id)

    def outcomes(a):
        main = d.window(a, "Orsavel")
        return [c.get("text", "") for c in d.controls(main, "Call outcome")] if main else []
    def whole(a):
        main = d.window(a, "Orsavel")
        return all(c.get("textFits") is not False for c in d.controls(main, "Call time") + d.controls(main, "Call outcome"))
    a = d.settled("recents", lambda a: len(outcomes(a)) >= 5)
    # A row just inserted slides into its height: its texts are judged once the list has settled.
    a = D.until(lambda: (lambda now: now if whole(now) else None)(d.audit("recents-settled")), 10) or a
    shown = outcomes(a)
    expected = ["Missed", "Not reached", "Declined", "Busy"]
    expect(shown[:4] == expected and re.match(r"^\d\d:\d\d$", shown[4] or ""),
           "the recent calls say %r, not %r and the echo's length" % (shown, expected))
    main = d.window(a, "Orsavel")
    for c in d.controls(main, "Call time") + d.controls(main, "Call outcome"):
        expect(c.get("textFits") is not False, "a recent call's %s %r is cut" % (c["name"], c.get("text")))
    d.shot("recents", main["frame"])

    details(d, "Row 1", "missed", "Missed call", work)
    details(d, "Row 3", "declined", "Declined call", work)
    details(d, "Row 5", "answered", "Outgoing call", work, save=True)
    named_rows(d, work, procs, kam_port, main_id)


def resting(d, name, pred, names, seconds=60):
    """The audit of the first moment pred holds of it and the main window's controls of those names
    stand where they stood a look before (a screen that slides in, a row that slides into its height)."""
    def places(a):
        main = d.window(a, "Orsavel")
        return sorted((c["name"], c.get("row", ""), c["shown"]) for c in main["controls"] if c["name"] in names) if main else []
    last = {}

    def ready():
        a = d.audit(name)
        if not pred(a):
            return None
        now = places(a)
        settled = last.get("places") == now
        last["places"] = now
        return a if settled else None
    a = D.until(ready, seconds)
    if not a:
        ui_checks.write_png(os.path.join(d.out, "timeout-%s.png" % name), d.picture())
        with open(os.path.join(d.out, "timeout-%s.json" % name), "w") as f:
            json.dump(d.audit(name), f, indent=1)
        fail("timed out waiting for the windows of %s at rest" % name)
    return a


PAGE = ("Back", "Picture", "Name", "Company", "Number", "Call type", "Call type text", "Call state", "Time", "Duration",
        "Audio call", "Video call", "Favorite", "Edit contact", "Create contact", "Add to existing contact")


def page_controls(main):
    """The controls of the screen below the search field (a recent call's details)."""
    field = next(c for c in main["controls"] if c["name"] == "Name or number")["shown"]
    return [c for c in main["controls"] if c["name"] in PAGE and c["shown"][1] >= field[1] + field[3]]


def atspi_named(d, control):
    """None when a screen reader meets the button where the window shows it, named by the text it
    shows (by its name when it shows only its picture); else what AT-SPI has of that name."""
    x, y, w, h = control["shown"]
    seen = []
    text = screen_reader.shown_text(control.get("text") or "").strip()
    for node in d.all_named(text or control["name"], None, within="Orsavel"):
        try:
            e = node.queryComponent().getExtents(d.atspi.DESKTOP_COORDS)
            role = node.getRoleName()
        except Exception:
            continue
        seen.append((role, (e.x, e.y, e.width, e.height)))
        if role in ("push button", "toggle button", "check box") and abs(e.x - x) <= 2 and abs(e.y - y) <= 2 and \
                abs(e.width - w) <= 2 and abs(e.height - h) <= 2:
            return None
    return seen


def check_page(d, a, what, kind, buttons):
    """A recent call's details as a user and a screen reader meet them."""
    main = d.window(a, "Orsavel")
    shown = {c["name"]: c for c in page_controls(main)}
    expect(shown.get("Call type text", {}).get("text") == kind,
           "%s: the details say the call was %r, not %r" % (what, shown.get("Call type text", {}).get("text"), kind))
    # A call never talked has no length.
    length = shown.get("Duration", {}).get("text", "")
    talked = not what.startswith(("missed", "declined"))
    expect(bool(length) == talked, "%s: the details give the call the length %r" % (what, length))
    for name in buttons:
        c = shown.get(name)
        expect(c is not None, "%s: the details show no %s button" % (what, name))
        if c:
            expect(c.get("text") or not c.get("iconNull", True), "%s: the %s button shows neither text nor picture" % (what, name))
            seen = atspi_named(d, c)
            expect(seen is None, "%s: AT-SPI names no button %r where it shows %s (of that name: %s)" %
                   (what, name, c["shown"], seen))
    picture, name = shown.get("Picture"), shown.get("Name")
    expect(picture and name and name["shown"][0] >= picture["shown"][0] + picture["shown"][2] and
           name["shown"][1] < picture["shown"][1] + picture["shown"][3],
           "%s: the caller's name %s is not beside the picture %s" % (what, name and name["shown"], picture and picture["shown"]))
    # The checks of every window of the walk: no two controls on one another, each button's middle
    # drawn (not one flat colour), no key for a text.
    screen = d.picture()
    for problem in ui_checks.problems(dict(a, windows=[main]), screen, where=what + " details"):
        expect(False, problem)
    d.shot("details-" + what, main["frame"])


def details(d, row, what, kind, work, save=False):
    """Opens a recent call's details by its row's ">" and looks at them; save: the caller saved as a
    contact from there first (Create contact, Done), so that the page shows a known caller's star."""
    # A screen reader reads a row by what it shows: its ">" is the Details button standing where the
    # audit shows that row's.
    def arrow_of():
        main = d.window(d.audit("details-open-" + what), "Orsavel")
        shown = next((c["shown"] for c in (main or {}).get("controls", [])
                      if c["name"] == "Details" and c.get("row") == row and c["shown"][2] > 0), None)
        if not shown:
            return None
        x, y = shown[0] + shown[2] // 2, shown[1] + shown[3] // 2
        for node in d.all_named("Details", "push button", within="Orsavel"):
            try:
                e = node.queryComponent().getExtents(d.atspi.DESKTOP_COORDS)
            except Exception:
                continue
            if e.x <= x < e.x + e.width and e.y <= y < e.y + e.height:
                return node
        return None
    arrow = d.driver.wait_for(arrow_of, 30, "the details button of the recent calls' " + row)
    arrow.queryAction().doAction(0)
    page = lambda a: any(c["name"] == "Call type text" for c in page_controls(d.window(a, "Orsavel")))
    a = resting(d, "details-" + what, page, PAGE)
    check_page(d, a, what, kind, ("Back", "Audio call", "Video call"))
    # The pointer on the unknown caller's number shows its two contact buttons.
    number = next((c for c in page_controls(d.window(a, "Orsavel")) if c["name"] == "Number"), None)
    if number:
        x, y, w, h = number["shown"]
        d.x("xdotool", "mousemove", "--sync", str(x + min(w, 40) // 2), str(y + h // 2))
        shows = lambda a: any(c["name"] == "Create contact" for c in page_controls(d.window(a, "Orsavel")))
        a = resting(d, "details-" + what + "-pointer", shows, PAGE)
        check_page(d, a, what + "-pointer", kind, ("Create contact", "Add to existing contact"))
        if save:
            d.press("Create contact", within="Orsavel")
            d.driver.wait_for(lambda: d.control("Done", "push button", within="Orsavel"), 60, "the contact editor")
            d.press("Done", within="Orsavel")
            known = lambda a: any(c["name"] == "Favorite" for c in page_controls(d.window(a, "Orsavel")))
            a = resting(d, "details-" + what + "-known", known, PAGE)
            check_page(d, a, what + "-known", kind, ("Back", "Audio call", "Video call", "Favorite", "Edit contact"))
        d.x("xdotool", "mousemove", "5", "5")
    d.press("Back", within="Orsavel")
    d.settled("details-%s-closed" % what, lambda a: any(c["name"] == "Call outcome" for c in d.window(a, "Orsavel")["controls"]))


NAMES = ("Ann Reed", "Walter Pemberton III", "Maximilian Alexander Konstantin Wolfgang")
COLUMNS = ("Call type", "Name", "Call outcome", "Call time", "Details")


def named_rows(d, work, procs, kam_port, main_id):
    """Missed calls from callers named with 8, 20 and 40 characters: each name is whole where its
    row's room allows, cut only when the other columns, each as wide as its widest text, leave too
    little; each column starts at one x in every row."""
    for i, name in enumerate(NAMES):
        assert len(name) == (8, 20, 40)[i]
        caller = subprocess.Popen(["sipp", "-sf", os.path.join(HERE, "uac-cancel-named.xml"), "-s", "1001",
                                   "-key", "caller_name", name, "-key", "caller_user", "300%d" % i,
                                   "-i", "127.0.0.1", "-p", "0", "-m", "1", "-nostdin", "-timeout", "60", "-trace_err",
                                   "127.0.0.1:" + kam_port], cwd=work, stdout=subprocess.DEVNULL,
                                  stderr=open(os.path.join(work, "named-caller-%d.err" % i), "w"))
        procs.append(caller)
        wait_for(lambda: caller.poll() is not None, 90, "the caller named %r" % name)
        expect(caller.returncode == 0, "the caller named %r ended with %d" % (name, caller.returncode))
    d.key("ctrl+2", window=main_id)

    def listed(a):
        main = d.window(a, "Orsavel")
        return main and all(any(c["name"] == "Name" and c.get("text") == n for c in main["controls"]) for n in NAMES)
    a = resting(d, "recents-names", listed, COLUMNS)
    main = d.window(a, "Orsavel")
    rows = {}
    for c in main["controls"]:
        if c.get("row") and c["name"] in COLUMNS:
            rows.setdefault(c["row"], {})[c["name"]] = c
    for column in COLUMNS:
        xs = sorted({r[column]["shown"][0] for r in rows.values() if column in r})
        expect(len(xs) == 1, "the recent calls' %s starts at %s from row to row" % (column, xs))
    for column in ("Call time", "Call outcome"):
        widest = max(r[column].get("textWidth", 0) for r in rows.values() if column in r)
        for r in rows.values():
            expect(r[column]["shown"][2] <= widest + 8, "a recent call's %s takes %d points for texts of %d at most" %
                   (column, r[column]["shown"][2], widest))
    for r in rows.values():
        n = r["Name"]
        if n.get("text") not in NAMES:
            continue
        room = r["Call outcome"]["shown"][0] - n["shown"][0]
        if n.get("textWidth", 0) + 12 <= room:
            expect(n.get("textFits") is not False, "the name %r is cut though its row has %d points for its %d" %
                   (n["text"], room, n.get("textWidth", 0)))
        expect(n["shown"][0] + n["shown"][2] + 12 >= r["Call outcome"]["shown"][0],
               "the name %r leaves room before its outcome unused (%s, %s)" % (n["text"], n["shown"], r["Call outcome"]["shown"]))
    short = [r["Name"] for r in rows.values() if r["Name"].get("text") in NAMES[:2]]
    expect(len(short) == 2 and all(c.get("textFits") for c in short),
           "the names of 8 and 20 characters are not whole: %s" % [(c.get("text"), c["shown"]) for c in short])
    d.shot("recents-names", main["frame"])


def tab_states(d):
    """The main window's tabs as a screen reader reads them: title, selected, description and the
    middle of each."""
    bar = wait_for(lambda: (lambda hits: hits[0] if hits else None)(
        d.nodes(lambda n: n.getRoleName() == "page tab list" and d.showing(n), within="Orsavel")), 20, "the tab bar")
    tabs = []
    for t in bar:
        if t.getRoleName() == "page tab":
            e = t.queryComponent().getExtents(d.atspi.DESKTOP_COORDS)
            tabs.append((t.name, t.getState().contains(d.atspi.STATE_SELECTED), t.description,
                         (e.x + e.width // 2, e.y + e.height // 2)))
    return tabs


def screen_reader_tabs_and_lists(d, main_id):
    """The Contacts tab's groups read as a list; the selected tab alone selected; the compact window
    and its way back."""
    d.key("ctrl+3", window=main_id)
    d.settled("contacts", lambda a: d.controls(d.window(a, "Orsavel"), "Back"))
    d.press("Back", within="Orsavel")
    a = d.settled("groups", lambda a: any(l["name"] == "Groups" and l.get("rows") for l in d.window(a, "Orsavel")["lists"]))
    groups = wait_for(lambda: d.control("Groups", role="list", within="Orsavel"), 20, "the groups list on AT-SPI")
    rows = [(n.getRoleName(), n.name) for n in groups]
    expect(("list item", "All Contacts") in rows and ("list item", "Server Contacts") in rows,
           "the groups list reads %r" % rows)
    d.shot("groups", d.window(a, "Orsavel")["frame"])
    names(d, "groups", a)

    # The tab chosen is the one selected; pressed again, the window is compact with none selected.
    d.key("ctrl+2", window=main_id)
    a = d.settled("recents-tab", lambda a: d.controls(d.window(a, "Orsavel"), "Recent calls header"))
    tabs = {t[0]: t for t in tab_states(d)}
    expect([t for t in tabs.values() if t[1]] == [tabs["Recents"]], "with Recents chosen the tabs report %r" % tabs)
    normal = d.window(a, "Orsavel")["geometry"][3]

    def bar_selected(a):
        return next(c for c in d.window(a, "Orsavel")["controls"] if c["kind"] == "tabs")["selected"]
    d.click_at(*tabs["Recents"][3])
    a = d.settled("compact", lambda a: d.window(a, "Orsavel")["geometry"][3] < normal and bar_selected(a) == -1)
    d.shot("compact", d.window(a, "Orsavel")["frame"])
    tabs = {t[0]: t for t in tab_states(d)}
    expect(not [t for t in tabs.values() if t[1]], "the compact window's tabs report %r selected" % tabs)
    way_back = "Click to show this list again."
    expect(all(t[2] == way_back for t in tabs.values()), "the compact window's tabs say %r, not how to get back" % tabs)
    # Under the pointer, a tab says it brings its list back.
    x, y = tabs["Contacts"][3]
    d.x("xdotool", "mousemove", "--sync", str(x), str(y - 1))
    d.x("xdotool", "mousemove", "--sync", str(x), str(y))
    tip = d.settled("compact-tip", lambda a: any(w.get("popup") and way_back in (w.get("text") or "") for w in a["windows"]), 30)
    d.shot("compact-tool-tip", d.window(tip, "Orsavel")["frame"])
    names(d, "compact", tip)
    d.click_at(x, y)
    a = d.settled("compact-left", lambda a: d.window(a, "Orsavel")["geometry"][3] == normal and bar_selected(a) == 2 and
                  any(l["name"] == "Groups" and l.get("rows") for l in d.window(a, "Orsavel")["lists"]))
    tabs = {t[0]: t for t in tab_states(d)}
    expect([t[0] for t in tabs.values() if t[1]] == ["Contacts"], "back from compact the tabs report %r" % tabs)
    expect(tabs["Contacts"][2] == "Click again to hide the list and make the window compact.",
           "the selected tab says %r" % (tabs["Contacts"],))
    d.x("xdotool", "mousemove", "5", "5")


def send_logs(d, build):
    """Send Logs with no mail program on PATH: the sheet names the hand-off and the archive's place,
    and its Open Folder hands the log folder to the file manager (the session's xdg-open records it)."""
    d.press("Send Logs", role="menu item")
    a = d.settled("send-logs", lambda a: any(w["name"] == "Send Logs" for w in a["windows"]))
    box = next(w for w in a["windows"] if w["name"] == "Send Logs")
    logs = os.path.join(build, "demo/data/orsavel/logs")
    archive = os.path.join(logs, "logs.zip")
    said = " ".join(c.get("text") or "" for c in box["controls"])
    expect("No mail program is set up; the archive is at " + archive in said, "Send Logs without a mail program says %r" % said)
    expect(os.path.isfile(archive), "Send Logs left no archive at " + archive)
    # The core's logs, and nothing of the settings (their key file, the set-up's password).
    packed = zipfile.ZipFile(archive).namelist() if os.path.isfile(archive) else []
    expect("EndpointLog.txt" in packed and not [n for n in packed if n.endswith((".key", ".conf", "config.xml"))],
           "the log archive holds %r" % packed)
    d.shot("send-logs", box["frame"])
    names(d, "send logs", a)
    d.press("Open Folder", within="Send Logs")
    opened = os.path.join(d.out, "xdg-open.args")
    wait_for(lambda: os.path.exists(opened), 30, "the log folder handed to xdg-open")
    expect(open(opened).read().split("\n")[0] == logs, "Open Folder opened %r, not %s" % (open(opened).read(), logs))
    d.settled("send-logs-closed", lambda a: not any(w["name"] == "Send Logs" for w in a["windows"]))


def scenarios(d, top, build, work, procs, log_text):
    found = FOUND

    # Up to the main window signed in: the licence accepted, the demo's set-up saved.
    d.settled("licence", lambda a: d.window(a, "Licence agreement"), 600)
    # Nothing of the user's is made before the licence is accepted (the demo made the folder itself).
    settings = os.path.join(build, "demo/data/orsavel")
    expect(not os.path.exists(os.path.join(settings, "addressbook.sqlite")), "the address book was made before the licence")
    d.press("Accept")
    d.settled("setup", lambda a: d.window(a, "Account set-up"), 120)
    d.press("Save")
    endpoint_log = os.path.join(build, "demo/data/orsavel/logs/EndpointLog.txt")
    wait_for(lambda: os.path.exists(endpoint_log) and "Did Enter : LoggedInState" in open(endpoint_log, errors="replace").read(),
             90, "the sign-in")
    a = d.settled("main", lambda a: d.window(a, "Orsavel"))
    main_id = d.xid("^Orsavel$")
    version = re.search(r'project\(\w+\s+VERSION\s+([0-9.]+)', open(os.path.join(top, "CMakeLists.txt")).read()).group(1)

    names(d, "main", a)
    screen_reader_tabs_and_lists(d, main_id)
    send_logs(d, build)

    # help: the page from the Help menu, inside the screen, each paragraph once.
    d.press("Orsavel Help", role="menu item")
    a = d.settled("help", lambda a: d.window(a, "Orsavel Help"))
    help_id = wait_for(lambda: d.xid("^Orsavel Help$"), 20, "the help window on the screen")
    wait_for(lambda: "IsViewable" in d.x("xwininfo", "-id", help_id).stdout.decode(), 20, "the help window mapped")
    frame = d.frame(help_id)
    expect(inside_screen(frame, a["available"]), "the help window %s lies outside the screen %s" % (frame, a["available"]))
    page = open(os.path.join(top, "Client/resources/help/index.html"), encoding="utf-8").read()
    paragraphs = [html.unescape(p) for p in re.findall(r"<p>(.*?)</p>", page, re.S)]
    browser = wait_for(lambda: d.control("Help", within="Orsavel Help"), 20, "the help text")
    shown = browser.queryText().getText(0, -1)
    for p in paragraphs:
        expect(shown.count(p) == 1, "the help shows %d times: %s" % (shown.count(p), p[:60]))
    expect(len(paragraphs) >= 7, "the help page has %d paragraphs" % len(paragraphs))
    d.shot("help", frame)
    names(d, "help", a)
    d.key("Escape", window=help_id)
    d.settled("help-closed", lambda a: not d.window(a, "Orsavel Help"))

    # about: the version, the agreement and the component licences.
    d.press("About Orsavel", role="menu item")
    a = d.settled("about", lambda a: d.window(a, "About Orsavel"))
    about = d.window(a, "About Orsavel")
    texts = {c["name"]: c.get("text", "") for c in about["controls"]}
    expect(texts.get("Version") == "Version " + version, "the About box says %r" % texts.get("Version"))
    expect(inside_screen(about["frame"], a["available"]), "the About box lies outside the screen")
    licences = wait_for(lambda: d.control("Licences", within="About Orsavel"), 20, "the licences").queryText().getText(0, -1)
    for part in ("END USER LICENCE AGREEMENT", "Open-source components", "MIT-LICENSE", "Permission is hereby granted", "MLPL"):
        expect(part in licences, "the About box's licences lack %r" % part)
    about_id = d.xid("^About Orsavel$")
    d.shot("about", about["frame"])
    names(d, "about", a)
    d.key("Escape", window=about_id)
    d.settled("about-closed", lambda a: not d.window(a, "About Orsavel"))

    # dial: a tel: link brings the window to the front, minimised or covered, and places its call.
    dial_to_front(d, build, work, procs, main_id)

    # volume: a call, its volume popover closed by a click on the main window.
    d.key("ctrl+2", window=main_id)
    d.x("xdotool", "type", "2000")
    d.key("Return", window=main_id)
    a = d.settled("call", lambda a: d.controls(d.window(a, "Orsavel"), "End call"), 60)
    d.press("Speaker volume", role=None)
    a = d.settled("volume", lambda a: d.window(a, "Volume"))
    popover = d.window(a, "Volume")
    expect(any(c["kind"] == "label" and c["text"] == "Call volume:" for c in popover["controls"]),
           "the volume slider has no label")
    expect(d.checked("Speaker volume"), "the speaker volume button is off while its popover shows")
    main = d.window(a, "Orsavel")
    d.shot("volume-open", main["frame"])
    names(d, "volume", a)
    picture = d.controls(main, "Profile picture")[0]["shown"]
    d.click_at(picture[0] + picture[2] // 2, picture[1] + picture[3] // 2)
    d.settled("volume-clicked-away", lambda a: not d.window(a, "Volume"))
    wait_for(lambda: not d.checked("Speaker volume"), 10, "the speaker volume button off")
    d.press("Speaker volume", role=None)
    d.settled("volume-again", lambda a: d.window(a, "Volume"))
    # A press on its own button closes it, and it stays closed.
    a = d.audit("volume-button")
    button = d.controls(d.window(a, "Orsavel"), "Speaker volume")[0]["shown"]
    d.click_at(button[0] + button[2] // 2, button[1] + button[3] // 2)
    d.settled("volume-button-closed", lambda a: not d.window(a, "Volume") and not d.checked("Speaker volume"))
    a = d.audit("volume-still-closed")
    expect(not d.window(a, "Volume"), "a press on the speaker button closed the popover and opened it again")

    # close-call: the frame's close asks first; Cancel keeps everything.
    d.key("alt+F4", window=main_id)
    a = d.settled("close-asks", lambda a: any(w["class"] == "QMessageBox" for w in a["windows"]))
    box = next(w for w in a["windows"] if w["class"] == "QMessageBox")
    expect("Are you sure you want to quit Orsavel?" in json.dumps(box), "closing during a call asks %s" % box["controls"])
    box_id = hex(int(box["winId"]))
    d.shot("close-during-call", box["frame"])
    names(d, "close during a call", a)
    d.key("Escape", window=box_id)
    a = d.settled("close-cancelled", lambda a: not any(w["class"] == "QMessageBox" for w in a["windows"]))
    expect(d.window(a, "Orsavel") and d.controls(d.window(a, "Orsavel"), "End call"), "Cancel did not keep the window and the call")
    expect(RUN[-1].poll() is None, "Cancel ended the program")

    # recents: each call's row says how it ended.
    recents(d, top, build, work, procs, main_id, log_text)
    names(d, "recents")
    # The Audio menu, open: its devices set in under their headings, their names as a screen reader
    # reads them carrying no padding.
    bar = d.press("Audio", role=None, within="Orsavel")
    # The bar's entry, or the menu under it, holds the items.
    audio = bar if bar.getRoleName() == "menu" or not bar.childCount or bar[0].getRoleName() != "menu" else bar[0]
    wait_for(lambda: audio.childCount and d.showing(audio[0]), 20, "the Audio menu open")
    items = [audio[i].name for i in range(audio.childCount) if audio[i].getRoleName() != "separator"]
    expect(items and all(n == n.strip() for n in items), "the Audio menu's items are padded: %r" % items)
    # A menu is no managed window: its own picture is taken.
    menu = wait_for(lambda: next((w for w in d.audit("audio-menu")["windows"] if w.get("popup") and w["class"] == "QMenu"),
                                 None), 20, "the Audio menu's window")
    d.window_shot(hex(int(menu["winId"])), os.path.join(d.out, "audio-menu.png"))
    d.key("Escape", window=main_id)
    wait_for(lambda: not d.showing(audio[0]), 20, "the Audio menu closed")

    # Preferred Devices from the Audio menu: its window's name, then Escape closes it.
    d.press("Preferred Devices", role="menu item")
    a = d.settled("preferred-devices", lambda a: any(w["title"] == "Preferred Devices" for w in a["windows"]))
    names(d, "preferred devices", a)
    prefs_id = d.xid("^Preferred Devices")
    d.key("Escape", window=prefs_id)
    d.settled("preferred-devices-closed", lambda a: not any(w["title"] == "Preferred Devices" for w in a["windows"]))

    # close-idle: without a call, closing the window ends the program.
    d.key("alt+F4", window=main_id)
    try:
        rc = RUN[-1].wait(60)
    except subprocess.TimeoutExpired:
        fail("closing the main window did not end the program")
    expect(rc == 0, "scripts/run ended with %d after the window was closed" % rc)
    expect(not os.path.exists(os.path.join(settings, "orsavel.lock")), "the settings' lock file outlived the program")

    # copied: the settings the program made, copied with modes 0644 (the folders 0755), the set-up's
    # suggestion file left out so that what fills the set-up comes from config.xml.
    demo = os.path.join(build, "demo")
    copy = os.path.join(work, "copied")
    for part in ("config", "data", "cache", "state"):
        shutil.copytree(os.path.join(demo, part), os.path.join(copy, part), symlinks=True, copy_function=shutil.copyfile,
                        ignore=shutil.ignore_patterns("*.lock", "account-setup.conf"))
    for base, dirs, files in os.walk(copy):
        os.chmod(base, 0o755)
        for f in files:
            path = os.path.join(base, f)
            if not os.path.islink(path):
                os.chmod(path, 0o644)
    key = os.path.join(copy, "config/orsavel/configcache.key")
    expect(os.path.exists(key) and stat.S_IMODE(os.stat(key).st_mode) == 0o644, "the copied key file is not 0644")
    config_xml = open(os.path.join(copy, "data/orsavel/config.xml"), errors="replace").read()
    expect("sealed:" in config_xml, "config.xml holds no sealed password")
    env = dict(d.env, XDG_CONFIG_HOME=copy + "/config", XDG_DATA_HOME=copy + "/data", XDG_CACHE_HOME=copy + "/cache",
               XDG_STATE_HOME=copy + "/state")
    # The audits of this start only, once it serves them.
    for f in os.listdir(d.audits):
        os.remove(os.path.join(d.audits, f))
    log = open(os.path.join(work, "copied.log"), "w")
    LOG.append(log.name)
    program = subprocess.Popen([os.path.join(build, "Torvix/orsavel")], env=env, stdout=log, stderr=subprocess.STDOUT)
    RUN.append(program)
    wait_for(lambda: os.path.exists(os.path.join(d.audits, "requests")), 120, "the audit service of the copied start")
    a = d.settled("copied-setup", lambda a: d.window(a, "Account set-up"), 120)
    setup = d.window(a, "Account set-up")
    fields = {c["name"]: c.get("text", "") for c in setup["controls"]}
    expect(re.match(r"^127\.0\.0\.1(:\d+)?$", fields.get("Server", "")), "the copied set-up's server is %r" % fields.get("Server"))
    expect(fields.get("Extension") == "1001", "the copied set-up's extension is %r" % fields.get("Extension"))
    expect(fields.get("Domain") == "orsavel.demo", "the copied set-up's domain is %r" % fields.get("Domain"))
    notice = fields.get("Stored account notice", "")
    expect("Type the password again" in notice and key in notice and "read by other users" in notice,
           "the copied set-up says %r" % notice)
    expect(ui_checks.inside(setup["frame"], a["available"]), "the set-up lies outside the screen")
    d.shot("copied-setup", setup["frame"])
    expect(stat.S_IMODE(os.stat(key).st_mode) == 0o644 and os.path.getsize(key) == 32, "the refused key file was changed")
    d.press("Quit", within="Account set-up")
    try:
        rc = program.wait(60)
    except subprocess.TimeoutExpired:
        fail("Quit did not end the program on the copied settings")
    expect(rc == 0, "the program on the copied settings ended with %d" % rc)
    return found


def path_without_mail(work, out):
    """A PATH of every program on this one but xdg-email, so the program finds no mail program, and an
    xdg-open of the test's own that writes down what it was given."""
    folder = os.path.join(work, "bin")
    os.makedirs(folder)
    for directory in os.environ.get("PATH", "/usr/bin:/bin").split(":"):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            target = os.path.join(directory, name)
            if name in ("xdg-email", "xdg-open") or os.path.lexists(os.path.join(folder, name)):
                continue
            if os.path.isfile(target) and os.access(target, os.X_OK):
                os.symlink(target, os.path.join(folder, name))
    record = os.path.join(out, "xdg-open.args")
    if os.path.exists(record):
        os.remove(record)
    with open(os.path.join(folder, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s.part' && mv '%s.part' '%s'\n" % (record, record, record))
    os.chmod(os.path.join(folder, "xdg-open"), 0o755)
    return folder


def inside_namespace(top, build, out):
    if not D.routed_namespace("desk0", "10.93.0.1/24"):
        return SKIP
    work, audits = D.workdir("orsavel-desktop-", audits=True)
    procs = []
    try:
        env = desktop_session.start_session(work, procs, fail, size=SIZE, ORSAVEL_BUILD_DIR=build,
                                            ORSAVEL_WIDGET_AUDIT=audits,
                                            PATH=path_without_mail(work, out))
        D.start_openbox(env, procs)
        run, log_text = D.start_program(top, env, work)
        wait_for(lambda: os.path.exists(os.path.join(audits, "requests")), 900, "the program's audit service")
        found = scenarios(Desktop(env, audits, out), top, build, work, procs, log_text)
        if found:
            print("desktop: %d problems:\n  %s" % (len(found), "\n  ".join(found)), file=sys.stderr)
            return 1
        print("desktop: passed; screenshots in %s" % out)
        return 0
    finally:
        # The program started on the copied settings, then scripts/run and the rest.
        for p in RUN[1:]:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()
        D.teardown(procs, work)


def main():
    top, build, out = sys.argv[1:4]
    if len(sys.argv) > 4 and sys.argv[4] == "--inside":
        os.makedirs(out, exist_ok=True)
        return inside_namespace(top, build, out)
    return D.in_namespace(__file__, sys.argv[1:4], "--inside")


sys.exit(main())
