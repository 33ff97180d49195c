#!/usr/bin/env python3
"""The real application window under a virtual X server.

Each test starts the built application the way a person would, with a small
window manager (openbox) running, and drives its web view through
WebKitWebDriver: the application is started with --test-automation, which lets
a WebDriver session take over its own view. Windows are closed with
`wmctrl -c`, the path of a click on the title bar's close button.

Run by run_window_test.sh inside xvfb-run:  window_test.py PATH/TO/kovabackup
"""
import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

import screen_watch

APP = None
SCREENSHOT_DIR = None
START_TIMEOUT = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, timeout, what):
    """Polls a condition until it holds; fails the test with `what` if it never does."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class WebDriverError(Exception):
    pass


class WebDriver:
    """The few WebDriver calls the tests need, over Python's standard library."""

    def __init__(self, env):
        self.port = free_port()
        self.process = subprocess.Popen(
            ["WebKitWebDriver", "--port=%d" % self.port],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = None
        wait_for(self._ready, 20, "WebKitWebDriver to answer")

    def _ready(self):
        try:
            return self.call("GET", "/status").get("ready", False)
        except (OSError, WebDriverError):
            return False

    def call(self, method, path, body=None, timeout=START_TIMEOUT):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace"))

    def start(self, binary, args):
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}})
        self.session = value["sessionId"]
        self.call("POST", "/session/%s/timeouts" % self.session, {"script": 300000})
        return value["capabilities"]

    def run(self, script, *args, timeout=300):
        """Runs an async script: its last argument is the function to call with the result."""
        return self.call("POST", "/session/%s/execute/async" % self.session,
                         {"script": script, "args": list(args)}, timeout=timeout)

    def url(self):
        return self.call("GET", "/session/%s/url" % self.session)

    def quit(self):
        if self.session:
            try:
                self.call("DELETE", "/session/" + self.session, timeout=10)
            except (OSError, WebDriverError):
                pass
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


# Resolves with the outcome of invoke(): ["ok", value] or ["err", error].
INVOKE = """
const done = arguments[arguments.length - 1];
window.kova.invoke(arguments[0], arguments[1]).then(
    v => done(["ok", v]), e => done(["err", e]));
"""

# Waits in the page until it has drawn its source tree (the roots and the
# listing of the first drive).
PAGE_READY = """
const done = arguments[arguments.length - 1];
(function check() {
  const loading = document.getElementById('tree-loading');
  const rows = document.querySelectorAll('#tree-root-container .tree-node-row');
  if (document.readyState === 'complete' && loading && loading.classList.contains('hidden') && rows.length) {
    done({url: location.href, items: rows.length, sep: window.kova && window.kova.path.sep,
          ms: performance.now()});
  } else {
    setTimeout(check, 20);
  }
})();
"""

# What the tree shows: section headings, root rows (name, path, open) and the
# rows below the opened drive.
TREE = """
const done = arguments[arguments.length - 1];
const groups = Array.from(document.querySelectorAll('#tree-root-container > .tree-node-group'));
done({
  sections: Array.from(document.querySelectorAll('.tree-section-divider')).map(d => d.textContent),
  roots: groups.map(g => [g.querySelector('.tree-node-title').textContent, g.dataset.treePath,
                          !!g.querySelector('.tree-sub-container')]),
  children: groups.filter(g => g.querySelector('.tree-sub-container')).map(g =>
      Array.from(g.querySelectorAll('.tree-sub-container > .tree-node-chunk > .tree-node-group')).length),
  theme: document.documentElement.dataset.theme,
  cardBg: getComputedStyle(document.documentElement).getPropertyValue('--card-bg').trim(),
  about: document.getElementById('about-version-badge').textContent
});
"""


# Makes `calls` calls, half of them one after another and the rest in bursts
# of `burst` at once, while real backup runs (one after another, each into a
# new folder) send backup-progress events. Nine calls in ten answer with a
# text of 1 to 100 KB (20 KB on average) whose every character is checked, the tenth is a
# scan_folder of a folder with `entries` sub-folders. Resolves with what went
# wrong and how much happened.
CALLS_DURING_RUNS = """
const [folder, entries, source, destination, calls, burst, first] = arguments;
const done = arguments[arguments.length - 1];
const sizes = [1024, 1500, 2500, 4000, 6000, 10000, 100 * 1024];
const cycle = '0123456789abcdefghijklmnopqrstuv';
const pattern = cycle.repeat(Math.ceil(100 * 1024 / cycle.length) + 1);
const wrong = [];
let events = 0, eventsDuringCalls = 0, finished = 0, runs = 0, callsDone = false;
function call(i) {
  if (i % 10 === 9) {
    return window.kova.invoke('scan_folder', {path: folder, depth: 0, sizes: false}).then(v => {
      if (!Array.isArray(v) || v.length !== entries) wrong.push([i, 'scan', Array.isArray(v) ? v.length : v]);
    });
  }
  const size = sizes[i % sizes.length];
  return window.kova.invoke('plugin:test.reply', {index: i, size: size}).then(v => {
    if (v.index !== i || v.text !== pattern.substr(i % cycle.length, size)) wrong.push([i, 'reply', size]);
  });
}
let lastRun = Promise.resolve();
function keepRunning() {
  if (callsDone) return;
  runs++;
  lastRun = window.kova.invoke('run_sync', {sourceDir: source, destDir: destination + '-' + first + '-' + runs,
      mode: 'SafeBackup', missingPolicy: 'RestoreToDestination', exclusions: []}).then(summary => {
    if (!summary.success) wrong.push(['run', summary]);
    keepRunning();
  });
}
(async () => {
  await window.kova.event.listen('backup-progress', e => {
    events++;
    if (!callsDone) eventsDuringCalls++;
    if (e.payload.is_finished) finished++;
  });
  keepRunning();
  const started = performance.now();
  let i = first;
  const end = first + calls;
  for (; i < first + calls / 2; i++) await call(i);
  while (i < end) {
    const all = [];
    for (let k = 0; k < burst && i < end; k++, i++) all.push(call(i));
    await Promise.all(all);
  }
  const ms = performance.now() - started;
  callsDone = true;
  await lastRun;
  done({wrong: wrong.slice(0, 5), wrongCount: wrong.length, runs: runs, finished: finished,
        events: events, eventsDuringCalls: eventsDuringCalls, ms: ms});
})().catch(e => done({error: String(e)}));
"""


class RefusingProxy:
    """A proxy on loopback that answers every request with 403 and records its
    target. Every run of the application gets it through the proxy variables,
    which libcurl (the native side's manifest and downloads) and the web view
    (the page's fallback request) both follow, so no window test reaches the
    update server or any other outside host."""

    def __init__(self):
        import http.server
        import threading
        refused = self.refused = []

        class Refuse(http.server.BaseHTTPRequestHandler):
            def refuse(self):
                refused.append(self.path)
                self.send_response(403)
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_CONNECT = do_GET = do_POST = do_HEAD = refuse

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Refuse)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.env = {name: url for name in ("http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")}
        self.env.update(no_proxy="127.0.0.1,localhost,::1", NO_PROXY="127.0.0.1,localhost,::1")

    def close(self):
        self.server.shutdown()
        self.server.server_close()


PROXY = None


class App:
    """One run of the application, started by WebKitWebDriver through a small
    wrapper that records its exit code and its output."""

    def __init__(self, test, home, args=(), env=None):
        self.dir = tempfile.mkdtemp(prefix="kova-window-", dir=test.tmp)
        self.exit_file = os.path.join(self.dir, "exit_code")
        self.out_file = os.path.join(self.dir, "stdout")
        self.err_file = os.path.join(self.dir, "stderr")
        wrapper = os.path.join(self.dir, "kovabackup.sh")
        self.pid_file = os.path.join(self.dir, "pid")
        # WebKitWebDriver ends the program it started with SIGTERM when its
        # session goes; the wrapper passes that on, so no window outlives its test.
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\n'
                    '"%s" "$@" >"%s" 2>"%s" &\n'
                    'child=$!\n'
                    'echo $child >"%s"\n'
                    'trap \'kill -TERM $child\' TERM INT\n'
                    'wait $child\n'
                    'echo $? >"%s"\n'
                    % (APP, self.out_file, self.err_file, self.pid_file, self.exit_file))
        os.chmod(wrapper, 0o755)
        wait_for(lambda: not [w for w in self.windows() if "KovaBackup" in w[3]], 30,
                 "earlier KovaBackup windows to go")
        self.windows_before = {w[0] for w in self.windows()}
        test.addCleanup(self.stop)
        environment = dict(os.environ)
        environment["XDG_DATA_HOME"] = os.path.join(home, "data")
        environment["XDG_CACHE_HOME"] = os.path.join(home, "cache")
        environment.update(PROXY.env)
        environment.update(env or {})
        self.driver = WebDriver(environment)
        test.addCleanup(self.driver.quit)
        self.capabilities = self.driver.start(wrapper, ["--test-automation"] + list(args))
        self.page = self.driver.run(PAGE_READY)
        self.window = self.main_window_id()

    def invoke(self, command, args=None):
        return self.driver.run(INVOKE, command, {} if args is None else args)

    def windows(self):
        """(id, width, height, title) of every window the window manager shows."""
        listing = subprocess.run(["wmctrl", "-lG"], capture_output=True, text=True).stdout
        found = []
        for line in listing.splitlines():
            parts = line.split(None, 7)
            if len(parts) == 8:
                found.append((parts[0], int(parts[4]), int(parts[5]), parts[7]))
        return found

    def stop(self):
        """Ends this run's application if it still runs (by its own process id)."""
        try:
            with open(self.pid_file) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            return
        if self.running(pid):
            os.kill(pid, 15)
        # Its windows must be gone before the next run's are looked for.
        wait_for(lambda: not self.running(pid), 30, "the application to end")

    @staticmethod
    def running(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except (OSError, IndexError):
            return False

    def main_window_id(self):
        def largest():
            ours = [w for w in self.windows() if w[3] == "KovaBackup" and w[0] not in self.windows_before]
            return max(ours, key=lambda w: w[1] * w[2])[0] if ours else None
        return wait_for(largest, 20, "the KovaBackup window")

    def close(self, window_id=None):
        subprocess.run(["wmctrl", "-i", "-c", window_id or self.window], check=True)

    def exit_code(self):
        try:
            with open(self.exit_file) as f:
                text = f.read().strip()
            return int(text) if text else None
        except FileNotFoundError:
            return None

    def wait_exit(self):
        wait_for(lambda: self.exit_code() is not None, 30, "the application to exit")
        return self.exit_code()

    def stderr(self):
        with open(self.err_file, errors="replace") as f:
            return f.read()

    def stdout(self):
        with open(self.out_file, errors="replace") as f:
            return f.read()


def opener_recorder(folder):
    """A stand-in for the system's opener (KOVA_OPENER) that records each
    target it is given; returns (program, opened), opened() listing them."""
    record = os.path.join(folder, "opened.txt")
    program = os.path.join(folder, "opener.sh")
    with open(program, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' % record)
    os.chmod(program, 0o755)

    def opened():
        try:
            with open(record) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    return program, opened


def screenshot(name):
    """Takes a picture of the whole screen; returns its path and how much the
    part below the title bar varies (0 for a single colour)."""
    path = os.path.join(SCREENSHOT_DIR, name)
    subprocess.run(["import", "-window", "root", path], check=True)
    deviation = subprocess.run(["convert", path, "-crop", "1600x900+0+60", "-format",
                                "%[fx:standard_deviation]", "info:"],
                               capture_output=True, text=True, check=True).stdout
    return path, float(deviation)


def drawn_screenshot(name):
    """A screenshot once the page has reached the screen (the first frame may
    still be on its way when the page reports ready)."""
    shots = []

    def drawn():
        shots.append(screenshot(name))
        return shots[-1][1] > 0.02

    try:
        wait_for(drawn, 20, "the page to be drawn")
    except AssertionError:
        pass
    return shots[-1]


def region_value(path, geometry, fx):
    """An ImageMagick fx value (mean, standard_deviation) of one region of a picture."""
    out = subprocess.run(["convert", path, "-crop", geometry, "-format", "%[fx:" + fx + "]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def screenshot_showing(name, checks):
    """Takes screenshots until every (geometry, fx, test) of `checks` holds for
    it: the web view paints a change on its own schedule, so the first picture
    after a change may still show the frame before it."""
    path = None

    def shown():
        nonlocal path
        path = screenshot(name)[0]
        return all(test(region_value(path, geometry, fx)) for geometry, fx, test in checks)

    wait_for(shown, 30, "the screenshot " + name + " to show the change")
    return path


class WindowTest(unittest.TestCase):
    wm = None

    @classmethod
    def setUpClass(cls):
        global PROXY
        PROXY = RefusingProxy()
        cls.wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.wm.terminate()
        cls.wm.wait(10)
        PROXY.close()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kova-window-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")

    def test_page_loads_bridge_answers_and_close_exits_zero(self):
        app = App(self, self.home)
        self.assertEqual(app.capabilities["browserName"], "KovaBackup")
        self.assertEqual(app.page["url"], "kova://app/index.html")
        self.assertEqual(app.page["sep"], "/")
        self.assertGreaterEqual(app.page["items"], 1, app.page)

        status, drives = app.invoke("list_drives")
        self.assertEqual(status, "ok")
        self.assertTrue(all("mount_point" in d for d in drives), drives)
        self.assertEqual(app.invoke("no_such_command", {"x": 1}),
                         ["err", "Command no_such_command not found"])
        self.assertEqual(app.invoke("scan_folder", {"depth": 1})[0], "err")

        served = app.driver.run("""
            const done = arguments[0];
            Promise.all(['js/frame.js?v=3.0', 'js/frame.js', 'css/frame.css?v=3.0', 'missing.js', 'index.html#x'].map(
                p => fetch(p).then(r => r.text().then(t => [r.status, t.length, r.headers.get('content-type')]))))
              .then(done, e => done(String(e)));
        """)
        versioned, plain, style, missing, index = served
        self.assertEqual(versioned[:2], plain[:2])
        self.assertEqual(versioned[0], 200)
        self.assertIn("javascript", versioned[2])
        self.assertEqual(style[0], 200)
        self.assertEqual(missing[0], 404)
        self.assertEqual(index[0], 200)

        path, deviation = drawn_screenshot("window.png")
        self.assertGreater(deviation, 0.02, "the screenshot %s looks blank" % path)

        # Without a graphics processor GTK draws without OpenGL: its GLX
        # driver (Mesa's, with its compiler library) is never loaded.
        if not glob.glob("/dev/dri/renderD*"):
            with open(app.pid_file) as f, open("/proc/%d/maps" % int(f.read().strip())) as maps:
                loaded = sorted({line.split()[-1] for line in maps if "libGLX_mesa" in line})
            self.assertEqual(loaded, [])

        app.close()
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.stdout(), "")
        self.assertEqual(app.stderr(), "")

    def test_deeply_nested_call_is_refused_and_the_bridge_goes_on(self):
        app = App(self, self.home)
        # Written by hand: the page's own encoder would give up long before.
        answer = app.driver.run("""
            const done = arguments[0];
            const levels = 100000;
            const message = '["scan_folder",{"json":{"path":' + '['.repeat(levels) + ']'.repeat(levels) + '}}]';
            window.webkit.messageHandlers.kova.postMessage(message).then(done, e => done('rejected: ' + e));
        """)
        self.assertEqual(answer, 'e"malformed bridge message: JSON nested deeper than 512 levels"')
        self.assertEqual(app.invoke("cancel_sync"), ["ok", True])
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def test_capability_table_grants_queries_and_refuses_window_changes(self):
        app = App(self, self.home)
        self.assertEqual(app.invoke("plugin:window.is_maximized"), ["ok", True])
        self.assertEqual(app.invoke("plugin:window.title"), ["ok", "KovaBackup"])
        self.assertEqual(app.invoke("plugin:app.version"), ["ok", "1.1.2"])
        before = app.invoke("plugin:window.inner_size")[1]
        self.assertGreater(before["width"], 1080)  # maximised on a 1600 px screen

        outcome = app.driver.run("""
            const done = arguments[0];
            const w = window.kova.window.getCurrent();
            const calls = [w.maximize(), w.unmaximize(), w.minimize(), w.setSize(900, 650), w.setTitle('x'), w.close()];
            Promise.all(calls.map(p => p.then(v => ['ok', v], e => ['err', e]))).then(done);
        """)
        for status, error in outcome:
            self.assertEqual(status, "err")
            self.assertIn("not allowed on window \"main\"", error)
        self.assertEqual(app.invoke("plugin:window.is_maximized"), ["ok", True])
        self.assertEqual(app.invoke("plugin:window.is_minimized"), ["ok", False])
        self.assertEqual(app.invoke("plugin:window.inner_size"), ["ok", before])
        self.assertEqual(app.invoke("plugin:window.title"), ["ok", "KovaBackup"])
        self.assertIsNone(app.exit_code())
        self.assertIn(app.window, [w[0] for w in app.windows()])

    def test_close_during_a_run_is_refused_and_announced(self):
        app = App(self, self.home, ["--test-hold-running"])
        # The page asks before leaving only during a run it started from the wizard.
        app.driver.run("""
            const done = arguments[0];
            isBackupRunning = true;
            window.exitRequests = [];
            window.kova.event.listen('request_exit_confirmation', e => window.exitRequests.push(e.payload))
              .then(() => done(true));
        """)
        count = """
            const wanted = arguments[0];
            const done = arguments[1];
            (function check() {
              if (window.exitRequests.length >= wanted) done(window.exitRequests); else setTimeout(check, 20);
            })();
        """
        app.close()
        self.assertEqual(app.driver.run(count, 1), [None])
        # The page asks the user; declining (closing the question) keeps the
        # window and the run, and the next close is refused and announced again.
        question = wait_for(lambda: [w[0] for w in app.windows()
                                     if w[0] not in app.windows_before and w[0] != app.window],
                            20, "the exit question")[0]
        screenshot("close-refused.png")
        app.close(question)
        wait_for(lambda: question not in [w[0] for w in app.windows()], 20, "the question to close")
        app.close()
        self.assertEqual(app.driver.run(count, 2), [None, None])
        self.assertIsNone(app.exit_code())
        self.assertIn(app.window, [w[0] for w in app.windows()])

        try:
            app.driver.run("setTimeout(() => window.kova.invoke('exit_app', {}), 0); arguments[0](true);")
        except WebDriverError:
            pass  # the process may end before the driver hears back
        self.assertEqual(app.wait_exit(), 0)

    def test_close_during_a_run_the_page_did_not_start_exits_without_a_question(self):
        # A restore does not mark the page's wizard run: the page ends the
        # application at once when the window refuses to close.
        app = App(self, self.home, ["--test-hold-running"])
        before = {w[0] for w in app.windows()}
        app.close()
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual([w for w in app.windows() if w[0] not in before and w[0] != app.window], [])
        self.assertEqual(app.stderr(), "")

    def test_real_page_shows_the_tree_and_switches_theme(self):
        home = os.path.join(self.tmp, "user")
        for name in ("Documents", "Music", "Desktop"):
            os.makedirs(os.path.join(home, name))
        app = App(self, self.home, env={"HOME": home})
        tree = app.driver.run(TREE)
        self.assertEqual(tree["sections"], ["\u25bc\u2605Common Shortcuts", "\u25bcConnected Drives"])
        status, drives = app.invoke("list_drives")
        self.assertEqual(status, "ok")
        expected_roots = [["Desktop", home + "/Desktop", False], ["Documents", home + "/Documents", False],
                          ["Music", home + "/Music", False]]
        expected_roots += [[d["name"], d["mount_point"], i == 0] for i, d in enumerate(drives)]
        self.assertEqual(tree["roots"], expected_roots)
        # The names are what the tree shows first; sizing the whole disk would
        # only make the test wait on the machine's disk.
        status, listing = app.invoke("scan_folder", {"path": drives[0]["mount_point"], "depth": 0, "sizes": False})
        self.assertEqual(tree["children"], [len(listing)])
        self.assertRegex(tree["about"], r"^Version 1\.1\.2 \(Linux (x64|ARM64)\)$")

        # The bottom bar (a strip at the screen's foot) is white in the light
        # theme and slate in the dark one; the tree (left half, below the
        # toolbar) is drawn when its region is not one flat colour.
        bottom_bar = ("600x20+400+975", "mean")
        tree_rows = ("500x400+150+320", "standard_deviation")
        app.driver.run("applyTheme('light'); arguments[0](true);")
        screenshot_showing("page-light.png", [bottom_bar + (lambda v: v > 0.9,), tree_rows + (lambda v: v > 0.02,)])
        app.driver.run("""
            const done = arguments[0];
            document.dispatchEvent(new KeyboardEvent('keydown', {key: 't', ctrlKey: true, bubbles: true}));
            done(true);
        """)
        dark = app.driver.run(TREE)
        self.assertEqual((dark["theme"], dark["cardBg"]), ("dark", "#1e293b"))
        self.assertEqual(app.driver.run("arguments[0](localStorage.getItem('kova_theme'));"), "dark")
        screenshot_showing("page-dark.png", [bottom_bar + (lambda v: v < 0.3,), tree_rows + (lambda v: v > 0.02,)])
        app.driver.run("document.getElementById('theme-toggle-btn').click(); arguments[0](true);")
        self.assertEqual(app.driver.run(TREE)["theme"], "light")

    def test_controls_read_in_both_themes(self):
        # The window's engine draws a system drop-down as a light box whatever
        # the page's theme; the page draws its own. Measured in the window:
        # computed colours (text against background at least 4.5:1) and the
        # pixels of the drop-down's field on the screen.
        app = App(self, self.home)
        measure = """
            const [theme, done] = arguments;
            applyTheme(theme);
            goToStep(4);
            const channels = c => c.match(/[\\d.]+/g).slice(0, 3).map(Number);
            const lum = c => {
              const [r, g, b] = channels(c).map(v => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
              return 0.2126 * r + 0.7152 * g + 0.0722 * b;
            };
            const contrast = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
            const of = el => { const s = getComputedStyle(el); return contrast(s.color, s.backgroundColor); };
            const select = document.getElementById('dest-drive-dropdown');
            const help = document.querySelector('.topbar-help-btn');
            // Once the theme's colour transitions have ended, and two frames
            // later, the theme has been painted (a fast engine draws those
            // frames before a 0.15 s transition is over).
            const settled = Promise.all(document.getAnimations().map(a => a.finished.catch(() => null)));
            settled.then(() => requestAnimationFrame(() => requestAnimationFrame(() => {
              const r = select.getBoundingClientRect();
              done({appearance: getComputedStyle(select).appearance, select: of(select),
                    options: Math.min(...Array.from(select.options).map(of)), help: of(help), helpText: help.textContent,
                    settings: of(document.getElementById('setting-buffer-select')),
                    field: [Math.round(r.left + 8), Math.round(r.top + 6), Math.round(r.width - 60), Math.round(r.height - 12)],
                    top: 1000 - window.innerHeight});
            })));
        """
        for theme, field_shows in (("light", lambda v: v > 0.9), ("dark", lambda v: v < 0.2)):
            drawn = app.driver.run(measure, theme)
            self.assertEqual((drawn["appearance"], drawn["helpText"]), ("none", "?"), theme)
            for name in ("select", "options", "help", "settings"):
                self.assertGreaterEqual(drawn[name], 4.5, "%s %s: %r" % (theme, name, drawn))
            x, y, w, h = drawn["field"]
            # The field's own colour, left of its text's end: white in the light theme, near black in the dark.
            field = ("%dx%d+%d+%d" % (max(w // 3, 4), max(h // 2, 2), x + w // 2, y + drawn["top"] + h // 4), "mean")
            screenshot_showing("step4-%s.png" % theme, [field + (field_shows,)])
        # The settings dialog over the dimmed page: the step banner beside it goes near black.
        app.driver.run("openSettingsModal(); arguments[0](true);")
        screenshot_showing("settings-dark.png", [("200x20+1150+160", "mean", lambda v: v < 0.1)])

    def test_backup_from_the_wizard_with_monitor_completion_and_report(self):
        # A person's road in the real window: tick a folder, choose the
        # destination, start, pause (the monitor is looked at while the run
        # holds), resume, and read the completion card and the report.
        home = os.path.join(self.tmp, "user")
        photos = os.path.join(home, "Documents", "Photos \"2024\" <summer> & more")
        os.makedirs(photos)
        count = 3000
        for i in range(count):
            with open(os.path.join(photos, "IMG_%04d with a rather long descriptive file name.jpg" % i), "wb") as f:
                f.write(b"p" * 2048)
        os.makedirs(os.path.join(home, "Music"))
        dest = os.path.join(self.tmp, "backup drive", "KovaBackup")
        opener, opened = opener_recorder(self.tmp)
        app = App(self, self.home, env={"HOME": home, "KOVA_OPENER": opener})
        documents = os.path.join(home, "Documents")

        def wait_until(condition):
            # The page's policy allows no eval: the condition is part of the script.
            app.driver.run("""
                const done = arguments[0];
                (function check() { if (%s) done(true); else setTimeout(check, 20); })();
            """ % condition)
        app.driver.run("""
            const [documents, dest, done] = arguments;
            applyTheme('light');
            // The first progress the page shows is answered with its own Pause button.
            window.kova.event.listen('backup-progress', () => {
              if (window.pausedOnce) return;
              window.pausedOnce = true;
              document.getElementById('btn-pause-backup').click();
            }).then(() => {
              const row = Array.from(document.querySelectorAll('.tree-node-row')).find(r => r.dataset.nodePath === documents);
              row.querySelector('.tree-node-checkbox').click();
              document.querySelector('.step-tab-btn[data-step="4"]').click();
              const field = document.getElementById('dest-path-input');
              field.value = dest;
              field.dispatchEvent(new Event('input', {bubbles: true}));
              done(true);
            });
        """, documents, dest)
        wait_until("totalSourceFiles === %d" % count)
        self.assertEqual(app.driver.run("arguments[0](document.getElementById('log-path-input').value);"),
                         dest + "/backup_report.txt")
        app.driver.run("document.querySelector('.step-tab-btn[data-step=\"6\"]').click();"
                       "document.getElementById('btn-start-backup').click(); arguments[0](true);")
        wait_until("isBackupPaused && /Backup execution paused/.test("
                                   "document.getElementById('live-activity-viewport').textContent)")
        monitor = """
            const done = arguments[0];
            const text = id => document.getElementById(id).textContent;
            const visible = id => !document.getElementById(id).classList.contains('hidden');
            done({headline: text('monitor-headline'), percent: text('live-percent-num'), files: text('stat-files-processed'),
                  pause: text('btn-pause-backup'), controls: visible('monitor-controls-wrap'),
                  completion: visible('completion-banner-card'), feed: document.querySelectorAll('.feed-line').length,
                  running: isBackupRunning, remaining: text('stat-time-remaining'), speed: text('stat-transfer-speed'),
                  status: text('global-status-text')});
        """
        paused = app.driver.run(monitor)
        self.assertEqual((paused["headline"], paused["pause"], paused["controls"], paused["completion"], paused["running"]),
                         ("Backup paused", "\u25b6 Resume", True, False, True))
        self.assertEqual((paused["remaining"], paused["speed"]), ("Paused", "0.0 MB/s"))
        self.assertRegex(paused["status"], r"^Status: Backup paused at \d+%$")
        done_files = int(paused["files"])
        self.assertGreater(done_files, 0)
        self.assertLess(done_files, count)
        # What tells the screenshots apart: the red Cancel button at the right
        # of the monitor's header, the bottom bar's colour (white or slate),
        # and the log dialog's dark panel in the middle of the window.
        cancel_red = ("100x16+1465+137", "mean.r-mean.b")
        bottom_bar = ("600x20+400+975", "mean")
        log_panel = ("300x60+650+470", "mean")
        screenshot_showing("monitor-light.png", [cancel_red + (lambda v: v > 0.3,), bottom_bar + (lambda v: v > 0.9,)])
        app.driver.run("applyTheme('dark'); arguments[0](true);")
        screenshot_showing("monitor-dark.png", [cancel_red + (lambda v: v > 0.3,), bottom_bar + (lambda v: v < 0.3,)])

        app.driver.run("document.getElementById('btn-pause-backup').click(); arguments[0](true);")
        wait_until("backupFinishedProcessed && !wizardRunInFlight")
        finished = app.driver.run(monitor)
        self.assertEqual((finished["headline"], finished["percent"], finished["files"], finished["controls"], finished["completion"]),
                         ("Backup Complete", "100%", str(count), False, True))
        card = app.driver.run("""
            const done = arguments[0];
            const card = document.getElementById('completion-banner-card').getBoundingClientRect();
            done([document.getElementById('completion-headline').textContent,
                  document.getElementById('completion-subtext').textContent,
                  card.top >= 0 && card.bottom <= window.innerHeight]);
        """)
        self.assertEqual(card[0], "Backup Completed Successfully!")
        self.assertRegex(card[1], r"^%d file\(s\) copied \(5\.9 MB\) in \d+\.\d\ds\.$" % count)
        self.assertTrue(card[2], "the completion card is scrolled into view")
        screenshot_showing("completion-dark.png", [cancel_red + (lambda v: v < 0.1,), bottom_bar + (lambda v: v < 0.3,)])
        app.driver.run("applyTheme('light'); arguments[0](true);")
        screenshot_showing("completion-light.png", [cancel_red + (lambda v: v < 0.1,), bottom_bar + (lambda v: v > 0.9,)])

        copied = os.path.join(dest, "Documents", os.path.basename(photos))
        self.assertEqual(len(os.listdir(copied)), count)
        report = os.path.join(dest, "backup_report.txt")
        app.driver.run("document.querySelector('#completion-banner-card .btn-blue-action').click(); arguments[0](true);")
        wait_until("document.getElementById('log-report-content').textContent !== 'Loading log file content\u2026'")
        with open(report, encoding="utf-8") as f:
            self.assertEqual(app.driver.run("arguments[0](document.getElementById('log-report-content').textContent);"), f.read())
        screenshot_showing("log-report.png", [log_panel + (lambda v: v < 0.25,)])
        wait_for(lambda: report in opened(), 20, "the report opened with the system")
        history = app.driver.run("arguments[0](JSON.parse(localStorage.getItem('kova_history')));")
        self.assertEqual([(e["profile"], e["files"], e["status"]) for e in history], [("Default Profile", count, "Success")])
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def test_local_storage_persists_across_restarts(self):
        first = App(self, self.home)
        first.driver.run("localStorage.setItem('kova_theme', 'dark'); arguments[0](true);")
        first.close()
        self.assertEqual(first.wait_exit(), 0)
        self.assertTrue(os.path.isdir(os.path.join(self.home, "data", "kovabackup")))

        second = App(self, self.home)
        self.assertEqual(second.driver.run("arguments[0](localStorage.getItem('kova_theme'));"), "dark")
        second.close()
        self.assertEqual(second.wait_exit(), 0)

    def test_the_window_starts_in_the_stored_theme_from_its_first_frame(self):
        screen = os.environ.get("KOVA_SCREEN_DIR")
        if not screen or not os.path.exists(os.path.join(screen, "Xvfb_screen0")):
            self.skipTest("the X server does not keep its screen in a file (run through run_window_test.sh)")
        framebuffer = screen_watch.Framebuffer(os.path.join(screen, "Xvfb_screen0"))
        self.addCleanup(framebuffer.close)
        # The rail is dark navy in both themes; the rest tells them apart.
        for theme, other, colour in (("dark", "light", (7, 13, 24)), ("light", "dark", (248, 250, 252))):
            with self.subTest(theme=theme):
                first = App(self, self.home)
                first.driver.run("applyTheme(arguments[0]); arguments[1](true);", theme)
                first.close()
                self.assertEqual(first.wait_exit(), 0)

                keep = tempfile.mkdtemp(dir=self.tmp)
                watcher = screen_watch.ScreenWatcher(framebuffer, keep=keep)
                watcher.start()
                second = App(self, self.home)
                # The page's first frames are on the screen once the tree is drawn.
                wait_for(lambda: any(f.kind == "page" and f.shows_rail for f in watcher.frames), 30,
                         "the page on the screen")
                frames = watcher.stop()
                for name in ("first-shown", "first-page"):
                    subprocess.run(["convert", "xwd:" + os.path.join(keep, name + ".xwd"),
                                    os.path.join(SCREENSHOT_DIR, "start-%s-%s.png" % (theme, name))], check=True)
                shown = [f for f in frames if f.kind != "nothing"]
                described = [f.describe() for f in shown]
                # The first frame is the page's own background colour, not the
                # toolkit's grey or the web view's white; nothing in between is
                # drawn in the other theme.
                self.assertEqual(set(shown[0].colours) - {watcher.root}, {colour}, described)
                self.assertEqual([d for f, d in zip(shown, described) if f.shade == other], [], described)
                self.assertEqual(second.driver.run("arguments[0](document.documentElement.dataset.theme);"), theme)
                second.close()
                self.assertEqual(second.wait_exit(), 0)

    def test_alert_does_not_wait_and_confirm_answers_when_closed(self):
        app = App(self, self.home)
        before = {w[0] for w in app.windows()}
        self.assertEqual(app.driver.run("alert('Saved'); arguments[0]('after alert');"), "after alert")
        box = wait_for(lambda: [w[0] for w in app.windows() if w[0] not in before], 20, "the message box")[0]
        app.close(box)
        wait_for(lambda: box not in [w[0] for w in app.windows()], 20, "the message box to close")

        app.driver.run("window.answer = 'pending'; confirm('Continue?').then(v => window.answer = v);"
                       "arguments[0](true);")
        question = wait_for(lambda: [w[0] for w in app.windows() if w[0] not in before], 20, "the question box")[0]
        screenshot("question.png")
        self.assertEqual(app.driver.run("arguments[0](window.answer);"), "pending")
        app.close(question)
        answer = app.driver.run("""
            const done = arguments[0];
            (function check() { if (window.answer !== 'pending') done(window.answer); else setTimeout(check, 20); })();
        """)
        self.assertIs(answer, False)

    def test_native_choosers_answer_when_cancelled(self):
        app = App(self, self.home)
        start = os.path.join(self.tmp, "start")
        os.makedirs(start)
        wait_result = """
            const done = arguments[0];
            (function check() { if (window.chosen !== 'pending') done(window.chosen); else setTimeout(check, 20); })();
        """
        for command, cancelled in (("select_folder_dialog", None), ("select_files_dialog", [])):
            app.driver.run("window.chosen = 'pending';"
                           "window.kova.invoke(arguments[0], {defaultPath: arguments[1]})"
                           "  .then(v => window.chosen = v, e => window.chosen = 'error: ' + e);"
                           "arguments[2](true);", command, start)
            chooser = wait_for(lambda: [w for w in app.windows() if w[0] not in app.windows_before
                                        and w[0] != app.window], 20, "the chooser of " + command)[0]
            self.assertIn("Select", chooser[3])
            app.close(chooser[0])
            self.assertEqual(app.driver.run(wait_result), cancelled, command)

    def test_outside_links_and_navigation_go_to_the_system(self):
        opener, opened = opener_recorder(self.tmp)
        app = App(self, self.home, env={"KOVA_OPENER": opener})

        app.driver.run("""
            const done = arguments[0];
            function link(href, target) {
              const a = document.createElement('a');
              a.href = href;
              if (target) a.target = target;
              a.textContent = href;
              document.body.appendChild(a);
              return a;
            }
            link('file:///etc/hostname', '_blank').click();
            link('https://example.org/blank', '_blank').click();
            link('mailto:someone@example.org', '_blank').click();
            link('https://example.org/ctrl').dispatchEvent(
                new MouseEvent('click', {bubbles: true, cancelable: true, ctrlKey: true}));
            done(true);
        """)
        wait_for(lambda: len(opened()) >= 3, 20, "the opener to be called")
        self.assertEqual(sorted(opened()), sorted(["https://example.org/blank", "mailto:someone@example.org",
                                                   "https://example.org/ctrl"]))

        app.driver.run("location.href = 'https://example.org/navigated'; arguments[0](true);")
        wait_for(lambda: "https://example.org/navigated" in opened(), 20, "the navigation to be handed over")
        self.assertEqual(app.driver.run("arguments[0](location.href);"), "kova://app/index.html")
        self.assertEqual(app.driver.url(), "kova://app/index.html")
        self.assertNotIn("file:///etc/hostname", opened())

    def test_nothing_remote_is_loaded_into_the_page(self):
        # A loopback server stands for any outside host: it records every request.
        import http.server
        import threading
        requests = []

        class Recorder(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "application/javascript")
                self.end_headers()
                self.wfile.write(b"window.remoteRan = true;")

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        base = "http://127.0.0.1:%d" % server.server_address[1]

        app = App(self, self.home)
        violations = app.driver.run("""
            const base = arguments[0];
            const done = arguments[1];
            const seen = [];
            let failed = 0;
            const finish = () => { if (++failed === 2) setTimeout(() => done(seen), 0); };
            document.addEventListener('securitypolicyviolation', e => seen.push(e.violatedDirective));
            const script = document.createElement('script');
            script.onerror = finish;
            script.onload = () => done(['loaded']);
            script.src = base + '/remote.js';
            document.head.appendChild(script);
            const img = document.createElement('img');
            img.onerror = finish;
            img.onload = () => done(['loaded']);
            img.src = base + '/remote.png';
            document.body.appendChild(img);
        """, base)
        self.assertEqual(requests, [])
        self.assertFalse(app.driver.run("arguments[0](window.remoteRan === true);"))
        self.assertGreaterEqual(len(violations), 2, violations)
        # The page's own files still load under the same policy.
        self.assertGreaterEqual(app.page["items"], 1, app.page)

    def test_hundred_thousand_progress_events_arrive_in_order(self):
        app = App(self, self.home, ["--test-event-burst"])
        count = 100000
        result = app.driver.run("""
            const count = arguments[0];
            const done = arguments[1];
            let expected = 1, outOfOrder = 0, received = 0, started = 0, batches = 0;
            window.kova.event.listen('backup-progress', e => {
              if (e.payload.files_completed !== expected) outOfOrder++;
              expected = e.payload.files_completed + 1;
              received++;
              if (e.payload.is_finished) {
                done({received: received, outOfOrder: outOfOrder, ms: performance.now() - started});
              }
            }).then(() => {
              started = performance.now();
              return window.kova.invoke('plugin:test.emit_burst', {event: 'backup-progress', count: count});
            }).catch(e => done({error: String(e)}));
        """, count)
        self.assertNotIn("error", result)
        self.assertEqual(result["received"], count)
        self.assertEqual(result["outOfOrder"], 0)
        print("\n%d backup-progress events delivered in order in %.0f ms (%.0f events/s)"
              % (count, result["ms"], count / (result["ms"] / 1000.0)), file=sys.stderr)

    def test_ten_thousand_large_answers_during_runs_and_a_reload(self):
        folder = os.path.join(self.tmp, "folders")
        for i in range(60):
            os.makedirs(os.path.join(folder, "a sub-folder with a longer name %03d" % i))
        source = os.path.join(self.tmp, "source")
        os.makedirs(source)
        for i in range(300):
            with open(os.path.join(source, "file-%03d.txt" % i), "w") as f:
                f.write("content %d\n" % i * 20)
        destination = os.path.join(self.tmp, "backup")
        app = App(self, self.home, ["--test-event-burst"])
        calls, burst = 5000, 400

        before = app.driver.run(CALLS_DURING_RUNS, folder, 60, source, destination, calls, burst, 0)
        self.assertNotIn("error", before)
        self.assertEqual((before["wrongCount"], before["wrong"]), (0, []))
        self.assertGreater(before["eventsDuringCalls"], 0, before)
        self.assertEqual(before["finished"], before["runs"], before)

        # A reload while a burst of answers is on its way to the old page.
        app.driver.run("""
            const folder = arguments[0];
            window.beforeReload = true;
            for (let i = 0; i < 300; i++) {
              window.kova.invoke(i % 2 ? 'scan_folder' : 'plugin:test.reply',
                                 i % 2 ? {path: folder, depth: 0, sizes: false} : {index: i, size: 50000});
            }
            setTimeout(() => location.reload(), 0);
            arguments[1](true);
        """, folder)

        def reloaded():
            try:
                return app.driver.run("arguments[0](window.beforeReload !== true && document.readyState === 'complete');")
            except WebDriverError:
                return False
        wait_for(reloaded, 60, "the page to load again")
        app.driver.run(PAGE_READY)

        after = app.driver.run(CALLS_DURING_RUNS, folder, 60, source, destination, calls, burst, calls)
        self.assertNotIn("error", after)
        self.assertEqual((after["wrongCount"], after["wrong"]), (0, []))
        self.assertGreater(after["eventsDuringCalls"], 0, after)
        print("\n%d calls (1-100 KB answers) in %.0f ms, %d runs and %d backup-progress events alongside"
              % (2 * calls, before["ms"] + after["ms"], before["runs"] + after["runs"],
                 before["events"] + after["events"]), file=sys.stderr)

        self.assertEqual(app.invoke("plugin:app.name"), ["ok", "KovaBackup"])
        self.assertIsNone(app.exit_code())
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def test_test_commands_are_refused_without_their_test_option(self):
        app = App(self, self.home)
        for command, args in (("plugin:test.emit_burst", {"event": "backup-progress", "count": 1}),
                              ("plugin:test.reply", {"index": 0, "size": 10})):
            status, error = app.invoke(command, args)
            self.assertEqual(status, "err", command)
            self.assertIn("not allowed", error)

    def test_update_check_asks_the_server_and_the_fallback_and_the_dialog_draws(self):
        del PROXY.refused[:]
        app = App(self, self.home)
        # The silent check 2500 ms after start: the manifest from the native
        # side, then the fallback from the web view (its policy lets HTTPS
        # through), both refused by the proxy. Nobody answered: the check says
        # so quietly (the rail button's tooltip) and claims nothing.
        info = app.driver.run("""
            const done = arguments[0];
            (function check() {
              const title = document.getElementById('nav-btn-updates').title;
              if (title !== 'Check for Updates') done([title, cachedUpdateInfo,
                  document.getElementById('topbar-update-pill').classList.contains('hidden'),
                  document.getElementById('update-modal').classList.contains('hidden')]);
              else setTimeout(check, 50);
            })();
        """)
        self.assertEqual(info, ["Check for Updates (the last check could not reach the update server)", None, True, True])
        self.assertEqual(PROXY.refused, ["updates.kovabackup.com:443", "api.github.com:443"])

        # A check the user asks for says it in the dialog.
        app.driver.run("applyTheme('light'); openUpdateModal(); arguments[0](true);")
        failed = app.driver.run("""
            const done = arguments[0];
            (function check() {
              if (!document.getElementById('btn-recheck-update').disabled) requestAnimationFrame(() => requestAnimationFrame(() =>
                done([document.getElementById('update-headline').textContent, document.getElementById('update-detail').textContent])));
              else setTimeout(check, 20);
            })();
        """)
        self.assertEqual(failed[0], "Could Not Reach the Update Server")
        self.assertRegex(failed[1], r"^The update check at updates\.kovabackup\.com/kovabackup failed: .+\. "
                                    r"Check the connection and try again\.$")
        bottom_bar = ("600x20+400+975", "mean")
        screenshot_showing("update-failed-light.png", [bottom_bar + (lambda v: 0.3 < v < 0.8,)])
        app.driver.run("applyTheme('dark'); arguments[0](true);")
        screenshot_showing("update-failed-dark.png", [bottom_bar + (lambda v: v < 0.2,)])
        app.driver.run("closeUpdateModal(); applyTheme('light'); arguments[0](true);")
        self.assertEqual(PROXY.refused, ["updates.kovabackup.com:443", "api.github.com:443"] * 2)
        del PROXY.refused[:]

        # The dialog in its last state, drawn by the window's own engine in both themes.
        app.driver.run("simulateUpdateUrlHook('ready'); arguments[0](true);")
        self.assertEqual(app.driver.run("""
            const done = arguments[0];
            (function check() {
              const pill = document.getElementById('topbar-update-pill-text').textContent;
              // Two frames later the finished state has been painted.
              if (downloadedUpdatePath !== null) requestAnimationFrame(() => requestAnimationFrame(() => done(pill)));
              else setTimeout(check, 20);
            })();
        """), "\U0001f680 Update Ready: Click to Install")
        screenshot_showing("update-light.png", [bottom_bar + (lambda v: 0.3 < v < 0.8,)])
        app.driver.run("applyTheme('dark'); arguments[0](true);")
        screenshot_showing("update-dark.png", [bottom_bar + (lambda v: v < 0.2,)])
        # The sample states ask no server.
        self.assertEqual(PROXY.refused, [])


class StartupFailureTest(unittest.TestCase):
    def test_without_a_display_the_process_ends_with_101(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        with tempfile.TemporaryDirectory() as home:
            env["XDG_DATA_HOME"] = os.path.join(home, "data")
            env["XDG_CACHE_HOME"] = os.path.join(home, "cache")
            run = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 101)
        self.assertTrue(run.stderr.startswith("error while running KovaBackup application: "), run.stderr)
        self.assertEqual(run.stdout, "")


if __name__ == "__main__":
    APP = os.path.abspath(sys.argv.pop(1))
    SCREENSHOT_DIR = os.environ.get("KOVA_SCREENSHOT_DIR", os.path.dirname(APP))
    missing = [tool for tool in ("openbox", "wmctrl", "WebKitWebDriver", "import", "convert")
               if shutil.which(tool) is None]
    if missing:
        print("SKIPPED: the window test needs " + ", ".join(missing) + " (see scripts/install-deps.sh)")
        sys.exit(77)
    unittest.main(verbosity=2)
