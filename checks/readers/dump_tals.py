#!/usr/bin/python3
"""Prints every annotation of an EDF+ file, read from the file's bytes."""
import sys


def text_tals(path):
    """(record, TAL text) of every annotation with text; the record's own
    time-keeping annotation (onset only) is left out."""
    with open(path, "rb") as f:
        head = f.read(256)
        hbytes, nrec, ns = int(head[184:192]), int(head[236:244]), int(head[252:256])
        sig = f.read(256 * ns)
        labels = [sig[16 * k:16 * k + 16].decode("latin-1").strip() for k in range(ns)]
        spr = [int(sig[ns * 216 + 8 * k:ns * 216 + 8 * k + 8]) for k in range(ns)]
        a = labels.index("EDF Annotations")
        f.seek(hbytes)
        out = []
        for r in range(nrec):
            rec = f.read(2 * sum(spr))
            tal = rec[2 * sum(spr[:a]):2 * sum(spr[:a + 1])]
            for t in tal.split(b"\0"):
                parts = t.split(b"\x14")
                if len(parts) > 1 and any(parts[1:]):
                    out.append((r, t.decode("latin-1").replace("\x14", "|").replace("\x15", "~")))
    return head, nrec, out


if __name__ == "__main__":
    for path in sys.argv[1:]:
        head, nrec, out = text_tals(path)
        print(path, "records", nrec, "dur", head[244:252].decode().strip(), "TALs with text:", out)
