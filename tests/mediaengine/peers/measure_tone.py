#!/usr/bin/python3
"""Frequency and level of the tone in a mono 16-bit WAV file, past its first `skip` seconds.

Prints "<frequency Hz> <RMS level dBFS> <seconds analysed>". The frequency is the FFT peak of a
Hann window refined by parabolic interpolation; the level is relative to full scale, so that a
full-scale sine reads -3.01 dB.
"""
import sys
import wave

import numpy as np


def main():
    path, skip = sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 0.3
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            sys.exit("not 16-bit audio")
        rate = w.getframerate()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
        data = data[:: w.getnchannels()]
    data = data[int(skip * rate):]
    if len(data) < rate // 10:
        sys.exit("too little audio: %d samples" % len(data))
    spectrum = np.abs(np.fft.rfft(data * np.hanning(len(data))))
    k = int(np.argmax(spectrum[1:-1])) + 1
    a, b, c = np.log(spectrum[k - 1 : k + 2] + 1e-12)
    offset = 0.5 * (a - c) / (a - 2 * b + c)
    frequency = (k + offset) * rate / len(data)
    level = 10 * np.log10(np.mean(data ** 2) / 32768.0 ** 2 + 1e-20)
    print("%.2f %.2f %.2f" % (frequency, level, len(data) / rate))


if __name__ == "__main__":
    main()
