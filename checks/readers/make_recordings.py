#!/usr/bin/python3
"""Writes .dat/.log pairs with known sample times, and a truth file per pair.

Each sample's "sent" time (when the module produced it) and its stamp (the
time the PC wrote into the .dat, whole milliseconds) are saved in
NAME.truth.json next to the pair, so the checks can compare a reader's time
with both.

The .dat: a 16-byte header record (byte 8 = 5), then 16-byte records, a
little-endian double time of day (fraction of a day) and 8 channel bytes.
The .log: "CORVAN ECG Data : NAME", "File created: DATE TIME", empty line,
column header, empty line, one tab-separated line per sample, CR LF endings.
"""

import datetime
import json
import math
import os
import random
import struct
import sys

DAY_MS = 86400000
CHANNELS = ["I", "II", "III", "VR", "VL", "VF", "C1", "RESP"]


def stamp_samples(n, rate, start_ms, gap_at=-1, gap_ms=0, hold_at_ms=-1, hold_ms=0,
                  queue_ms=0, read_ms=1, max_latency_ms=0, seed=1):
    """Sent and stamped times (ms from the start) of n delivered samples.

    The PC reads the port every read_ms (late by up to max_latency_ms) and
    stamps all samples of a read with the read's time, floored to the ms.
    From hold_at_ms on the PC does not read for hold_ms: the port queue keeps
    what was sent in its first queue_ms; those samples come in one burst with
    the first read after the hold; what was sent later in the hold is lost.
    Samples from index gap_at on are sent gap_ms later (a plain loss).
    """
    rnd = random.Random(seed)
    sent_out, stamp_out = [], []
    read = 0.0
    k = 0
    i = 0
    while len(sent_out) < n:
        sent = i * 1000.0 / rate + (gap_ms if 0 <= gap_at <= i else 0)
        i += 1
        held = hold_at_ms >= 0 and hold_at_ms <= sent < hold_at_ms + hold_ms
        if held and sent >= hold_at_ms + queue_ms:
            continue  # queue full: lost
        if held:
            resume = (hold_at_ms + hold_ms + read_ms - 1) // read_ms
            if k < resume:
                k = resume
                read = max(read, k * float(read_ms) + rnd.uniform(0, max_latency_ms))
        while read < sent:
            k += 1
            read = max(read, k * float(read_ms) + rnd.uniform(0, max_latency_ms))
        sent_out.append(start_ms + sent)
        stamp_out.append(start_ms + math.floor(read))
    return sent_out, stamp_out


def channel_bytes(i, mask):
    return bytes(((i * (c + 3) + c * 37 + i // 7) % 256) if mask & (1 << c) else 0 for c in range(8))


def write_pair(folder, name, date, sent, stamps, mask=0xFF, rate=None, note=""):
    dat = os.path.join(folder, name + ".dat")
    log = os.path.join(folder, name + ".log")
    with open(dat, "wb") as f:
        f.write(struct.pack("<d8B", 0.0, 5, 0, 0, 0, 0, 0, 0, 0))
        for i, ms in enumerate(stamps):
            f.write(struct.pack("<d", (ms % DAY_MS) / DAY_MS) + channel_bytes(i, mask))
    # Saved 2 s after the last sample, as the program writes it on saving.
    created_ms = (int(stamps[-1]) + 2000) // 1000 * 1000
    created_date = (datetime.date.fromisoformat(date) + datetime.timedelta(days=created_ms // DAY_MS)).isoformat()
    created_ms %= DAY_MS
    hh, mm, ss = created_ms // 3600000, created_ms // 60000 % 60, created_ms // 1000 % 60
    with open(log, "wb") as f:
        head = ("CORVAN ECG Data : %s\r\nFile created: %s %02d:%02d:%02d\r\n\r\n"
                "TIME    \tI\tII\tIII\tVR\tVL\tVF\tC1\tRESP\r\n\r\n") % (log, created_date, hh, mm, ss)
        f.write(head.encode("latin-1"))
        for i, ms in enumerate(stamps):
            t = int(ms) % DAY_MS
            line = "%02d:%02d:%02d\t" % (t // 3600000, t // 60000 % 60, t // 1000 % 60)
            line += "".join("%d\t" % b for b in channel_bytes(i, mask)) + "\r\n"
            f.write(line.encode("latin-1"))
    with open(os.path.join(folder, name + ".truth.json"), "w") as f:
        # Times in ms since the midnight starting `date` (may exceed a day).
        json.dump({"date": date, "rate": rate, "mask": mask, "note": note,
                   "sent_ms": sent, "stamp_ms": stamps}, f)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "recordings"
    os.makedirs(folder, exist_ok=True)
    date = "2026-12-16"
    noon = 12 * 3600000 + 34 * 60000 + 56000 + 789  # 12:34:56.789

    cases = []
    # (a) 300/s, 20 s of samples, 3.0 s truly lost after the first 10 s.
    cases.append(("a_300_loss3s", 300, stamp_samples(6000, 300, noon, gap_at=3000, gap_ms=3000), 0xFF,
                  "300/s, 6000 samples, 3.0 s lost after sample 3000"))
    # (a2) the same loss, stamped as a PC reading every 16 ms, up to 30 ms late.
    cases.append(("a2_300_loss3s_bursty", 300,
                  stamp_samples(6000, 300, noon, gap_at=3000, gap_ms=3000, read_ms=16, max_latency_ms=30), 0xFF,
                  "as (a), reads every 16 ms up to 30 ms late"))
    # (b) 50/s: the PC stops reading for 5 s at 20 s; the queue keeps the first
    # 2 s, the next 3 s are lost; the 2 s come in one burst of equal stamps.
    cases.append(("b_50_queue2s_loss3s", 50,
                  stamp_samples(3000, 50, noon, hold_at_ms=20000, hold_ms=5000, queue_ms=2000), 0xFF,
                  "50/s, 3000 samples, reads stop 20..25 s, 2 s queued (one burst), 3 s lost"))
    # (c) 99991 samples at 100/s, no loss.
    cases.append(("c_100_99991", 100, stamp_samples(99991, 100, noon), 0xFF, "100/s, 99991 samples"))
    # (d) 100001 samples at 150/s, no loss (one beyond the program's buffer).
    cases.append(("d_150_100001", 150, stamp_samples(100001, 150, noon), 0xFF, "150/s, 100001 samples"))
    # (e) 300/s crossing midnight: starts 23:59:50.123, 20 s.
    cases.append(("e_300_midnight", 300, stamp_samples(6000, 300, DAY_MS - 10000 + 123), 0xFF,
                  "300/s, 6000 samples from 23:59:50.123"))
    # (f) 8 channels, converted with --gain 2.5 --offset 128.
    cases.append(("f_100_gain", 100, stamp_samples(2000, 100, noon), 0xFF, "100/s, 2000 samples, 8 channels"))

    for name, rate, (sent, stamps), mask, note in cases:
        write_pair(folder, name, date, sent, stamps, mask, rate, note)
        print(name, len(stamps), "samples")


if __name__ == "__main__":
    main()
