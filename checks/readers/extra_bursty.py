#!/usr/bin/python3
"""Bursty-stamped recordings with a true loss, several rates and seeds."""
import os, sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_recordings import stamp_samples, write_pair
folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
noon = 12 * 3600000 + 34 * 60000 + 56000 + 789
for rate in (50, 100, 150, 300):
    for seed in (1, 2, 3):
        n = rate * 20
        sent, stamps = stamp_samples(n, rate, noon, gap_at=n // 2, gap_ms=3000, read_ms=16, max_latency_ms=30, seed=seed)
        write_pair(folder, "g_%d_s%d" % (rate, seed), "2026-12-16", sent, stamps, 0xFF, rate,
                   "%d/s bursty, 3.0 s lost before sample %d, seed %d" % (rate, n // 2, seed))
