"""What the drivers of the call windows share beside the session and the program's UI: loopback ports
free for their peers, the program's English string table, a call placed as a link places it, the
sign-in with the demo's account as a user makes it, and End's bound on a refused call's panel."""
import os, re, subprocess, time

from desktop_session import free_port  # noqa: F401 (the drivers take it from here)
from machine_share import MachineShare

# A call refused before its answer stays listed until the core's removal timer (30 s) ends it.
REFUSED_REMOVAL = 30
# End clears a refused call's panel within this many seconds of the press, less what other processes
# held the window's thread or the driver from a core meanwhile: an End that does nothing leaves the
# panel to the removal timer.
END_CLEARS = 2.0

HERE = os.path.dirname(os.path.abspath(__file__))


def texts():
    """The program's English string table: {key: text}."""
    table = {}
    path = os.path.join(HERE, "../../../Client/resources/en/Localizable.strings")
    for line in open(path, encoding="utf-8"):
        m = re.match(r'\s*"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)";', line)
        if m:
            table[m.group(1)] = m.group(2).replace('\\"', '"')
    return table


def dial(desk, number):
    """A call placed as a link would place it: the program's Dial method on the session bus."""
    r = desk.x("dbus-send", "--session", "--print-reply", "--dest=com.kelvane.Orsavel", "/com/kelvane/Orsavel",
               "com.kelvane.Orsavel.Dial", "string:" + number, "string:" + number)
    if r.returncode != 0:
        desk.driver.fail("the Dial request for %s was refused: %s" % (number, r.stderr.decode(errors="replace")))


def sign_in(desk, build, run):
    """The licence accepted and the demo's account saved, as a user does, until the program has signed in;
    the program's process id (under scripts/run, which is run), or None."""
    wait_for = desk.driver.wait_for
    desk.press("Accept")
    wait_for(lambda: desk.control("Password"), 120, "the account set-up")
    desk.press("Save")
    endpoint_log = os.path.join(build, "demo/data/orsavel/logs/EndpointLog.txt")
    wait_for(lambda: os.path.exists(endpoint_log) and
             "Did Enter : LoggedInState" in open(endpoint_log, errors="replace").read(), 90, "the sign-in")
    program = [p for p in subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(run.pid)], capture_output=True,
                                         text=True).stdout.split("\n") if p.strip().endswith("orsavel")]
    return int(program[0].split()[0]) if program else None


def end_clears(desk, program, press, gone, what):
    """Presses End (press()) and looks until gone() holds: within END_CLEARS s of the press, less what the
    machine held the program's window thread or this driver (support/machine_share.py); fails at once
    when it still shows at half the removal timer. The problem as a sentence, or None."""
    machine = MachineShare(program)
    before, own = machine.snapshot(), machine.waited(os.getpid())
    press()
    pressed = time.monotonic()
    while True:
        looked = time.monotonic()
        if gone():
            break
        if looked - pressed > REFUSED_REMOVAL / 2:
            desk.driver.fail("%s still shows %.0f s after End" % (what, looked - pressed))
        time.sleep(desk.driver.poll)
    took = looked - pressed
    held = machine.held(before, machine.snapshot(), machine.waited(os.getpid()) - own)
    if took - held > END_CLEARS:
        return "%s went %.2f s after End (%.2f s of it held by other processes): more than %.1f s" % (
            what, took, held, END_CLEARS)
    return None
