#!/usr/bin/python3
"""Compares tq-convert's output of a tq-link capture with the capture itself
and with the simulator's record of the data packets it sent.

usage: check_capture.py CAPTURE.tqc SIM_RECORD.bin OUT.csv OUT.edf [OUT-2.edf ...]

The capture is parsed here from its bytes: 32-byte header (wall clock of the
start at byte 12, int64 microseconds since 1970 UTC), then records (int64
microseconds since the start, direction byte, uint32 length, bytes). Data
packets are 10 bytes from the start byte 0xF8 (start, counter, 8 channel
bytes, all channels configured); each one's arrival is the time of the record
holding its last byte. The simulator's record is the data packets it sent,
back to back.
"""

import csv
import datetime
import struct
import sys
import warnings

import mne
import numpy as np

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from check_mne import first_tal_onset  # noqa: E402
from dump_tals import text_tals  # noqa: E402

PACKET = 10
START = 0xF8


def parse_capture(path):
    d = open(path, "rb").read()
    wall_us = struct.unpack_from("<q", d, 12)[0]
    hlen = struct.unpack_from("<H", d, 10)[0]
    p = hlen
    arrivals, packets = [], []
    pending = b""
    in_packet = False
    configured = False
    while p + 13 <= len(d):
        t, direction, n = struct.unpack_from("<qBI", d, p)
        chunk = d[p + 13:p + 13 + n]
        p += 13 + n
        if direction == ord("S"):
            configured = True
            continue
        if not configured:
            continue
        for b in chunk:
            if not in_packet:
                if b == START:
                    in_packet, pending = True, bytes([b])
                continue
            pending += bytes([b])
            if len(pending) == PACKET:
                packets.append(pending)
                arrivals.append(wall_us + t)
                in_packet = False
    return wall_us, np.array(arrivals, dtype=np.int64), packets


def main():
    cap, rec, out_csv, edfs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    wall_us, arr, packets = parse_capture(cap)
    sim = open(rec, "rb").read()
    sim_packets = [sim[k:k + PACKET] for k in range(0, len(sim), PACKET)]
    wall = datetime.datetime.fromtimestamp(wall_us / 1e6)  # local time, as the converter takes it
    epoch = datetime.datetime.fromtimestamp(0)
    print("capture: wall clock of start %s (local), %d data packets after the configuration; "
          "simulator's record: %d packets (%d bytes)%s"
          % (wall.isoformat(), len(packets), len(sim_packets), len(sim),
             "; all equal to the capture's" if sim_packets == packets else "; DIFFERENT from the capture's"))
    print("  first packet's arrival %.3f ms after the capture's start"
          % ((arr[0] - wall_us) / 1000.0))
    values = np.array([list(pk[2:]) for pk in packets])
    k0 = 0
    worst = 0.0
    for path in edfs:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            raw = mne.io.read_raw_edf(path, preload=True, verbose="ERROR")
        sf, n = raw.info["sfreq"], raw.n_times
        tal0 = first_tal_onset(path)
        start = raw.info["meas_date"].replace(tzinfo=None) + datetime.timedelta(seconds=tal0)
        start_us = (start - epoch) / datetime.timedelta(microseconds=1)
        t = start_us + np.arange(n) * 1e6 / sf
        m = min(n, len(arr) - k0)
        err = np.abs(t[:m] - arr[k0:k0 + m]) / 1000.0
        data = np.rint(raw.get_data()).astype(int)  # unit "step": physical = digital
        same = int(np.sum(np.all(data[:, :m].T == values[k0:k0 + m], axis=1)))
        worst = max(worst, err.max())
        print("%s: MNE meas_date %s + first TAL %.6f s = %s; n_times %d; sfreq %g; annotations %s;"
              " annotations in the file's bytes %s"
              % (path, raw.info["meas_date"].isoformat(), tal0, start.isoformat(), n, sf,
                 [(round(float(a["onset"]), 4), a["description"]) for a in raw.annotations],
                 [t for _, t in text_tals(path)[2]]))
        print("  start - capture wall clock %.3f ms; start - first packet arrival %.3f ms; "
              "samples equal to the packets: %d of %d; max |sample time - arrival| %.3f ms (mean %.3f)"
              % ((start_us - wall_us) / 1000.0, (start_us - arr[k0]) / 1000.0, same, m, err.max(), err.mean()))
        k0 += n
    with open(out_csv, newline="") as f:
        rows = list(csv.reader(f))
    fields = {len(r) for r in rows}
    body = rows[1:]
    ct = np.array([(datetime.datetime.fromisoformat(r[0]) - epoch) / datetime.timedelta(microseconds=1)
                   for r in body])
    cv = np.array([[int(x) for x in r[2:]] for r in body])
    m = min(len(body), len(arr))
    print("%s: %d rows, field counts %s; max |csv time - arrival| %.3f ms; rows equal to the packets %d of %d"
          % (out_csv, len(body), sorted(fields), np.abs(ct[:m] - arr[:m]).max() / 1000.0,
             int(np.sum(np.all(cv[:m] == values[:m], axis=1))), m))


if __name__ == "__main__":
    main()
