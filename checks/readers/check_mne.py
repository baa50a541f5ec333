#!/usr/bin/python3
"""Reads tq-convert's EDF+ files with MNE and compares every sample's time
and value with the recording it came from.

usage: check_mne.py TRUTH.json FILE.edf [FILE-2.edf ...]

For each file: MNE's start (meas_date), sample count, rate, annotations;
each sample's time taken as meas_date + index / sfreq, compared with the
.dat stamp and with the time the sample was sent (both from TRUTH.json).
Samples are matched to the recording by their 8 channel values, so samples
left out or copied by the converter show up instead of shifting the rest.
"""

import datetime
import json
import sys
import warnings

import mne
import numpy as np

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from dump_tals import text_tals  # noqa: E402

DAY_MS = 86400000


def edf_scaling(path):
    """Per signal (label, unit, pmin, pmax, dmin, dmax) from the header."""
    with open(path, "rb") as f:
        head = f.read(256)
        ns = int(head[252:256])
        sig = f.read(256 * ns)

    def field(off, width, k):
        start = ns * off + k * width
        return sig[start:start + width].decode("latin-1").strip()

    out = []
    for k in range(ns):
        out.append((field(0, 16, k), field(96, 8, k), float(field(104, 8, k)), float(field(112, 8, k)),
                    int(field(120, 8, k)), int(field(128, 8, k))))
    return out


def first_tal_onset(path):
    """The '+X' of the first record's first TAL: where that record starts,
    in seconds after the header's whole-second start time."""
    with open(path, "rb") as f:
        head = f.read(256)
        hbytes = int(head[184:192])
        ns = int(head[252:256])
        sig = f.read(256 * ns)
        labels = [sig[16 * k:16 * k + 16].decode("latin-1").strip() for k in range(ns)]
        spr = [int(sig[ns * 216 + 8 * k:ns * 216 + 8 * k + 8]) for k in range(ns)]
        f.seek(hbytes)
        rec = f.read(2 * sum(spr))
    a = labels.index("EDF Annotations")
    start = 2 * sum(spr[:a])
    tal = rec[start:start + 2 * spr[a]]
    return float(tal.split(b"\x14")[0].decode("latin-1"))


def channel_tuple(i, mask):
    return tuple(((i * (c + 3) + c * 37 + i // 7) % 256) if mask & (1 << c) else 0 for c in range(8))


def main():
    truth = json.load(open(sys.argv[1]))
    files = sys.argv[2:]
    date = datetime.datetime.fromisoformat(truth["date"])
    sent = np.array(truth["sent_ms"])
    stamp = np.array(truth["stamp_ms"])
    mask = truth["mask"]
    n_dat = len(stamp)
    # Channel tuples of the recording (only the first 100000 are loadable).
    index_of = {}
    for i in range(n_dat):
        index_of.setdefault(channel_tuple(i, mask), []).append(i)
    names = ["I", "II", "III", "aVR", "aVL", "aVF", "C1", "RESP"]

    all_stamp_err, all_sent_err, total = [], [], 0
    next_index = 0
    all2_stamp, all2_sent = [], []
    for path in files:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            raw = mne.io.read_raw_edf(path, preload=True, verbose="ERROR")
        meas = raw.info["meas_date"]
        sf = raw.info["sfreq"]
        n = raw.n_times
        data = raw.get_data()
        scal = edf_scaling(path)
        labels = [s[0] for s in scal if s[0] != "EDF Annotations"]
        # Back to the converter's steps.
        digital = np.zeros((len(labels), n))
        for k, lab in enumerate(labels):
            _, unit, pmin, pmax, dmin, dmax = scal[k]
            mult = {"uV": 1e-6, "mV": 1e-3, "V": 1.0}.get(unit, 1.0)
            digital[k] = (data[raw.ch_names.index(raw.ch_names[k])] / mult - pmin) / (pmax - pmin) * (dmax - dmin) + dmin
        digital = np.rint(digital).astype(int)
        short = [l[4:] if l.startswith("ECG ") else l.upper() for l in labels]
        cols = [names.index(l) if l in names else None for l in short]
        # Match the first sample, then go on in order; report what does not match.
        first = tuple(int(digital[cols.index(c), 0]) if c in cols else 0 for c in range(8))
        # The first candidate at or after where the previous file ended.
        i0 = next((i for i in index_of.get(first, []) if i >= next_index), None)
        matched = 0
        copies = 0
        mism = 0
        idx = []
        for j in range(n):
            i = i0 + j if i0 is not None else None
            if i is not None and i < n_dat and all(
                    digital[k, j] == channel_tuple(i, mask)[cols[k]] for k in range(len(labels))):
                matched += 1
                idx.append((j, i))
            elif j > 0 and np.array_equal(digital[:, j], digital[:, j - 1]):
                copies += 1
            else:
                mism += 1
        # meas_date is UTC-labelled clock time of the header; take it as local clock time.
        start_ms = (meas.replace(tzinfo=None) - date).total_seconds() * 1000.0
        tal0 = first_tal_onset(path)
        js = np.array([p[0] for p in idx])
        ii = np.array([p[1] for p in idx])
        t = start_ms + js * 1000.0 / sf
        e_stamp = np.abs(t - stamp[ii])
        e_sent = np.abs(t - sent[ii])
        # The same with the first record's offset added (MNE 1.3 leaves it out).
        t2 = t + tal0 * 1000.0
        e2_stamp = np.abs(t2 - stamp[ii])
        e2_sent = np.abs(t2 - sent[ii])
        all2_stamp.append(e2_stamp)
        all2_sent.append(e2_sent)
        next_index = int(ii[-1]) + 1
        all_stamp_err.append(e_stamp)
        all_sent_err.append(e_sent)
        total += matched
        ann = [(round(float(a["onset"]), 4), a["description"]) for a in raw.annotations]
        # Annotation onsets that MNE gives, absolute.
        print("%s" % path)
        print("  MNE meas_date %s  n_times %d  sfreq %g  channels %s" % (meas.isoformat(), n, sf, ",".join(labels)))
        in_file = text_tals(path)[2]
        print("  annotations (onset s from meas_date, text): %s" % ann)
        print("  annotations in the file's bytes: %d, shown by MNE: %d%s" % (
            len(in_file), len(ann), "" if len(in_file) == len(ann) else "  <-- MNE LEFT OUT: %s" % in_file))
        print("  samples matched to .dat indices %s..%s: %d, copies of the previous sample: %d, mismatched: %d"
              % (ii[0] if len(ii) else "-", ii[-1] if len(ii) else "-", matched, copies, mism))
        print("  max |MNE time - .dat stamp| %.3f ms (at .dat index %d); max |MNE time - sent time| %.3f ms (at %d)"
              % (e_stamp.max(), ii[e_stamp.argmax()], e_sent.max(), ii[e_sent.argmax()]))
        print("  first TAL onset +%g s; with it added: max |time - .dat stamp| %.3f ms (at %d); max |time - sent| %.3f ms (at %d)"
              % (tal0, e2_stamp.max(), ii[e2_stamp.argmax()], e2_sent.max(), ii[e2_sent.argmax()]))
        if caught:
            print("  MNE warnings: %s" % "; ".join(sorted(set(str(w.message)[:160] for w in caught))))
    s = np.concatenate(all_stamp_err)
    e = np.concatenate(all_sent_err)
    print("ALL %d file(s): %d of %d .dat samples matched; max |time - stamp| %.3f ms; max |time - sent| %.3f ms"
          % (len(files), total, min(n_dat, 100000), s.max(), e.max()))
    print("ALL with the first TAL offset: max |time - stamp| %.3f ms; max |time - sent| %.3f ms"
          % (np.concatenate(all2_stamp).max(), np.concatenate(all2_sent).max()))


if __name__ == "__main__":
    main()
