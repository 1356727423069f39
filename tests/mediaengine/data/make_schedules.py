#!/usr/bin/python3
"""Writes the arrival schedules that the jitter buffer tests and benchmark replay: one packet a
line, "arrival_ms seq timestamp", in order of arrival, after a header line naming the timestamp of
the packet sent at 0 ms. A sender sends a 20 ms packet (160 timestamp units) every 20 ms (or holds
some and sends them at once); the network delays, loses, duplicates and so reorders them. Fixed
seeds, so the files are the same every time this runs.
"""
import random


def write(name, seed, count, seq0, ts0, delay, loss, dup, sent=lambda i: i * 20):
    rng = random.Random(seed)
    rows = []
    for i in range(count):
        if rng.random() < loss:
            continue
        send = sent(i)
        seq = (seq0 + i) & 0xffff
        ts = (ts0 + i * 160) & 0xffffffff
        rows.append((send + delay(rng, i), seq, ts))
        if rng.random() < dup:
            rows.append((send + delay(rng, i) + rng.uniform(0, 40), seq, ts))
    rows.sort(key=lambda r: r[0])
    with open(name, "w") as f:
        f.write("# %s: %d packets sent, %d arrivals\n" % (name, count, len(rows)))
        f.write("# first timestamp %d\n" % ts0)
        for arrival, seq, ts in rows:
            f.write("%d %d %d\n" % (round(arrival), seq, ts))


def jitter80(rng, i):
    # Mostly small jitter, now and then up to 80 ms.
    return 30 + (rng.uniform(0, 80) if rng.random() < 0.25 else rng.uniform(0, 15))


def step(rng, i):
    # 10 ms of jitter, a 60 ms longer path for ten seconds in the middle.
    return 20 + rng.uniform(0, 10) + (60 if 500 <= i < 1000 else 0)


def steady30(rng, i):
    # Up to 30 ms of jitter on a short path.
    return 1 + rng.uniform(0, 30)


def reordered30(rng, i):
    # The same, and one packet in twenty held back behind the next one or two.
    return steady30(rng, i) + (rng.uniform(20, 40) if rng.random() < 0.05 else 0)


def falling(rng, i):
    # 60 ms of jitter for the first half, then 10 ms.
    return 1 + rng.uniform(0, 60 if i < 250 else 10)


def stalled(i):
    # The sender holds packets 200 to 209 (a 180 ms stall) and sends them at once with the 210th's
    # capture, one tenth of a millisecond apart; then its 20 ms pace again.
    return 209 * 20 + (i - 200) * 0.1 if 200 <= i < 210 else i * 20


def burst(rng, i):
    # The held packets cross the network together.
    return 2 if 200 <= i < 210 else steady30(rng, i)


def stepped(rng, i):
    # The path gets 100 ms longer from packet 200 on.
    return steady30(rng, i) + (100 if i >= 200 else 0)


if __name__ == "__main__":
    # Sequence numbers and timestamps start near their wrap.
    write("jitter80.txt", 51, 3000, 64000, 0xfffe0000, jitter80, 0.05, 0.03)
    write("delay_step.txt", 52, 1500, 1, 1234, step, 0.05, 0.02)
    # The benchmark's cases: 500 packets each, the stall and the step on the steady path.
    write("steady30.txt", 53, 500, 65300, 0xffff0000, steady30, 0.05, 0)
    write("reordered30.txt", 54, 500, 100, 4000, reordered30, 0.05, 0)
    write("jitter_falls.txt", 55, 500, 7, 8000, falling, 0, 0)
    write("stall_burst.txt", 56, 500, 30000, 123456, burst, 0, 0, stalled)
    write("delay_step100.txt", 57, 500, 40000, 99, stepped, 0, 0)
