#!/usr/bin/env python3
"""Writes the named sounds of a declaration file (Torvix/useragent/SoundAdaptor/Sounds.txt) as WAV
files: make_sounds.py DECLARATION OUTPUT_FOLDER. 16 kHz, mono, 16-bit PCM; one cycle of each
sound's cadence."""

import math
import os
import struct
import sys

RATE = 16000
RAMP_MS = 5


def tone(freqs, level_db, ms, switch_ms=None):
    n = RATE * ms // 1000
    ramp = RATE * RAMP_MS // 1000
    amp = 32767 * 10 ** (level_db / 20)
    out = []
    for i in range(n):
        if switch_ms:
            f = freqs[(i * 1000 // RATE // switch_ms) % len(freqs)]
            v = amp * math.sin(2 * math.pi * f * i / RATE)
        else:
            v = sum(amp * math.sin(2 * math.pi * f * i / RATE) for f in freqs)
        gain = min(1.0, i / ramp, (n - 1 - i) / ramp) if ramp else 1.0
        out.append(int(round(max(-32768, min(32767, v * max(gain, 0.0))))))
    return out


def segment(text):
    head, _, rest = text.partition('/')
    parts = rest.split('/')
    ms = int(parts[0])
    if head == '-':
        return [0] * (RATE * ms // 1000)
    freqs, _, level = head.partition('@')
    if '~' in freqs:
        return tone([float(f) for f in freqs.split('~')], float(level), ms, int(parts[1]))
    return tone([float(f) for f in freqs.split('+')], float(level), ms)


def write_wav(path, samples):
    data = struct.pack('<%dh' % len(samples), *samples)
    with open(path + '.tmp', 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ')
        f.write(struct.pack('<IHHIIHH', 16, 1, 1, RATE, RATE * 2, 2, 16))
        f.write(b'data' + struct.pack('<I', len(data)) + data)
    os.replace(path + '.tmp', path)


def main():
    declaration, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    with open(declaration, encoding='utf-8') as f:
        for line in f:
            words = line.split('#', 1)[0].split()
            if not words:
                continue
            samples = []
            for word in words[1:]:
                samples += segment(word)
            write_wav(os.path.join(folder, words[0] + '.wav'), samples)


if __name__ == '__main__':
    main()
