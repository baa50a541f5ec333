#!/usr/bin/python3
"""Reads a tq-convert CSV with Python's csv module and compares it with the
recording it came from.

usage: check_csv.py TRUTH.json FILE.csv [GAIN OFFSET]

Reports the field count of every row, the times parsed with datetime and
compared with the .dat stamp and the sent time, and the values compared with
the channel bytes (as (byte - OFFSET) * GAIN when GAIN is given).
"""

import collections
import csv
import datetime
import json
import sys

NAMES = ["I", "II", "III", "aVR", "aVL", "aVF", "C1", "RESP"]


def channel_tuple(i, mask):
    return tuple(((i * (c + 3) + c * 37 + i // 7) % 256) if mask & (1 << c) else 0 for c in range(8))


def main():
    truth = json.load(open(sys.argv[1]))
    path = sys.argv[2]
    gain = float(sys.argv[3]) if len(sys.argv) > 3 else None
    offset = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0
    day = datetime.datetime.fromisoformat(truth["date"])
    sent, stamp, mask = truth["sent_ms"], truth["stamp_ms"], truth["mask"]
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    head, body = rows[0], rows[1:]
    counts = collections.Counter(len(r) for r in rows)
    cols = [NAMES.index(h.split(" ")[0]) for h in head[2:]]
    e_stamp = e_sent = 0.0
    at_stamp = at_sent = -1
    bad_values = 0
    for r in body:
        i = int(r[1])
        t = (datetime.datetime.fromisoformat(r[0]) - day).total_seconds() * 1000.0
        if abs(t - stamp[i]) > e_stamp:
            e_stamp, at_stamp = abs(t - stamp[i]), i
        if abs(t - sent[i]) > e_sent:
            e_sent, at_sent = abs(t - sent[i]), i
        want = channel_tuple(i, mask)
        for k, c in enumerate(cols):
            v = float(r[2 + k])
            exp = (want[c] - offset) * gain if gain is not None else want[c]
            if abs(v - exp) > 1e-9:
                bad_values += 1
    print("%s: header %d fields %s; rows %d; field counts per row %s; rows of .dat %d"
          % (path, len(head), head, len(body), dict(counts), len(stamp)))
    print("  max |csv time - .dat stamp| %.3f ms (at index %d); max |csv time - sent time| %.3f ms (at index %d);"
          " values differing from the .dat: %d" % (e_stamp, at_stamp, e_sent, at_sent, bad_values))


if __name__ == "__main__":
    main()
