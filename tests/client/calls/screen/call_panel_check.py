#!/usr/bin/env python3
"""One call's panel on a private X server, session bus and accessibility bus: every control found by
its accessible name (AT-SPI) inside the window and drawn, the critical quality indicator red on the
screenshot, Hold pressed through its accessible action, Mute by Space and the keyboard path by Tab
(xdotool), the volume popover's slider by the Down key and Escape closing it with the speaker button
turned off.

usage: call_panel_check.py SHOT_PROGRAM RESOURCES_DIR"""
import os, re, shutil, subprocess, sys, tempfile, threading, time

# (no compiled copy left in the source tree)
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
import desktop_session

NAMES = ["Caller name", "Caller number", "Call duration", "Mute", "Hold", "Transfer", "Features",
         "Speaker volume", "Call quality", "End call"]

fail, wait_for = desktop_session.reporter("call_panel_check")

def read_ppm(data):
    return desktop_session.read_ppm(data, fail)

def main():
    program, resources = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="orsavel-callpanel-")
    procs = []
    try:
        env = desktop_session.start_session(work, procs, fail, QT_FORCE_STDERR_LOGGING="1",
                                            XDG_CONFIG_HOME=work + "/config", XDG_DATA_HOME=work + "/data")
        app = subprocess.Popen([program, resources], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
        procs.append(app)
        first = app.stdout.readline().strip()
        if first != "shown":
            fail("the window did not come up (%r, %s): %s" % (first, app.wait(10), app.stderr.read()))
        # The program's lines, read as they come.
        lines = []
        threading.Thread(target=lambda: [lines.append(l.strip()) for l in app.stdout], daemon=True).start()
        def said(line, what):
            wait_for(lambda: line in lines, 10, what + " (" + line + "), got " + repr(lines))

        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(app.pid), "--name", "^Orsavel$"],
                             env=env, capture_output=True, text=True, timeout=30).stdout.split()[0]
        geo = subprocess.run(["xdotool", "getwindowgeometry", wid], env=env, capture_output=True, text=True).stdout
        gx, gy = map(int, re.search(r"Position: (-?\d+),(-?\d+)", geo).groups())

        def shot():
            xwd = subprocess.run(["xwd", "-id", wid, "-silent"], env=env, capture_output=True, check=True).stdout
            return read_ppm(subprocess.run(["xwdtopnm"], input=xwd, capture_output=True, check=True).stdout)

        os.environ.update(env)
        import pyatspi
        def find_window():
            for a in pyatspi.Registry.getDesktop(0):
                if a is None:
                    continue
                for win in a:
                    if win is not None and win.name == "Orsavel":
                        return win
            return None
        found = {}
        def walk(node, depth=0):
            if node is None or depth > 20:
                return
            if node.name:
                found.setdefault(node.name, node)
            # A label is read by its text; what it is ("Caller name") is its description.
            if node.getRoleName() == "label" and node.description:
                found.setdefault(node.description, node)
            for child in node:
                walk(child, depth + 1)
        def all_found():
            win = find_window()
            if win is None:
                return False
            found.clear()
            walk(win)
            return all(n in found for n in NAMES)
        try:
            wait_for(all_found, 60, "the controls " + ", ".join(NAMES))
        except SystemExit:
            print("found: %s" % sorted(found), file=sys.stderr)
            raise

        def extents(name):
            e = found[name].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return e.x - gx, e.y - gy, e.width, e.height

        # Each control inside the window and drawn; the critical quality indicator shows its red.
        why = []
        def drawn():
            w_, h_, px = shot()
            def pixel(x, y):
                i = 3 * (y * w_ + x)
                return tuple(px[i:i + 3])
            del why[:]
            for name in NAMES:
                x0, y0, cw, ch = extents(name)
                if cw <= 0 or ch <= 0 or x0 < 0 or y0 < 0 or x0 + cw > w_ or y0 + ch > h_:
                    why.append("%s at %s outside the window %dx%d" % (name, (x0, y0, cw, ch), w_, h_))
                    return None
                if len({pixel(x, y) for y in range(y0, y0 + ch) for x in range(x0, x0 + cw)}) < 2:
                    why.append("%s one flat colour" % name)
                    return None
            x0, y0, cw, ch = extents("Call quality")
            red = sum(1 for y in range(y0, y0 + ch) for x in range(x0, x0 + cw)
                      if (lambda p: p[0] > 180 and p[1] < 90 and p[2] < 90)(pixel(x, y)))
            why.append("%d red pixels in the quality indicator" % red)
            return red > 20
        try:
            wait_for(drawn, 60, "every control drawn inside the window with the red quality indicator")
        except SystemExit:
            print("call_panel_check: %s" % why, file=sys.stderr)
            raise

        # Keys: no window manager runs, so the keys (XTEST) go to the window with the input focus.
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True, timeout=30)
        found["Mute"].queryComponent().grabFocus()
        wait_for(lambda: found["Mute"].getState().contains(pyatspi.STATE_FOCUSED), 30, "the focus on Mute")
        focused = lambda: next((n for n, a in found.items() if a.getState().contains(pyatspi.STATE_FOCUSED)), None)
        # The keyboard path follows the panel's order: past the hidden video button, Hold comes next.
        subprocess.run(["xdotool", "key", "Tab"], env=env, check=True, timeout=30)
        wait_for(lambda: focused() not in (None, "Mute"), 30, "Tab to move the focus on from Mute")
        if focused() != "Hold":
            fail("Tab from Mute went to %s, not Hold" % focused())
        subprocess.run(["xdotool", "key", "shift+Tab"], env=env, check=True, timeout=30)
        wait_for(lambda: focused() == "Mute", 30, "Shift+Tab back to Mute")
        subprocess.run(["xdotool", "key", "space"], env=env, check=True, timeout=30)
        said("ua:muteAudio 7", "Space on Mute")

        # Hold through its accessible action.
        action = found["Hold"].queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        # A two-state button offers Toggle (a plain one Press); either is the user's click.
        action.doAction(next(i for i, n in enumerate(names) if n in ("Toggle", "Press")))
        said("ua:holdCall 7", "Hold pressed through AT-SPI")

        # The volume popover: the speaker button opens it, Down lowers the volume, Escape closes it and
        # turns the button off.
        speaker = found["Speaker volume"]
        speaker.queryAction().doAction(0)
        wait_for(lambda: speaker.getState().contains(pyatspi.STATE_CHECKED), 30, "the speaker button on")
        pid = app.pid
        def popover_slider():
            for a in pyatspi.Registry.getDesktop(0):
                if a is None or a.get_process_id() != pid:
                    continue
                for win in a:
                    stack = [win]
                    while stack:
                        n = stack.pop()
                        if n is None:
                            continue
                        if n.name == "Call volume" and n.getState().contains(pyatspi.STATE_SHOWING):
                            return n
                        stack.extend(list(n))
            return None
        slider = wait_for(popover_slider, 30, "the volume popover's slider")
        slider.queryComponent().grabFocus()
        wait_for(lambda: slider.getState().contains(pyatspi.STATE_FOCUSED), 30, "the focus on the volume slider")
        subprocess.run(["xdotool", "key", "Down"], env=env, check=True, timeout=30)
        said("volume 0.9", "Down on the volume slider")
        subprocess.run(["xdotool", "key", "Escape"], env=env, check=True, timeout=30)
        wait_for(lambda: not speaker.getState().contains(pyatspi.STATE_CHECKED), 30, "Escape to turn the speaker button off")
        if popover_slider() is not None:
            fail("the volume popover is still shown after Escape")

        app.stdin.close()
        try:
            app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("the program did not end when its input closed")
        if app.returncode != 0:
            fail("the program ended with %d: %s" % (app.returncode, app.stderr.read()))
        print("call_panel_check: passed")
        return 0
    finally:
        desktop_session.stop(procs)
        shutil.rmtree(work, ignore_errors=True)

sys.exit(main())
