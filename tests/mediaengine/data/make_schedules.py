#!/usr/bin/python3
"""Writes the arrival schedules that the jitter buffer tests and benchmark replay: one packet a
line, "arrival_ms seq timestamp", in order of arrival. A sender sends a 20 ms packet (160
timestamp units) every 20 ms; the network delays, loses, duplicates and so reorders them.
Fixed seeds, so the files are the same every time this runs.
"""
import random


def write(name, seed, count, seq0, ts0, delay, loss, dup):
    rng = random.Random(seed)
    rows = []
    for i in range(count):
        if rng.random() < loss:
            continue
        send = i * 20
        seq = (seq0 + i) & 0xffff
        ts = (ts0 + i * 160) & 0xffffffff
        rows.append((send + delay(rng, i), seq, ts))
        if rng.random() < dup:
            rows.append((send + delay(rng, i) + rng.uniform(0, 40), seq, ts))
    rows.sort(key=lambda r: r[0])
    with open(name, "w") as f:
        f.write("# %s: %d packets sent, %d arrivals\n" % (name, count, len(rows)))
        for arrival, seq, ts in rows:
            f.write("%d %d %d\n" % (round(arrival), seq, ts))


def jitter80(rng, i):
    # Mostly small jitter, now and then up to 80 ms.
    return 30 + (rng.uniform(0, 80) if rng.random() < 0.25 else rng.uniform(0, 15))


def step(rng, i):
    # 10 ms of jitter, a 60 ms longer path for ten seconds in the middle.
    return 20 + rng.uniform(0, 10) + (60 if 500 <= i < 1000 else 0)


if __name__ == "__main__":
    # Sequence numbers and timestamps start near their wrap.
    write("jitter80.txt", 51, 3000, 64000, 0xfffe0000, jitter80, 0.05, 0.03)
    write("delay_step.txt", 52, 1500, 1, 1234, step, 0.05, 0.02)
