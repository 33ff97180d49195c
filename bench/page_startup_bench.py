#!/usr/bin/env python3
"""Time from the window's start to a drawn source tree, in the real window.

Not a test: starts the application several times under a virtual X server the
way the window test does (openbox, WebKitWebDriver) and prints, for each start,
the time from the process's start to the page's mark `kova-tree-drawn` (the
tree of the common folders and the drives, with the first drive listed at
depth 1 with sizes), and how much of it passed inside the page.

    xvfb-run -a -s "-screen 0 1600x1000x24" \\
        python3 bench/page_startup_bench.py build/ci/src/shell/kovabackup [starts]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "shell"))
import window_test  # noqa: E402  (the window test's application driver)

MARK = """
const done = arguments[arguments.length - 1];
const mark = performance.getEntriesByName('kova-tree-drawn')[0];
done({origin: performance.timeOrigin, drawn: mark ? mark.startTime : null});
"""


def process_start_epoch(pid):
    """Wall-clock start of a process in seconds, from /proc (10 ms steps)."""
    with open("/proc/stat") as f:
        boot = next(int(line.split()[1]) for line in f if line.startswith("btime "))
    with open("/proc/%d/stat" % pid) as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    return boot + ticks / os.sysconf("SC_CLK_TCK")


class Bench(unittest.TestCase):
    starts = 5
    results = []
    # The window test's window manager and temporary folders.
    setUpClass = window_test.WindowTest.setUpClass
    tearDownClass = window_test.WindowTest.tearDownClass
    setUp = window_test.WindowTest.setUp

    def test_start_to_drawn_tree(self):
        for _ in range(self.starts):
            home = tempfile.mkdtemp(prefix="kova-start-", dir=self.tmp)
            app = window_test.App(self, home)
            with open(app.pid_file) as f:
                pid = int(f.read().strip())
            mark = app.driver.run(MARK)
            self.assertIsNotNone(mark["drawn"])
            total = (mark["origin"] + mark["drawn"]) / 1000.0 - process_start_epoch(pid)
            self.results.append((total * 1000.0, mark["drawn"]))
            app.close()
            app.wait_exit()


if __name__ == "__main__":
    window_test.APP = os.path.abspath(sys.argv[1])
    window_test.SCREENSHOT_DIR = tempfile.mkdtemp(prefix="kova-bench-shots-")
    if len(sys.argv) > 2:
        Bench.starts = int(sys.argv[2])
    if any(shutil.which(t) is None for t in ("openbox", "wmctrl", "WebKitWebDriver")):
        sys.exit("needs openbox, wmctrl and WebKitWebDriver (scripts/install-deps.sh)")
    unittest.main(argv=[sys.argv[0], "Bench"], exit=False, verbosity=0)
    shutil.rmtree(window_test.SCREENSHOT_DIR, ignore_errors=True)
    totals = [r[0] for r in Bench.results]
    pages = [r[1] for r in Bench.results]
    for total, page in Bench.results:
        print("start to drawn tree: %6.0f ms   (inside the page: %6.0f ms)" % (total, page))
    if totals:
        print("median over %d starts: %.0f ms (inside the page: %.0f ms)"
              % (len(totals), statistics.median(totals), statistics.median(pages)))
