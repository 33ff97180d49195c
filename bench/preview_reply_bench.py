#!/usr/bin/env python3
"""How long the page waits for a dry run's reply: the time from sending
`preview_sync` to kova-harness until the last byte of its reply line is read,
the process kept running meanwhile (what it does after the reply, such as
freeing the plan, is not waited for). Two builds take turns on the same tree.
Also the harness's peak memory (maximum resident size) for the dry run, and
beyond an idle harness (started and given no request), per file planned.

    bench/preview_reply_bench.py SOURCE EMPTY RUNS BUILD...

Each BUILD is a bench-preset build folder; SOURCE a tree made by
`plan_bench generate`, EMPTY an empty folder. KOVA_BENCH_CPUS (a taskset list
such as "0,1") runs the harnesses on those cores only. Prints the median and
the runs of each build, with the load average.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


PEAK_FILE = tempfile.NamedTemporaryFile(prefix="kova-reply-peak-", delete=False).name


def pinned(command):
    # The peak is read by /usr/bin/time, which starts the harness from a small
    # process: a child of this one would count this one's memory at its fork.
    cpus = os.environ.get("KOVA_BENCH_CPUS")
    timed = ["/usr/bin/time", "-o", PEAK_FILE, "-f", "%M"]
    return timed + (["taskset", "-c", cpus] if cpus else []) + command


def peak_kib():
    with open(PEAK_FILE) as f:
        return int(f.read().split()[-1])


def reply_seconds(harness, source, empty):
    request = json.dumps({"id": 1, "cmd": "preview_sync",
                          "args": {"sourceDir": source, "destDir": empty, "mode": "ExactMirror",
                                   "missingPolicy": "RestoreToDestination"}}) + "\n"
    process = subprocess.Popen(pinned([harness]), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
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
    items = line.count(b'"relative_path"')
    process.stdin.close()
    process.stdout.read()
    process.wait()
    return elapsed, peak_kib(), items


def idle_kib(harness):
    subprocess.run(pinned([harness]), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    return peak_kib()


def main():
    source, empty, runs, builds = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    times = {build: [] for build in builds}
    peaks = {build: [] for build in builds}
    items = 0
    for run in range(runs):
        order = builds if run % 2 == 0 else list(reversed(builds))
        for build in order:
            seconds, peak, items = reply_seconds(os.path.join(build, "tools/harness/kova-harness"), source, empty)
            times[build].append(seconds)
            peaks[build].append(peak)
    print("load average:", open("/proc/loadavg").read().split()[:3], f"{os.cpu_count()} cores,",
          f"cpus {os.environ.get('KOVA_BENCH_CPUS', 'all')}, {items} items")
    for build in builds:
        idle = idle_kib(os.path.join(build, "tools/harness/kova-harness"))
        peak = statistics.median(peaks[build])
        print(f"{build}: median {statistics.median(times[build]):.3f} s, runs "
              + " ".join(f"{t:.3f}" for t in times[build])
              + f"; peak {peak:.0f} KiB, idle {idle} KiB, {(peak - idle) * 1024 / max(items, 1):.0f} B/item beyond idle")


if __name__ == "__main__":
    main()
