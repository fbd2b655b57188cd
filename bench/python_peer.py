#!/usr/bin/env python3
"""The same work as the benchmark cases, done with Python's zlib and gzip
modules on the same data: the peer column of the report.

    python_peer.py CORPUS TEMPDIR REPETITIONS MIN_SECONDS OUT.tsv

Writes one line per case, "group, size, bytes, python, seconds per operation
of each repetition", in the format of the benchmark program's results.
"""
import gzip
import os
import sys
import time
import zlib

KIB, MIB = 1024, 1024 * 1024
PIECE = 64 * KIB


def label(n):
    if n >= MIB and n % MIB == 0:
        return "%dMiB" % (n // MIB)
    if n >= KIB and n % KIB == 0:
        return "%dKiB" % (n // KIB)
    return "%dB" % n


def measure(op, reps, min_seconds):
    """CPU seconds per call of op in each of `reps` repetitions."""
    op()  # warm up
    t0 = time.process_time()
    op()
    once = max(time.process_time() - t0, 1e-7)
    iters = max(1, int(min_seconds / once))
    out = []
    for _ in range(reps):
        t0 = time.process_time()
        for _ in range(iters):
            op()
        out.append((time.process_time() - t0) / iters)
    return out


def main():
    corpus_path, temp, reps, min_seconds, out_path = sys.argv[1:6]
    reps, min_seconds = int(reps), float(min_seconds)
    with open(corpus_path, "rb") as f:
        corpus = f.read()
    rows = []

    def add(group, n, op):
        rows.append((group, label(n), n, measure(op, reps, min_seconds)))
        print("python %-20s %-6s done" % (group, label(n)), file=sys.stderr, flush=True)

    for n in (4 * KIB, MIB, 16 * MIB):
        data = corpus[:n]
        pieces = [data[i:i + PIECE] for i in range(0, n, PIECE)]
        comp = zlib.compress(data, 6)
        comp_pieces = [comp[i:i + PIECE] for i in range(0, len(comp), PIECE)]
        for level in (1, 6, 9):
            add("compress-l%d" % level, n, lambda: zlib.compress(data, level))
        add("decompress", n, lambda: zlib.decompress(comp, bufsize=n))

        def stream_compress():
            c = zlib.compressobj(6)
            for p in pieces:
                c.compress(p)
            c.flush()

        def stream_decompress():
            d = zlib.decompressobj()
            for p in comp_pieces:
                d.decompress(p)
            d.flush()

        add("zstream-compress", n, stream_compress)
        add("zstream-decompress", n, stream_decompress)

        wpath = os.path.join(temp, "python-write-%s.gz" % label(n))
        rpath = os.path.join(temp, "python-read-%s.gz" % label(n))
        with gzip.open(rpath, "wb", compresslevel=6) as f:
            f.write(data)

        def gzip_write():
            with gzip.open(wpath, "wb", compresslevel=6) as f:
                for p in pieces:
                    f.write(p)

        def gzip_read():
            with gzip.open(rpath, "rb") as f:
                while f.read(PIECE):
                    pass

        add("gzip-write", n, gzip_write)
        add("gzip-read", n, gzip_read)

    for n in (16, MIB):
        data = corpus[:n]
        block = memoryview(bytearray(data))
        add("crc32-string", n, lambda: zlib.crc32(data, 0))
        add("adler32-string", n, lambda: zlib.adler32(data, 1))
        add("crc32-memory", n, lambda: zlib.crc32(block[0:n], 0))
        add("adler32-memory", n, lambda: zlib.adler32(block[0:n], 1))

    with open(out_path, "w") as f:
        for group, size, n, secs in rows:
            f.write("%s\t%s\t%d\tpython\t%s\n" % (group, size, n, ",".join("%.9g" % s for s in secs)))


if __name__ == "__main__":
    main()
