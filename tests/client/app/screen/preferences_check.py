#!/usr/bin/env python3
"""The preferences window on a private X server, session bus and accessibility bus: the toolbar's
items and the General pane's controls found by their accessible names (AT-SPI), each inside the
window and drawn (not one flat colour on the screenshot); a status message typed by keys (xdotool)
is stored when Tab leaves the field; Ctrl+Q ends the program with 0.

usage: preferences_check.py SHOT_PROGRAM DATA_DIR"""
import os, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# (no compiled copy left in the source tree)
sys.dont_write_bytecode = True
from main_window_check import fail, find_x_window, screenshot, start_desktop, stop_all, wait_for

NAMES = ["General", "Account", "Dialing Rules", "Directory", "Emergency", "Advanced",
         "Show alerts for incoming calls", "Change chat status during calls", "Status message"]

def main():
    program, data_dir = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="orsavel-prefs-")
    procs = []
    try:
        env = start_desktop(work, procs)
        app = subprocess.Popen([program, data_dir, work + "/defaults.xml"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
        procs.append(app)
        if app.stdout.readline().strip() != "shown":
            fail("the window did not come up: " + app.stderr.read())
        wid, gx, gy, _, _ = find_x_window(env, app.pid, "General")

        os.environ.update(env)
        import pyatspi
        def find_window():
            for a in pyatspi.Registry.getDesktop(0):
                for win in (a or []):
                    if win is not None and win.name in ("General", "Preferences"):
                        return win
            return None
        win = wait_for(find_window, 20, "the window on the accessibility bus")
        found = {}
        def walk(node, depth=0):
            if node is None or depth > 20:
                return
            if node.name and node.getRoleName() not in ("menu item", "menu", "label"):
                found.setdefault(node.name, node)
            for child in node:
                walk(child, depth + 1)
        try:
            wait_for(lambda: (walk(win), all(n in found for n in NAMES))[1], 10, "the controls " + ", ".join(NAMES))
        except SystemExit:
            print("found: %s" % sorted(found), file=sys.stderr)
            raise

        def drawn():
            w_, h_, px = screenshot(env, wid, work + "/shot.ppm")
            for name in NAMES:
                ext = found[name].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                x0, y0 = ext.x - gx, ext.y - gy
                if ext.width <= 0 or ext.height <= 0 or x0 < 0 or y0 < 0 or x0 + ext.width > w_ or y0 + ext.height > h_:
                    return None
                colours = {tuple(px[3 * (y * w_ + x): 3 * (y * w_ + x) + 3])
                           for y in range(y0, y0 + ext.height) for x in range(x0, x0 + ext.width)}
                if len(colours) < 2:
                    return None
            return True
        wait_for(drawn, 20, "every control drawn inside the window")

        # The field has the focus (the pane's first field); no window manager runs, so the keys
        # go to the window with the input focus.
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True, timeout=10)
        subprocess.run(["xdotool", "key", "ctrl+a"], env=env, check=True, timeout=10)
        subprocess.run(["xdotool", "type", "Busy"], env=env, check=True, timeout=10)
        subprocess.run(["xdotool", "key", "Tab", "ctrl+q"], env=env, check=True, timeout=10)
        try:
            out, err = app.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            fail("Ctrl+Q did not end the program within 10 s")
        if app.returncode != 0:
            fail("the program ended with %d: %s" % (app.returncode, err))
        if "message Busy" not in out:
            fail("the typed message was not stored: " + out)
        print("preferences_check: passed")
        return 0
    finally:
        stop_all(procs)
        shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    sys.exit(main())
