#!/usr/bin/env python3
"""The same loop as bench/crc_loop.rbs, with Python's zlib: the CRC-32 of
one 16-byte string a million times, carried from call to call. The loop
runs in a function, where its names are locals, as Python is usually
written for speed.

    python3 bench/crc_loop.py [calls=1000000]
"""
import sys
import zlib


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    s = b"0123456789abcdef"
    crc = 0
    for _ in range(calls):
        crc = zlib.crc32(s, crc)
    print("crc %08X" % crc)


main()
