#!/usr/bin/env python3
"""Start-up of the real window: what the screen shows, and when, from the process's start.

Not a test. Starts the application several times in a virtual X server of its
own, the way the window test starts it (openbox, WebKitWebDriver, a proxy that
refuses the network), and watches the screen (tests/shell/screen_watch.py)
from before each start. For each start it prints, from the process's start:

  window   the first frame in which the window is on the screen, and what it shows
  page     the first frame that shows the page (the rail beside the main column)
  page loaded  the page's navigation start to its DOMContentLoaded
  names    the page's mark `kova-tree-drawn`: the tree of the common folders and
           the drives drawn, the first drive listed with its entries' names
  sizes    the page's mark `kova-tree-sized`: every folder size of that listing shown
  flash    frames drawn in the other theme than the stored one (should be none)

One warm-up start first stores the theme (and lets the web view fill its caches);
the timed starts then start as a returning user's would.

    python3 bench/page_startup_bench.py build/ci/src/shell/kovabackup [options]
      --starts N       timed starts (default 5)
      --theme T        stored theme, dark (default) or light
      --cold           drop the page cache before each start (needs root)
      --load N         N busy processes run beside each start
      --direct         start the program itself, without WebDriver (screen only,
                       no page marks): shows what the automation costs
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shell"))
import screen_watch  # noqa: E402
import window_test  # noqa: E402  (the window test's application driver)

MARKS = """
const done = arguments[arguments.length - 1];
const at = name => { const m = performance.getEntriesByName(name)[0]; return m ? m.startTime : null; };
const nav = performance.getEntriesByType('navigation')[0];
(function check(tries) {
  if (at('kova-tree-sized') === null && tries > 0) { setTimeout(() => check(tries - 1), 20); return; }
  done({origin: performance.timeOrigin, names: at('kova-tree-drawn'), sizes: at('kova-tree-sized'),
        ready: nav ? nav.domContentLoadedEventStart : null});
})(arguments[0]);
"""


def process_start_epoch(pid):
    """Wall-clock start of a process in seconds, from /proc (10 ms steps)."""
    with open("/proc/stat") as f:
        boot = next(int(line.split()[1]) for line in f if line.startswith("btime "))
    with open("/proc/%d/stat" % pid) as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    return boot + ticks / os.sysconf("SC_CLK_TCK")


class Runner:
    """Stands in for the window test's TestCase: a folder and clean-ups."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.cleanups = []

    def addCleanup(self, function, *args):
        self.cleanups.append((function, args))

    def clean(self):
        while self.cleanups:
            function, args = self.cleanups.pop()
            try:
                function(*args)
            except Exception:  # a run that failed half way still tidies up
                pass


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def busy_processes(count):
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def measure_with_driver(runner, home, watcher, sizes_wait_s):
    watcher.start()
    app = window_test.App(runner, home)
    with open(app.pid_file) as f:
        pid = int(f.read().strip())
    marks = app.driver.run(MARKS, int(sizes_wait_s * 50), timeout=sizes_wait_s + 60)
    frames = watcher.stop()
    start = process_start_epoch(pid)
    app.close()
    app.wait_exit()
    page_time = lambda name: None if marks[name] is None else (marks["origin"] + marks[name]) / 1000.0 - start
    return start, frames, {"names": page_time("names"), "sizes": page_time("sizes"), "ready": page_time("ready"),
                           "navigation": marks["origin"] / 1000.0 - start}


def measure_direct(home, watcher, env):
    watcher.start()
    started = time.time()
    process = subprocess.Popen([window_test.APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 60
    while time.time() < deadline and not any(f.kind == "page" for f in watcher.frames):
        time.sleep(0.05)
    time.sleep(1.0)  # what follows the first frame of the page, for the flash count
    frames = watcher.stop()
    process.terminate()
    process.wait(30)
    # The next start must not see this one's window.
    deadline = time.time() + 30
    while time.time() < deadline and any(c != watcher.root for c in watcher.sample()):
        time.sleep(0.05)
    return started, frames, {"names": None, "sizes": None, "ready": None, "navigation": None}


def summarise(start, frames, marks, theme):
    shown = [f for f in frames if f.kind != "nothing"]
    window = shown[0] if shown else None
    page = next((f for f in shown if f.kind == "page"), None)
    other = "light" if theme == "dark" else "dark"
    flashes = [f for f in shown if f.shade == other]
    return {
        "window": None if window is None else window.at - start,
        "window_shows": "-" if window is None else window.describe(),
        "page": None if page is None else page.at - start,
        "page_shows": "-" if page is None else page.describe(),
        "names": marks["names"],
        "sizes": marks["sizes"],
        "ready": marks["ready"],
        "navigation": marks["navigation"],
        "flashes": len(flashes),
        "flash_first": flashes[0].describe() if flashes else "",
    }


def ms(value):
    return "     -" if value is None else "%6.0f" % (value * 1000.0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--theme", choices=("dark", "light"), default="dark")
    parser.add_argument("--cold", action="store_true")
    parser.add_argument("--load", type=int, default=0)
    parser.add_argument("--direct", action="store_true")
    parser.add_argument("--sizes-wait", type=float, default=300.0, help="seconds to wait for the sizes")
    options = parser.parse_args()
    missing = [t for t in ("Xvfb", "openbox", "wmctrl", "WebKitWebDriver") if shutil.which(t) is None]
    if missing:
        sys.exit("needs " + ", ".join(missing) + " (scripts/install-deps.sh)")

    window_test.APP = os.path.abspath(options.app)
    tmp = tempfile.mkdtemp(prefix="kova-start-bench-")
    screen_dir = os.path.join(tmp, "screen")
    os.mkdir(screen_dir)
    xvfb, display = screen_watch.start_xvfb(screen_dir)
    os.environ["DISPLAY"] = display
    window_test.PROXY = window_test.RefusingProxy()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    busy = []
    runner = Runner(tmp)
    results = []
    try:
        time.sleep(0.5)  # openbox takes the screen
        framebuffer = screen_watch.Framebuffer(os.path.join(screen_dir, "Xvfb_screen0"))
        watcher = screen_watch.ScreenWatcher(framebuffer)
        home = os.path.join(tmp, "home")
        # The returning user: the theme stored, the web view's caches filled.
        warm = window_test.App(runner, home)
        warm.driver.run("applyTheme(arguments[0]); arguments[1](true);", options.theme)
        warm.close()
        warm.wait_exit()
        runner.clean()
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"))
        env.update(window_test.PROXY.env)
        busy = busy_processes(options.load)
        for _ in range(options.starts):
            if options.cold:
                drop_caches()
            load = os.getloadavg()[0]
            if options.direct:
                start, frames, marks = measure_direct(home, watcher, env)
            else:
                start, frames, marks = measure_with_driver(runner, home, watcher, options.sizes_wait)
                runner.clean()
            row = summarise(start, frames, marks, options.theme)
            row["load"] = load
            results.append(row)
            loaded = "-" if row["navigation"] is None else "%s to %s ms" % (
                ms(row["navigation"]).strip(), ms(row["ready"]).strip())
            print("window %s ms (%s)  page %s ms (%s)  names %s ms  sizes %s ms  flashes %d %s  "
                  "[page loaded %s; load %.1f]"
                  % (ms(row["window"]), row["window_shows"], ms(row["page"]), row["page_shows"],
                     ms(row["names"]), ms(row["sizes"]), row["flashes"], row["flash_first"], loaded, load),
                  flush=True)
    finally:
        for process in busy:
            process.kill()
            process.wait()
        runner.clean()
        wm.terminate()
        wm.wait(10)
        window_test.PROXY.close()
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)

    def median(key):
        values = [r[key] for r in results if r[key] is not None]
        return statistics.median(values) if values else None

    print("median of %d starts (%s theme%s%s%s): window %s ms, page %s ms, names %s ms, sizes %s ms; "
          "starts with a flash: %d; load %.1f to %.1f"
          % (len(results), options.theme, ", cold" if options.cold else "",
             ", %d busy processes" % options.load if options.load else "", ", direct" if options.direct else "",
             ms(median("window")).strip(), ms(median("page")).strip(), ms(median("names")).strip(),
             ms(median("sizes")).strip(), sum(1 for r in results if r["flashes"]),
             min(r["load"] for r in results), max(r["load"] for r in results)))


if __name__ == "__main__":
    main()
