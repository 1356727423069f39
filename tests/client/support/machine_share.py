"""What other processes of the machine held the program from its cores over an interval, for the
drivers that bound how long the program's window takes: only that is taken off a bound, never the
program's own work."""
import os


class MachineShare:
    """What other processes of the machine ran on the window thread's cores: the cores' busy time
    (/proc/stat) less the program's CPU time and the prober's own, over an interval. A hold of the
    window's thread (waiting for a core) or of the prober counts as the machine's only up to that
    time spread over the cores; the program's own threads, and its thread waiting for the disk,
    are the program's."""

    def __init__(self, pid):
        self.pid = pid
        self.tick = os.sysconf("SC_CLK_TCK")
        try:
            self.cores = {"cpu%d" % c for c in os.sched_getaffinity(pid)}
        except OSError:
            self.cores = {"cpu%d" % c for c in os.sched_getaffinity(0)}

    def busy(self):
        """Seconds the window thread's cores have been busy (user, nice, system, interrupts, steal)."""
        total = 0
        with open("/proc/stat") as f:
            for line in f:
                fields = line.split()
                if fields and fields[0] in self.cores:
                    user, nice, system, idle, iowait, irq, softirq, steal = map(int, fields[1:9])
                    total += user + nice + system + irq + softirq + steal
        return total / self.tick

    def own(self, pid):
        """Seconds of CPU time of the process, all its threads."""
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / self.tick
        except (OSError, IndexError, ValueError):
            return 0.0

    def waited(self, pid=None):
        """Seconds the window's thread (the program's main thread), or the main thread of the process
        pid, has been runnable, not running."""
        pid = self.pid if pid is None else pid
        try:
            with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
                return int(f.read().split()[1]) / 1e9
        except (OSError, ValueError, IndexError):
            return 0.0

    def snapshot(self):
        return self.busy(), self.own(self.pid), self.own(os.getpid()), self.waited()

    def others(self, before, after):
        """Seconds per core that other processes ran on the cores between two snapshots."""
        ran = (after[0] - before[0]) - (after[1] - before[1]) - (after[2] - before[2])
        return max(ran, 0.0) / len(self.cores)

    def held(self, before, after, late=0.0):
        """Seconds of an interval between two snapshots that the machine held the window's thread (its
        wait for a core) or the one who measures (late: its own wait, or its late wake-ups), at most
        what other processes ran on the cores meanwhile."""
        return min(max(after[3] - before[3], late), self.others(before, after))
