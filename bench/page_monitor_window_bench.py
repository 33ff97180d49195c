#!/usr/bin/env python3
"""The live monitor and the dry-run table in the real window.

Not a test: starts the application under a virtual X server the way the
window test does (openbox, WebKitWebDriver, with --test-event-burst) and
measures, in the page, with the probe of bench/page_monitor_probe.js:

- 100,000 backup-progress events emitted by a worker thread of the native
  side (plugin:test.emit_burst) and applied to the monitor and its feed: the
  time until all are applied and drawn, how many batches the window's event
  hub made of them, and the longest gap between two frames the page drew;
- a dry-run table of 100,000 rows drawn into the preview dialog.

    xvfb-run -a -s "-screen 0 1600x1000x24" \\
        python3 bench/page_monitor_window_bench.py build/ci/src/shell/kovabackup [rounds]
"""
import os
import shutil
import statistics
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shell"))
import window_test  # noqa: E402  (the window test's application driver)

with open(os.path.join(HERE, "page_monitor_probe.js"), encoding="utf-8") as f:
    PROBE = f.read() + "\narguments[arguments.length - 1](true);\n"

EVENTS = 100000
ROWS = 100000


class Bench(unittest.TestCase):
    rounds = 3
    bursts = []
    tables = []
    setUpClass = window_test.WindowTest.setUpClass
    tearDownClass = window_test.WindowTest.tearDownClass
    setUp = window_test.WindowTest.setUp

    def test_monitor_and_table(self):
        for _ in range(self.rounds):
            home = tempfile.mkdtemp(prefix="kova-monitor-", dir=self.tmp)
            app = window_test.App(self, home, ["--test-event-burst"])
            app.driver.run(PROBE)
            burst = app.driver.run("window.kovaMonitorProbe.nativeBurst(arguments[0]).then(arguments[1]);", EVENTS)
            self.assertEqual((burst["feedLines"], burst["count"], burst["percent"]),
                             (EVENTS + 1, "%d operations" % (EVENTS + 1), "100%"), burst)
            self.bursts.append(burst)
            table = app.driver.run("window.kovaMonitorProbe.dryRunTable(arguments[0]).then(arguments[1]);", ROWS)
            self.assertEqual((table["rows"], table["lastRowShown"]), (ROWS, True), table)
            self.tables.append(table)
            app.close()
            app.wait_exit()


def summary(values):
    return "%6.0f ms (min %.0f, max %.0f)" % (statistics.median(values), min(values), max(values))


if __name__ == "__main__":
    window_test.APP = os.path.abspath(sys.argv[1])
    window_test.SCREENSHOT_DIR = tempfile.mkdtemp(prefix="kova-bench-shots-")
    if len(sys.argv) > 2:
        Bench.rounds = int(sys.argv[2])
    if any(shutil.which(t) is None for t in ("openbox", "wmctrl", "WebKitWebDriver")):
        sys.exit("needs openbox, wmctrl and WebKitWebDriver (scripts/install-deps.sh)")
    unittest.main(argv=[sys.argv[0], "Bench"], exit=False, verbosity=0)
    shutil.rmtree(window_test.SCREENSHOT_DIR, ignore_errors=True)
    if Bench.bursts:
        b = Bench.bursts
        print("%d events from the native side, %d rounds (batches: %s), medians:"
              % (EVENTS, len(b), ", ".join(str(x["flushes"]) for x in b)))
        print("  applied:                    " + summary([x["appliedMs"] for x in b]))
        print("  applied and drawn:          " + summary([x["paintedMs"] for x in b]))
        print("  longest gap between frames: " + summary([x["longestFrameGapMs"] for x in b]))
        print("  longest batch in the page:  " + summary([x["longestPageWorkMs"] for x in b]))
    if Bench.tables:
        t = Bench.tables
        print("dry-run table of %d rows, %d rounds, medians:" % (ROWS, len(t)))
        print("  drawn (with its layout):    " + summary([x["drawnMs"] for x in t]))
        print("  to the next frame:          " + summary([x["paintedMs"] for x in t]))
        print("  scrolled to the last row:   " + summary([x["scrollToEndMs"] for x in t]))
