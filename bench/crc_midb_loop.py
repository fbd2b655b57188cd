#!/usr/bin/env python3
"""The same loop as bench/crc_midb_loop.rbs, with Python's zlib: the CRC-32
of the first million 16-byte pieces of 16 MiB (the 256 byte values in
order, repeated), each cut with a slice. The loop runs in a function, where
its names are locals, as Python is usually written for speed.

    python3 bench/crc_midb_loop.py [pieces=1000000]
"""
import sys
import zlib


def main():
    pieces = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    data = bytes(range(256)) * 65536
    crc = 0
    for i in range(0, pieces * 16, 16):
        crc = zlib.crc32(data[i:i + 16], crc)
    print("crc %08X" % crc)


main()
