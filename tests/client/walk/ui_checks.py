"""What every window of the UI walk must show, checked from the program's widget audit (the JSON that
QtWidgetAuditService writes) and from the screenshot of the same moment:

- every visible button shows a text or a picture, and an icon-only one has a tool tip;
- every field of a form window has its label (a field elsewhere has a label or a placeholder);
- no visible text, title, tool tip, placeholder, item or menu entry is a string-table key ("k" and a
  capital) or a result code's name ("RC_...", or capitals joined by "_");
- every window has a name for assistive technology that a user can read: not empty, and not a class's
  name (words run together in capitals, "TransferWindow");
- every top-level window lies inside the screen's work area and every visible control inside the screen;
- no two visible controls of one window overlap;
- in the screenshot, each window's area holds a picture and each visible button's middle holds ink
  (its text or its icon was drawn), not an empty face.

`problems(audit, picture, ...)` answers a list of sentences, empty when all holds; `--self-test` runs
the checks on made-up audits that hold one fault each."""
import re
import sys
import zlib
import struct

KEY = re.compile(r"(?<![A-Za-z])k(?!Hz\b)[A-Z][A-Za-z0-9_]+")  # "kHz" is a unit, not a key
CODE = re.compile(r"\bRC_[A-Z0-9_]+\b|^[A-Z][A-Z0-9]+(?:_[A-Z0-9]+)+$")
BUTTONS = ("button", "check", "radio")
FIELDS = ("field", "popup")
LEAVES = ("button", "check", "radio", "field", "popup", "label", "image", "textview", "tabs", "slider",
          "progress", "table")


INTERNAL = re.compile(r"^[A-Z]*[a-z0-9]+(?:[A-Z][a-z0-9]+)+$")


def internal_name(name):
    """Whether a window's name is no name a user reads: empty, or a class's name run together."""
    return not (name or "").strip() or INTERNAL.match(name) is not None


def looks_like_key(text):
    return bool(text) and (KEY.search(text) is not None or any(CODE.search(part) for part in text.split()))


def inside(rect, area, slack=0):
    x, y, w, h = rect
    ax, ay, aw, ah = area
    return x >= ax - slack and y >= ay - slack and x + w <= ax + aw + slack and y + h <= ay + ah + slack


def overlap(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return min(ax + aw, bx + bw) - max(ax, bx) > 1 and min(ay + ah, by + bh) - max(ay, by) > 1


def menu_texts(items, out):
    for item in items:
        if item.get("visible", True) and not item.get("separator"):
            out.append(item.get("text", ""))
            out.append(item.get("toolTip", ""))
        menu_texts(item.get("submenu", []), out)


def problems(audit, picture=None, form_windows=(), where="", covers=None):
    """The faults of one audit; picture is (width, height, rgb bytes) of the screen at the same moment,
    covers the rectangles of the windows above each window (by its winId), whose area of the picture
    shows them instead."""
    found = []
    say = lambda text: found.append((where + ": " if where else "") + text)
    screen = audit["screen"]
    available = audit.get("available", screen)
    for window in audit["windows"]:
        if window.get("popup"):
            continue
        name = window["name"] or window["title"]
        if internal_name(window["name"]):
            say("the window %r (title %r) has no name a user reads" % (window["name"], window["title"]))
        if not inside(window["frame"], available):
            say("the window %r (%s) reaches outside the screen's work area %s" % (name, window["frame"], available))
        for text in (window["title"],):
            if looks_like_key(text):
                say("the window %r shows the key %r as its title" % (name, text))
        texts = []
        for menu in window.get("menus", []):
            texts.append(menu["title"])
            menu_texts(menu["items"], texts)
        for text in texts:
            if looks_like_key(text):
                say("a menu of %r shows the key %r" % (name, text))
        shown = []
        for c in window["controls"]:
            label = "%s %r in %r" % (c["kind"], c["name"] or c.get("text", ""), name)
            if c["kind"] in BUTTONS and not c.get("text") and c.get("iconNull", True):
                say("the %s shows neither a text nor a picture" % label)
            if c["kind"] == "button" and c["enabled"] and not c.get("text") and not c.get("toolTip"):
                say("the %s shows only a picture and has no tool tip" % label)
            if c["kind"] in FIELDS:
                if name in form_windows and c.get("labelSource", "none") == "none":
                    say("the %s has no label in its form" % label)
                elif c.get("labelSource", "none") == "none" and not c.get("placeholder") and c["kind"] == "field":
                    say("the %s has neither a label nor a placeholder" % label)
            for text in [c.get("text", ""), c.get("toolTip", ""), c.get("placeholder", "")] + list(c.get("items", [])):
                if looks_like_key(text):
                    say("the %s shows the key or code %r" % (label, text))
            if not inside(c["shown"], screen):
                say("the %s lies outside the screen (%s)" % (label, c["shown"]))
            if c["kind"] in LEAVES and not c.get("backdrop"):
                shown.append((label, c["shown"], c["kind"]))
        for i in range(len(shown)):
            for j in range(i + 1, len(shown)):
                # A button on a picture, within it, is the picture's own badge (a photo's Edit).
                badge = any(a[2] == "image" and b[2] == "button" and inside(b[1], a[1])
                            for a, b in ((shown[i], shown[j]), (shown[j], shown[i])))
                if overlap(shown[i][1], shown[j][1]) and not badge:
                    say("the %s and the %s overlap (%s, %s)" % (shown[i][0], shown[j][0], shown[i][1], shown[j][1]))
        if picture:
            found.extend(picture_problems(window, picture, where, (covers or {}).get(window.get("winId"), [])))
    return found


def luminance(picture, x, y):
    w, h, rgb = picture
    i = (y * w + x) * 3
    return (rgb[i] * 299 + rgb[i + 1] * 587 + rgb[i + 2] * 114) // 1000


def spread(picture, rect):
    """The difference between the brightest and the darkest pixel of the rectangle (its ink)."""
    w, h, _ = picture
    x, y, rw, rh = rect
    lo, hi = 255, 0
    for yy in range(max(0, y), min(h, y + rh)):
        for xx in range(max(0, x), min(w, x + rw)):
            v = luminance(picture, xx, yy)
            lo, hi = min(lo, v), max(hi, v)
    return hi - lo if hi >= lo else 0


def picture_problems(window, picture, where, above=()):
    found = []
    say = lambda text: found.append((where + ": " if where else "") + text)
    name = window["name"] or window["title"]
    if spread(picture, window["geometry"]) < 40:
        say("the screenshot shows nothing in the window %r %s" % (name, window["geometry"]))
        return found
    for c in window["controls"]:
        if c["kind"] != "button" or not c["enabled"]:
            continue
        x, y, w, h = c["shown"]
        if w < 8 or h < 8 or any(overlap(c["shown"], a) for a in above):
            continue
        middle = (x + w // 4, y + h // 4, max(1, w // 2), max(1, h // 2))
        if spread(picture, middle) < 40:
            say("in the screenshot the button %r of %r shows no text or picture at %s" % (c["name"], name, c["shown"]))
    return found


def read_png(path):
    """Width, height and the RGB bytes of a PNG this module or the walk wrote (8-bit RGB, filter 0)."""
    data = open(path, "rb").read()
    at, chunks = 8, {}
    idat = b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            chunks["size"] = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    w, h = chunks["size"]
    raw = zlib.decompress(idat)
    rgb = bytearray()
    for row in range(h):
        rgb += raw[row * (w * 3 + 1) + 1:(row + 1) * (w * 3 + 1)]
    return w, h, rgb


def crop(picture, rect):
    """The part of the picture in the rectangle (cut to the picture)."""
    w, h, rgb = picture
    x, y, rw, rh = rect
    x0, y0, x1, y1 = max(0, x), max(0, y), min(w, x + rw), min(h, y + rh)
    out = bytearray()
    for row in range(y0, y1):
        out += rgb[(row * w + x0) * 3:(row * w + x1) * 3]
    return x1 - x0, y1 - y0, out


def write_png(path, picture):
    w, h, rgb = picture
    raw = b"".join(b"\0" + bytes(rgb[r * w * 3:(r + 1) * w * 3]) for r in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def self_test():
    """Each made-up fault is found, and the sound window passes."""
    def control(kind, name, rect, **more):
        c = {"kind": kind, "name": name, "class": "", "enabled": True, "rect": rect, "shown": rect, "toolTip": "",
             "backdrop": False}
        c.update(more)
        return c

    def audit(*controls, frame=(100, 100, 300, 200), title="Window"):
        return {"screen": [0, 0, 800, 600], "available": [0, 0, 800, 600],
                "windows": [{"name": "W", "title": title, "frame": list(frame), "geometry": list(frame), "popup": False,
                             "menus": [], "controls": list(controls)}]}
    def named(a, name):
        a["windows"][0]["name"] = name
        return a
    sound = audit(control("button", "OK", [110, 110, 80, 24], text="OK", iconNull=True),
                  control("field", "Server", [200, 110, 150, 24], label="Server:", labelSource="form"),
                  control("button", "Mute", [110, 150, 32, 32], text="", iconNull=False, toolTip="Mute"))
    cases = [
        ("sound", sound, 0, None),
        ("blank button", audit(control("button", "Search in", [110, 110, 32, 32], text="", iconNull=True, toolTip="x")),
         1, "neither a text nor a picture"),
        ("key shown", audit(control("label", "Title", [110, 110, 100, 20], text="kNoSearchResults")), 1, "key"),
        ("code shown", audit(control("label", "", [110, 110, 100, 20], text="RC_GENERAL_FAILURE")), 1, "code"),
        ("field without label", audit(control("field", "Server", [110, 110, 100, 20], labelSource="none")), 1, "label"),
        ("overlap", audit(control("label", "a", [110, 110, 100, 20], text="a"), control("label", "b", [150, 115, 100, 20], text="b")),
         1, "overlap"),
        ("off screen", audit(control("label", "a", [700, 590, 200, 20], text="a"), frame=(600, 500, 300, 200)), 2, "outside"),
        ("key title", audit(title="kCODMessageInfo"), 1, "title"),
        ("class name", named(audit(), "TransferWindow"), 1, "no name"),
        ("no name", named(audit(), ""), 1, "no name"),
    ]
    failures = 0
    for name, a, count, word in cases:
        got = problems(a, form_windows=("W",))
        if len(got) != count or (word and not all(word in g for g in got)):
            print("self-test %s: %r" % (name, got), file=sys.stderr)
            failures += 1
    # A flat button face in the picture is found; one with ink is not.
    w, h = 200, 100
    flat = bytearray([220] * (w * h * 3))
    for y in range(10, 90):
        for x in range(10, 20):
            flat[(y * w + x) * 3:(y * w + x) * 3 + 3] = b"\x10\x10\x10"
    win = {"name": "W", "title": "W", "geometry": [0, 0, 200, 100],
           "controls": [{"kind": "button", "name": "blank", "enabled": True, "shown": [100, 20, 40, 40]},
                        {"kind": "button", "name": "inked", "enabled": True, "shown": [0, 20, 40, 40]}]}
    got = picture_problems(win, (w, h, flat), "")
    if len(got) != 1 or "blank" not in got[0]:
        print("self-test picture: %r" % got, file=sys.stderr)
        failures += 1
    print("ui_checks self-test: %d of %d failed" % (failures, len(cases) + 1))
    return 1 if failures else 0


if __name__ == "__main__" and "--self-test" in sys.argv:
    sys.exit(self_test())
