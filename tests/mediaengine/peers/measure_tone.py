#!/usr/bin/python3
"""Frequency and level of the tone in a mono 16-bit WAV file, past its first `skip` seconds.

Prints "<frequency Hz> <RMS level dBFS> <seconds analysed> <SNR dB>". The frequency is the FFT peak
of a Hann window refined by parabolic interpolation, then by the sine that fits the audio best; the
level is relative to full scale, so that a full-scale sine reads -3.01 dB. The SNR is that sine's
power against what is left beside it: one steady sine over the whole stretch, so that a frame
dropped or played twice shifts the phase of all that follows it and shows (at a frequency that is
no multiple of 100 Hz).
"""
import sys
import wave

import numpy as np


def fit(data, rate, frequency):
    """The least-squares sine (and offset) at frequency, and the power of what is left beside it."""
    t = np.arange(len(data)) / rate
    basis = np.stack([np.cos(2 * np.pi * frequency * t), np.sin(2 * np.pi * frequency * t), np.ones(len(data))], 1)
    sine = basis @ np.linalg.lstsq(basis, data, rcond=None)[0]
    return sine, np.sum((data - sine) ** 2)


def best_frequency(data, rate, estimate):
    """Golden-section search, within a bin of the estimate, for the sine that leaves the least."""
    lo, hi = estimate - rate / len(data), estimate + rate / len(data)
    g = (np.sqrt(5) - 1) / 2
    a, b = hi - g * (hi - lo), lo + g * (hi - lo)
    ra, rb = fit(data, rate, a)[1], fit(data, rate, b)[1]
    for _ in range(40):
        if ra < rb:
            hi, b, rb = b, a, ra
            a = hi - g * (hi - lo)
            ra = fit(data, rate, a)[1]
        else:
            lo, a, ra = a, b, rb
            b = lo + g * (hi - lo)
            rb = fit(data, rate, b)[1]
    return (lo + hi) / 2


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
    frequency = best_frequency(data, rate, (k + offset) * rate / len(data))
    level = 10 * np.log10(np.mean(data ** 2) / 32768.0 ** 2 + 1e-20)
    sine, rest = fit(data, rate, frequency)
    snr = 10 * np.log10(np.sum(sine ** 2) / (rest + 1e-20))
    print("%.2f %.2f %.2f %.2f" % (frequency, level, len(data) / rate, snr))


if __name__ == "__main__":
    main()
