#!/usr/bin/env python3
"""Whole-process jobs for the benchmark report: the same work as
jobs.rbs, with Python's zlib and gzip modules, printing the same line.

    python3 bench/jobs/jobs.py JOB CORPUS GZFILE
"""
import gzip
import sys
import zlib

PIECE = 65536


def read_all(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    job, corpus, gzfile = sys.argv[1:4]
    crc = 0
    if job == "gzip-write":
        data = read_all(corpus)
        with gzip.open(gzfile, "wb", compresslevel=6) as g:
            for i in range(0, len(data), PIECE):
                g.write(data[i:i + PIECE])
        print("wrote %d" % len(data))
    elif job == "gzip-read":
        n = 0
        with gzip.open(gzfile, "rb") as g:
            while True:
                part = g.read(PIECE)
                if not part:
                    break
                n += len(part)
                crc = zlib.crc32(part, crc)
        print("read %d crc %08X" % (n, crc))
    elif job == "oneshot":
        data = read_all(corpus)
        packed = zlib.compress(data, 6)
        back = zlib.decompress(packed, bufsize=len(data))
        print("packed %d back %s" % (len(packed), "same" if back == data else "differs"))
    elif job == "crc16-one":
        s = read_all(corpus)[:16]
        for _ in range(1000000):
            crc = zlib.crc32(s, crc)
        print("crc %08X" % crc)
    elif job == "crc16-midb":
        data = read_all(corpus)
        for i in range(0, 16000000, 16):
            crc = zlib.crc32(data[i:i + 16], crc)
        print("crc %08X" % crc)
    else:
        print("unknown job " + job)


if __name__ == "__main__":
    main()
