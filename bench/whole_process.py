#!/usr/bin/env python3
"""Whole-process jobs for the benchmark report: each job of
bench/jobs/jobs.rbs under rbhost beside the same job of bench/jobs/jobs.py
under python3, on the same 64 MiB corpus, in turn within each repetition
(which of the two goes first alternates). Every run's output is checked
against zlib's own result (and a written gzip file against Python's gzip
reader) before its time counts; a failed check fails the whole run.

    whole_process.py RBHOST CORPUS TEMPDIR REPS OUT.tsv

Times are the CPU time (user and system) of the whole child process, start
up and reading the corpus included, as a user would see them.
"""
import gzip
import os
import sys
import zlib

import pairs

JOBS = ["gzip-write", "gzip-read", "oneshot", "crc16-one", "crc16-midb"]


def expected(job, corpus):
    if job == "gzip-write":
        return "wrote %d" % len(corpus)
    if job == "gzip-read":
        return "read %d crc %08X" % (len(corpus), zlib.crc32(corpus))
    if job == "oneshot":
        return "packed %d back same" % len(zlib.compress(corpus, 6))
    if job == "crc16-one":
        return "crc %08X" % zlib.crc32(corpus[:16] * 1000000)
    if job == "crc16-midb":
        return "crc %08X" % zlib.crc32(corpus[:16000000])
    raise ValueError(job)


def main():
    rbhost, corpus_path, temp, reps, out_path = sys.argv[1:6]
    reps = int(reps)
    with open(corpus_path, "rb") as f:
        corpus = f.read()
    here = os.path.dirname(os.path.abspath(__file__))
    script = os.path.join(here, "jobs", "jobs.rbs")
    peer = os.path.join(here, "jobs", "jobs.py")
    # The file that both sides read back, written once by Python's gzip.
    shared = os.path.join(temp, "jobs-read.gz")
    with gzip.open(shared, "wb", compresslevel=6) as g:
        g.write(corpus)
    rows = []
    for job in JOBS:
        want = expected(job, corpus)

        def run_side(side):
            gz = shared if job == "gzip-read" else os.path.join(temp, "jobs-%s.gz" % side)
            if side == "rbhost":
                argv = [rbhost, "--strict", script, job, corpus_path, gz]
            else:
                argv = [sys.executable, peer, job, corpus_path, gz]
            run = pairs.child_cpu(argv)
            if run.output != want:
                raise SystemExit("%s %s: printed %r, zlib gives %r" % (side, job, run.output, want))
            if job == "gzip-write":
                with gzip.open(gz, "rb") as g:
                    if g.read() != corpus:
                        raise SystemExit("%s %s: the file does not hold the corpus" % (side, job))
                os.remove(gz)
            return run.seconds

        times = pairs.alternate("job " + job, ("rbhost", "python"), run_side, reps)
        for side in ("rbhost", "python"):
            rows.append("job-%s\t64MiB\t%d\t%s\t%s" % (job, len(corpus), side,
                                                       ",".join("%.6f" % t for t in times[side])))
    with open(out_path, "w") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
