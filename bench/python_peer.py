#!/usr/bin/env python3
"""The same work as the benchmark cases, done with Python's zlib and gzip
modules on the same data: the Python column of the report.

    python_peer.py serve CORPUS TEMPDIR

zp_bench starts it for one case and talks to it one line at a time, so that
Python's runs take their turn in each repetition beside the others:

    prepare GROUP BYTES   -> "digest LENGTH:CRC32" of the result, or "none"
    run N                 -> CPU seconds of N operations
    quit

The result that the digest covers is the one zp_bench checks the twin by:
the output bytes, the data read, or the checksum (four bytes, least
significant first); for a gzip file written, the data the file holds.
"""
import gzip
import os
import struct
import sys
import time
import zlib

PIECE = 64 * 1024


def digest(b):
    return "%d:%08x" % (len(b), zlib.crc32(b))


def make(group, n, corpus, temp):
    """(operation, result) for the case, or None."""
    data = corpus[:n]
    pieces = [data[i:i + PIECE] for i in range(0, n, PIECE)]
    if group.startswith("compress-l"):
        level = int(group[len("compress-l"):])
        op = lambda: zlib.compress(data, level)
        return op, op
    if group == "decompress":
        comp = zlib.compress(data, 6)
        op = lambda: zlib.decompress(comp, bufsize=n)
        return op, op
    if group == "zstream-compress":
        def op():
            c = zlib.compressobj(6)
            out = [c.compress(p) for p in pieces]
            out.append(c.flush())
            return b"".join(out)
        return op, op
    if group == "zstream-decompress":
        comp = zlib.compress(data, 6)
        comp_pieces = [comp[i:i + PIECE] for i in range(0, len(comp), PIECE)]

        def op():
            d = zlib.decompressobj()
            out = [d.decompress(p) for p in comp_pieces]
            out.append(d.flush())
            return b"".join(out)
        return op, op
    if group == "gzip-write":
        path = os.path.join(temp, "python-write.gz")

        def op():
            with gzip.open(path, "wb", compresslevel=6) as f:
                for p in pieces:
                    f.write(p)

        def result():
            op()
            with open(path, "rb") as f:
                return gzip.decompress(f.read())
        return op, result
    if group == "gzip-read":
        path = os.path.join(temp, "python-read.gz")
        with gzip.open(path, "wb", compresslevel=6) as f:
            f.write(data)

        def op():
            out = []
            with gzip.open(path, "rb") as f:
                while True:
                    p = f.read(PIECE)
                    if not p:
                        break
                    out.append(p)
            return b"".join(out)
        return op, op
    sums = {"crc32": (zlib.crc32, 0), "adler32": (zlib.adler32, 1)}
    kind, _, where = group.partition("-")
    if kind in sums and where in ("string", "memory"):
        fn, start = sums[kind]
        if where == "string":
            op = lambda: fn(data, start)
        else:
            block = memoryview(bytearray(data))
            op = lambda: fn(block[0:n], start)
        return op, lambda: struct.pack("<I", op())
    return None


def serve(corpus_path, temp):
    with open(corpus_path, "rb") as f:
        corpus = f.read()
    op = None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        if words[0] == "prepare":
            made = make(words[1], int(words[2]), corpus, temp)
            if made is None:
                op = None
                answer = "none"
            else:
                op, result = made
                answer = "digest " + digest(result())
        elif words[0] == "run" and op is not None:
            n = int(words[1])
            t0 = time.process_time()
            for _ in range(n):
                op()
            answer = "%.9g" % (time.process_time() - t0)
        else:
            answer = "error"
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] != "serve":
        sys.exit("usage: python_peer.py serve CORPUS TEMPDIR")
    serve(sys.argv[2], sys.argv[3])
