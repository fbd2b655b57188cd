#!/usr/bin/env python3
"""Times rbhost scripts beside their twins, whole process, in turn: which
side goes first alternates from one repetition to the next, and the ratio
is taken per adjacent pair (median, and the lowest and highest), so load
that comes and goes hits both sides alike. Every run's output is checked
before its time counts; a wrong or failed run fails the whole run.

    call_loops.py BUILD [REPS=11] [LOOP...]

LOOP: crc (bench/crc_loop.rbs beside bench/crc_loop.py), midb
(bench/crc_midb_loop.rbs beside bench/crc_midb_loop.py), stream
(bench/script_loop.rbs on 64 MiB beside rbhost_loop_twin); all three when
none is named. The Python loops are checked against zlib's CRC-32 of the
same bytes, the stream loop against its twin's line.

Times: for crc and midb the CPU time (user and system) of the whole child
process, start up included; for stream the loop's own time, as each side
prints it (the script must first build its input, which the twin does not).
"""
import os
import statistics
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(argv):
    """(CPU seconds of the whole child process, its output)."""
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = p.stdout.read()
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0 or err:
        raise SystemExit("%s failed (%d): %s" % (" ".join(argv), code, err.decode(errors="replace")))
    return usage.ru_utime + usage.ru_stime, out.decode(errors="replace").strip()


def crc_loop(build):
    want = "crc %08X" % zlib.crc32(b"0123456789abcdef" * 1000000)
    rbs = [os.path.join(build, "runner", "rbhost"), "--strict", os.path.join(HERE, "crc_loop.rbs")]
    py = [sys.executable, os.path.join(HERE, "crc_loop.py")]
    return rbs, py, lambda line: line == want, timed


def midb_loop(build):
    want = "crc %08X" % zlib.crc32((bytes(range(256)) * 65536)[:16000000])
    rbs = [os.path.join(build, "runner", "rbhost"), "--strict", os.path.join(HERE, "crc_midb_loop.rbs")]
    py = [sys.executable, os.path.join(HERE, "crc_midb_loop.py")]
    return rbs, py, lambda line: line == want, timed


def stream_loop(build):
    sizes = ["64", "64", "64"]
    rbs = [os.path.join(build, "runner", "rbhost"), "--strict", os.path.join(HERE, "script_loop.rbs")] + sizes
    twin = [os.path.join(build, "runner", "rbhost_loop_twin")] + sizes
    expected = {}

    def check(line):
        # Both sides print the same line but for their name and time.
        same = line.split(": ", 1)[-1].rsplit(" time_us=", 1)[0]
        expected.setdefault("line", same)
        return same == expected["line"]

    def loop_time(argv):
        p = subprocess.run(argv, capture_output=True)
        if p.returncode != 0 or p.stderr:
            raise SystemExit("%s failed (%d): %s" % (" ".join(argv), p.returncode, p.stderr.decode(errors="replace")))
        line = p.stdout.decode(errors="replace").strip()
        return int(line.rsplit("time_us=", 1)[1]) / 1e6, line

    return rbs, twin, check, loop_time


LOOPS = {"crc": crc_loop, "midb": midb_loop, "stream": stream_loop}


def main():
    build = sys.argv[1]
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    names = sys.argv[3:] or list(LOOPS)
    for name in names:
        script, twin, check, measure = LOOPS[name](build)
        ratios = []
        for r in range(reps):
            order = [("script", script), ("twin", twin)]
            if r % 2:
                order.reverse()
            t = {}
            for side, argv in order:
                seconds, line = measure(argv)
                if not check(line):
                    raise SystemExit("%s loop, %s: printed %r" % (name, side, line))
                t[side] = seconds
            ratios.append(t["script"] / t["twin"])
            print("%-6s %2d: script %.3f s, twin %.3f s, ratio %.3f"
                  % (name, r + 1, t["script"], t["twin"], ratios[-1]), file=sys.stderr, flush=True)
        print("%-6s median %.3f (lowest %.3f, highest %.3f, %d pairs)"
              % (name, statistics.median(ratios), min(ratios), max(ratios), reps), flush=True)


if __name__ == "__main__":
    main()
