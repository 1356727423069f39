"""What the drivers of the call windows share beside the session and the program's UI: loopback ports
free for their peers, the program's English string table, a call placed as a link places it, and the
sign-in with the demo's account as a user makes it."""
import os, re, subprocess

from desktop_session import free_port  # noqa: F401 (the drivers take it from here)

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
