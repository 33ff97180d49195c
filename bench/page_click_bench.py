#!/usr/bin/env python3
"""How soon the real window answers a click or a key.

Not a test. Starts the application in a virtual X server of its own (1600x1000,
kept in a file so the screen can be read without asking the server), the way
the window test does (openbox, WebKitWebDriver, a proxy that refuses the
network), and gives it a person's input through the server's XTEST extension
(tests/shell/x_input.py): a press that does not wait for the page. For each
click it watches the screen region where the answer appears
(tests/shell/screen_watch.py, every 2 ms) and takes the time from the press to
the first change there, which is the click's next frame on the screen. In the
page a probe records when each event's handler ran and when the frame after
it was finished, which splits that time into the wait before the page saw the
press and the page's frame.

What is clicked, in both themes:
  tree      a folder's tick box in the source tree (ticked, then cleared)
  step      the six step tabs in turn
  dialog    the rail's Settings, History and Updates (each closed with Escape)
  pause     Pause and Resume of the live monitor while a backup of 20,000
            small files runs, until "Backup paused" / "Backing up files..." shows
  typing    a name typed at 20 keys a second into the profile name and into the
            tree's filter: from each key to the frame that shows it, and how many
            frames were finished after a key was typed without showing it yet

It also prints the processor time each click cost the web process, the
application (its window; during a run also the run's own work) and the X server.

    python3 bench/page_click_bench.py build/ci/src/shell/kovabackup [--rounds N] [--theme light|dark|both]
        [--style FILE] [--only tree,step,dialog,typing,pause]

--style adds the rules of FILE after the page's own (a constructed style sheet),
which tells what one property costs without building the program again.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shell"))
import screen_watch  # noqa: E402
import window_test  # noqa: E402  (the window test's application driver)
import x_input  # noqa: E402

SMALL_FILES = 20000
TYPED = "Docs nightly backup"

# Records, in wall-clock milliseconds, when each press, click, key and input was
# handled and when the frame after it was finished (a task posted from the frame's
# animation callback runs once that frame's drawing is done).
PROBE = """
const done = arguments[arguments.length - 1];
if (!window.kovaInputProbe) {
  const log = [];
  const now = () => performance.timeOrigin + performance.now();
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => { const t = now(); waiting.splice(0).forEach(e => e.frame = t); };
  function record(event) {
    const entry = {type: event.type, at: now(), frame: null,
                   value: event.target && 'value' in event.target ? String(event.target.value) : null};
    log.push(entry);
    if (waiting.push(entry) === 1) requestAnimationFrame(() => channel.port2.postMessage(0));
  }
  ['mousedown', 'click', 'keydown', 'input'].forEach(t => window.addEventListener(t, record, true));
  // Every frame's end while `frames` is on (for typing: frames that did not yet show a key).
  let frames = null;
  const frameChannel = new MessageChannel();
  frameChannel.port1.onmessage = () => { if (frames) { frames.push(now()); requestAnimationFrame(tick); } };
  function tick() { frameChannel.port2.postMessage(0); }
  window.kovaInputProbe = {
    take: () => log.splice(0),
    watchFrames: () => { frames = []; requestAnimationFrame(tick); },
    frames: () => { const f = frames; frames = null; return f; }
  };
}
done(true);
"""

TAKE = "arguments[0](window.kovaInputProbe.take());"

RECT = """
const [selector, done] = arguments;
const el = document.querySelector(selector);
if (!el) { done(null); return; }
el.scrollIntoView({block: 'nearest'});
const r = el.getBoundingClientRect();
done({x: r.left, y: r.top, w: r.width, h: r.height, top: screen.height - window.innerHeight});
"""


def descendants(pid):
    """The process `pid` and every process below it: (pid, name)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    text = f.read()
            except OSError:
                continue
            name = text[text.index("(") + 1:text.rindex(")")]
            parent = int(text.rsplit(")", 1)[1].split()[1])
            children.setdefault(parent, []).append((int(entry), name))
    found, todo = [], [(pid, "")]
    while todo:
        at = todo.pop()
        found.append(at)
        todo.extend(children.get(at[0], []))
    return found


def cpu_ms(pid):
    """User and system time a process has used so far, in milliseconds."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


class Screen:
    def __init__(self, path):
        self.fb = screen_watch.Framebuffer(path)

    def region(self, x, y, w, h):
        fb = self.fb
        x, y = max(0, int(x)), max(0, int(y))
        w, h = min(int(w), fb.width - x), min(int(h), fb.height - y)
        rows = []
        for row in range(y, y + h):
            at = fb._offset + row * fb._bytes_per_line + x * 4
            rows.append(fb._map[at:at + w * 4])
        return b"".join(rows)

    def changed_after(self, box, before, timeout=10.0):
        """Wall-clock time of the first change of `box` from `before`, or None."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.region(*box) != before:
                return time.time()
            time.sleep(0.002)
        return None

    def settle(self, box, quiet=0.3, timeout=10.0):
        """Waits until `box` has not changed for `quiet` seconds."""
        last, since, deadline = self.region(*box), time.time(), time.time() + timeout
        while time.time() < deadline and time.time() - since < quiet:
            time.sleep(0.01)
            now = self.region(*box)
            if now != last:
                last, since = now, time.time()


class Bench(unittest.TestCase):
    rounds = 3
    themes = ("light", "dark")
    style = None
    only = ("tree", "step", "dialog", "typing", "pause")
    screen = None
    results = {}
    loads = []

    setUpClass = window_test.WindowTest.setUpClass
    tearDownClass = window_test.WindowTest.tearDownClass
    setUp = window_test.WindowTest.setUp

    def note(self, what, ms, page=None):
        self.results.setdefault(what, []).append((ms, page))

    def rect(self, app, selector):
        r = app.driver.run(RECT, selector)
        self.assertIsNotNone(r, selector)
        return r

    def click(self, app, selector, watch=None, what=None, wait_until=None):
        """Clicks the middle of `selector` as a person would and measures until `watch`
        (a selector; by default the clicked element) changes on the screen."""
        target = self.rect(app, selector)
        box_of = self.rect(app, watch) if watch else target
        box = (box_of["x"], box_of["y"] + box_of["top"], box_of["w"], box_of["h"])
        x, y = target["x"] + target["w"] / 2, target["y"] + target["top"] + target["h"] / 2
        # The pointer comes first, so its hover state is drawn before the press.
        self.input.move(x, y)
        self.screen.settle(box)
        app.driver.run(TAKE)
        before = self.screen.region(*box)
        cpu = self.cpu()
        sent = self.input.click(x, y)
        seen = self.screen.changed_after(box, before)
        self.assertIsNotNone(seen, "no change on the screen after a click on " + selector)
        if wait_until:
            app.driver.run("const done = arguments[0]; (function check() {"
                           " if (%s) done(true); else setTimeout(check, 10); })();" % wait_until)
        self.screen.settle(box)
        if what:
            used = self.cpu()
            for key in used:
                self.results.setdefault("cpu " + what, {}).setdefault(key, []).append(used[key] - cpu.get(key, 0))
        log = app.driver.run(TAKE)
        press = next((e for e in log if e["type"] == "mousedown"), None)
        click = next((e for e in log if e["type"] == "click"), None)
        page = None
        if press and click and click["frame"]:
            page = (press["at"] - sent * 1000, click["frame"] - click["at"])
        if what:
            self.note(what, (seen - sent) * 1000, page)
        return seen

    def watch_cpu(self, app):
        """The processes whose time a click costs: the application (its window), its web
        process and the X server."""
        with open(app.pid_file) as f:
            pid = int(f.read().strip())
        self.cpu_pids = {"X server": self.xvfb_pid}
        for child, name in descendants(pid):
            if child == pid:
                self.cpu_pids["window"] = child
            elif name.startswith("WebKitWebProces"):
                self.cpu_pids["web process"] = child

    def cpu(self):
        return {key: cpu_ms(pid) for key, pid in self.cpu_pids.items()}

    def load(self):
        with open("/proc/loadavg") as f:
            self.loads.append(float(f.read().split()[0]))

    def make_home(self):
        """Music holds a few folders (its tick is the tree's); Documents holds the
        20,000 small files that the backup copies."""
        home = os.path.join(self.tmp, "user")
        for name in ("Projects", "Letters", "Scans"):
            os.makedirs(os.path.join(home, "Music", name))
        docs = os.path.join(home, "Documents")
        for d in range(20):
            folder = os.path.join(docs, "folder %02d" % d)
            os.makedirs(folder)
            for i in range(SMALL_FILES // 20):
                with open(os.path.join(folder, "file %04d.txt" % i), "wb") as f:
                    f.write(b"k" * (64 + i % 512))
        return home, os.path.join(home, "Music"), docs

    def test_clicks(self):
        home, music, docs = self.make_home()
        for theme in self.themes:
            app = window_test.App(self, os.path.join(self.tmp, "app-" + theme), env={"HOME": home})
            # The folder sizes of the first drive are walked in the background after start;
            # the clicks are measured once they are all shown.
            app.driver.run("const done = arguments[0]; (function sized() {"
                           " if (performance.getEntriesByName('kova-tree-sized').length) done(true);"
                           " else setTimeout(sized, 100); })();")
            app.driver.run(PROBE)
            self.watch_cpu(app)
            app.driver.run("applyTheme(arguments[0]); arguments[1](true);", theme)
            if self.style:
                app.driver.run("const sheet = new CSSStyleSheet(); sheet.replaceSync(arguments[0]);"
                               "document.adoptedStyleSheets = [sheet]; arguments[1](true);", self.style)
            time.sleep(1.0)
            self.load()
            if "tree" in self.only:
                self.measure_tree(app, theme, music)
            if "step" in self.only:
                self.measure_tabs(app, theme)
            if "dialog" in self.only:
                self.measure_dialogs(app, theme)
            if "typing" in self.only:
                self.measure_typing(app, theme)
            if "pause" in self.only:
                self.measure_pause(app, theme, docs)
            self.load()
            app.close()
            app.wait_exit()

    def measure_tree(self, app, theme, folder):
        tick = '.tree-node-row[data-node-path="%s"] .tree-node-checkbox' % folder
        for _ in range(self.rounds):
            for _ in range(2):
                self.click(app, tick, what="tree tick (%s)" % theme)
                time.sleep(0.2)

    def measure_tabs(self, app, theme):
        for _ in range(self.rounds):
            for step in (2, 3, 4, 5, 6, 1):
                self.click(app, '.step-tab-btn[data-step="%d"]' % step, watch=".step-workspace-container",
                           what="step tab (%s)" % theme)
                time.sleep(0.2)

    def measure_dialogs(self, app, theme):
        centre = ".app-main-layout"
        for _ in range(self.rounds):
            for name, dialog in (("settings", "settings-modal"), ("history", "history-modal"),
                                 ("updates", "update-modal")):
                self.click(app, "#nav-btn-" + name, watch=centre, what="dialog %s (%s)" % (name, theme),
                           wait_until="!document.getElementById('%s').classList.contains('hidden')" % dialog)
                time.sleep(0.3)
                self.input.key_name("Escape")
                app.driver.run("const done = arguments[0]; (function check() {"
                               " if (document.getElementById('%s').classList.contains('hidden')) done(true);"
                               " else setTimeout(check, 10); })();" % dialog)
                time.sleep(0.3)

    def measure_typing(self, app, theme):
        for field_id, step, what in (("profile-name-input", 5, "profile name"),
                                     ("tree-search-filter", 1, "tree filter")):
            app.driver.run("goToStep(%d); document.getElementById('%s').value = ''; arguments[0](true);"
                           % (step, field_id))
            field = self.rect(app, "#" + field_id)
            box = (field["x"], field["y"] + field["top"], field["w"], field["h"])
            self.screen.settle(box)
            self.input.click(field["x"] + field["w"] / 2, field["y"] + field["top"] + field["h"] / 2)
            self.screen.settle(box)
            app.driver.run("window.kovaInputProbe.take(); window.kovaInputProbe.watchFrames(); arguments[0](true);")
            sent = self.input.type(TYPED, 20)
            app.driver.run("const done = arguments[0]; (function check() {"
                           " if (document.getElementById('%s').value.length >= %d) done(true);"
                           " else setTimeout(check, 10); })();" % (field_id, len(TYPED)))
            time.sleep(0.3)
            frames = app.driver.run("arguments[0](window.kovaInputProbe.frames());")
            inputs = [e for e in app.driver.run(TAKE) if e["type"] == "input" and e["frame"]]
            self.assertEqual(inputs[-1]["value"], TYPED)
            late = 0
            for i, at in enumerate(sent):
                shown = next(e for e in inputs if len(e["value"]) > i)
                self.note("typing %s, key to frame (%s)" % (what, theme), shown["frame"] - at * 1000,
                          (shown["at"] - at * 1000, shown["frame"] - shown["at"]))
                # Frames finished after the key was sent that did not show it yet.
                late = max(late, sum(1 for f in frames if at * 1000 < f < shown["frame"]))
            self.note("typing %s, frames late at most (%s)" % (what, theme), late)
            app.driver.run("document.getElementById('%s').value = ''; filterTreeNodes(''); goToStep(1);"
                           "arguments[0](true);" % field_id)

    def measure_pause(self, app, theme, small):
        dest = os.path.join(self.tmp, "dest-" + theme)
        app.driver.run("""
            const [small, dest, done] = arguments;
            const row = Array.from(document.querySelectorAll('.tree-node-row')).find(r => r.dataset.nodePath === small);
            row.querySelector('.tree-node-checkbox').click();
            goToStep(4);
            const field = document.getElementById('dest-path-input');
            field.value = dest;
            field.dispatchEvent(new Event('input', {bubbles: true}));
            (function sized() { if (totalSourceFiles === %d) { goToStep(6); done(true); } else setTimeout(sized, 20); })();
        """ % SMALL_FILES, small, dest)
        app.driver.run("document.getElementById('btn-start-backup').click();"
                       "const done = arguments[0]; (function started() {"
                       " if (Number(document.getElementById('stat-files-processed').textContent) > 200) done(true);"
                       " else setTimeout(started, 10); })();")
        self.load()
        for _ in range(self.rounds):
            if not app.driver.run("arguments[0](isBackupRunning);"):
                break
            self.click(app, "#btn-pause-backup", watch="#monitor-headline", what="pause (%s)" % theme,
                       wait_until="isBackupPaused")
            time.sleep(0.5)
            self.click(app, "#btn-pause-backup", watch="#monitor-headline", what="resume (%s)" % theme,
                       wait_until="!isBackupPaused")
            time.sleep(0.4)
        app.driver.run("const done = arguments[0]; (function finished() {"
                       " if (backupFinishedProcessed && !wizardRunInFlight) done(true); else setTimeout(finished, 50); })();")


def figures(values):
    return "median %4.0f ms, max %4.0f ms" % (statistics.median(values), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--theme", choices=("light", "dark", "both"), default="both")
    parser.add_argument("--style")
    parser.add_argument("--only", default=",".join(Bench.only))
    options = parser.parse_args()
    if options.style:
        with open(options.style, encoding="utf-8") as f:
            Bench.style = f.read()
    Bench.only = tuple(options.only.split(","))
    missing = [t for t in ("Xvfb", "openbox", "wmctrl", "WebKitWebDriver") if shutil.which(t) is None]
    if missing:
        sys.exit("needs " + ", ".join(missing) + " (scripts/install-deps.sh)")
    window_test.APP = os.path.abspath(options.app)
    window_test.SCREENSHOT_DIR = tempfile.mkdtemp(prefix="kova-bench-shots-")
    Bench.rounds = options.rounds
    Bench.themes = ("light", "dark") if options.theme == "both" else (options.theme,)
    screen_dir = tempfile.mkdtemp(prefix="kova-bench-screen-")
    xvfb, display = screen_watch.start_xvfb(screen_dir)
    os.environ["DISPLAY"] = display
    try:
        Bench.screen = Screen(os.path.join(screen_dir, "Xvfb_screen0"))
        Bench.input = x_input.XInput(display)
        Bench.xvfb_pid = xvfb.pid
        unittest.main(argv=[sys.argv[0], "Bench"], exit=False, verbosity=0)
    finally:
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(screen_dir, ignore_errors=True)
        shutil.rmtree(window_test.SCREENSHOT_DIR, ignore_errors=True)
    if Bench.loads:
        print("load average (1 min) during the run: %.1f to %.1f" % (min(Bench.loads), max(Bench.loads)))
    print("press to the next frame on the screen; in the page: press to its handler (wait) /"
          " click handler to the end of its frame (frame); cpu: processor time a click costs"
          " (mean, until its region is still)")
    for what, samples in Bench.results.items():
        if what.startswith("cpu "):
            print("  %-40s %s" % (what, ", ".join("%s %.0f ms" % (k, statistics.mean(v)) for k, v in samples.items())))
            continue
        values = [v for v, _ in samples]
        if "frames late" in what:
            print("  %-40s max %d" % (what, max(values)))
            continue
        line = "  %-40s %s (%d)" % (what, figures(values), len(values))
        pages = [p for _, p in samples if p]
        if pages:
            line += "; page: wait %s / frame %s" % (
                "%.0f" % statistics.median(p[0] for p in pages), "%.0f ms" % statistics.median(p[1] for p in pages))
        print(line)


if __name__ == "__main__":
    main()
