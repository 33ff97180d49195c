#!/usr/bin/env python3
"""How long the page waits for a dry run's reply: the time from sending
`preview_sync` to kova-harness until the last byte of its reply line is read,
the process kept running meanwhile (what it does after the reply, such as
freeing the plan, is not waited for). Two builds take turns on the same tree.

    bench/preview_reply_bench.py SOURCE EMPTY RUNS BUILD...

Each BUILD is a bench-preset build folder; SOURCE a tree made by
`plan_bench generate`, EMPTY an empty folder. Prints the median and the runs
of each build, with the load average.
"""
import json
import os
import statistics
import subprocess
import sys
import time


def reply_seconds(harness, source, empty):
    request = json.dumps({"id": 1, "cmd": "preview_sync",
                          "args": {"sourceDir": source, "destDir": empty, "mode": "ExactMirror",
                                   "missingPolicy": "RestoreToDestination"}}) + "\n"
    process = subprocess.Popen([harness], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    start = time.perf_counter()
    process.stdin.write(request.encode())
    process.stdin.flush()
    while True:
        line = process.stdout.readline()
        if not line:
            raise SystemExit(f"{harness} ended without a reply")
        if line.startswith(b'{"id":1,'):
            break
    elapsed = time.perf_counter() - start
    if b'"total_files_to_copy"' not in line[-400:]:
        raise SystemExit(f"no plan in the reply: {line[:200]!r}")
    process.stdin.close()
    process.stdout.read()
    process.wait()
    return elapsed


def main():
    source, empty, runs, builds = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    times = {build: [] for build in builds}
    for run in range(runs):
        order = builds if run % 2 == 0 else list(reversed(builds))
        for build in order:
            times[build].append(reply_seconds(os.path.join(build, "tools/harness/kova-harness"), source, empty))
    print("load average:", open("/proc/loadavg").read().split()[:3], f"{os.cpu_count()} cores")
    for build in builds:
        print(f"{build}: median {statistics.median(times[build]):.3f} s, runs "
              + " ".join(f"{t:.3f}" for t in times[build]))


if __name__ == "__main__":
    main()
