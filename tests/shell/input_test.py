#!/usr/bin/env python3
"""A person's keys and clicks in the real window, sent to the X server (x_input.py).

A click never overtakes the keys typed before it: what was typed into a field
just before a click on its button is what the button uses, also when the page
is busy while the keys arrive and they queue up.

Run by run_window_test.sh inside xvfb-run:  input_test.py PATH/TO/kovabackup
"""
import json
import os
import shutil
import sys
import time
import unittest

import window_test
import x_input

# Keeps the page's thread busy for `ms` from its next task, as a long frame or
# a long batch of work would, so the keys typed meanwhile queue up.
BUSY = """
const [ms, done] = arguments;
setTimeout(() => { const end = performance.now() + ms; while (performance.now() < end) {} }, 0);
done(true);
"""

RECT = """
const [selector, done] = arguments;
const r = document.querySelector(selector).getBoundingClientRect();
done([r.left + r.width / 2, r.top + r.height / 2 + screen.height - window.innerHeight]);
"""


class InputTest(unittest.TestCase):
    setUpClass = window_test.WindowTest.setUpClass
    tearDownClass = window_test.WindowTest.tearDownClass
    setUp = window_test.WindowTest.setUp

    def wait_page(self, app, condition, what):
        value = app.driver.run("const done = arguments[0]; const end = performance.now() + 20000; (function check() {"
                               " const v = (%s); if (v || performance.now() > end) done(v || null);"
                               " else setTimeout(check, 20); })();" % condition)
        self.assertIsNotNone(value, "timed out waiting for " + what)
        return value

    def close_message_box(self, app):
        box = window_test.wait_for(lambda: [w[0] for w in app.windows()
                                            if w[0] not in app.windows_before and w[0] != app.window],
                                   20, "the message box")[0]
        app.close(box)
        window_test.wait_for(lambda: box not in [w[0] for w in app.windows()], 20, "the message box to close")

    def type_then_click(self, app, field, button, text, busy_ms):
        """Clicks into `field`, clears it, types `text` at once while the page is busy
        for `busy_ms`, and clicks `button` right after the last key."""
        keys = x_input.XInput()
        self.addCleanup(keys.close)
        at = app.driver.run(RECT, "#" + field)
        keys.click(*at)
        self.wait_page(app, "document.activeElement === document.getElementById('%s')" % field, "the field's focus")
        app.driver.run("document.getElementById(arguments[0]).value = ''; arguments[1](true);", field)
        press = app.driver.run(RECT, button)
        app.driver.run(BUSY, busy_ms)
        time.sleep(0.05)
        keys.type(text, 200)
        keys.click(*press)

    def test_a_name_typed_just_before_save_is_saved_whole(self):
        app = window_test.App(self, self.home)
        app.driver.run("goToStep(5); arguments[0](true);")
        cases = [("Docs nightly", 400), ("Photo archive 2024", 800), ("Mail", 0)]
        for name, busy in cases:
            with self.subTest(name=name, busy=busy):
                before = app.driver.run("arguments[0](savedProfiles.length);")
                self.type_then_click(app, "profile-name-input", ".profile-save-row > button", name, busy)
                self.wait_page(app, "savedProfiles.length > %d" % before, "the profile to be saved")
                self.close_message_box(app)
                self.assertEqual(app.driver.run("arguments[0](currentProfileName);"), name)
                saved = json.loads(app.driver.run("arguments[0](localStorage.getItem('kova_profiles'));"))
                self.assertEqual(len(saved), before + 1)
                self.assertIn(name, [p["name"] for p in saved])
                self.assertEqual(app.driver.run(
                    "arguments[0](document.getElementById('global-active-profile-name').textContent);"),
                    "\U0001f552 Profile: " + name)
                self.assertEqual(app.driver.run(
                    "arguments[0](document.getElementById('profile-name-input').value);"), name)

    def test_a_pattern_typed_just_before_add_is_added_whole(self):
        app = window_test.App(self, self.home)
        app.driver.run("goToStep(2); arguments[0](true);")
        for pattern, busy in (("*.nightly", 400), ("cache/tmp*", 0)):
            with self.subTest(pattern=pattern, busy=busy):
                before = app.driver.run("arguments[0](activeExclusions.size);")
                self.type_then_click(app, "custom-wildcard-input", ".wildcard-entry-row > button", pattern, busy)
                # The last pattern added is the one typed, and nothing shorter came before it.
                added = self.wait_page(app, "activeExclusions.size > %d && Array.from(activeExclusions)" % before,
                                       "the pattern to be added")
                self.assertEqual(added[before:], [pattern])
                self.assertEqual(app.driver.run(
                    "arguments[0](document.getElementById('custom-wildcard-input').value);"), "")


if __name__ == "__main__":
    window_test.APP = os.path.abspath(sys.argv.pop(1))
    window_test.SCREENSHOT_DIR = os.environ.get("KOVA_SCREENSHOT_DIR", os.path.dirname(window_test.APP))
    missing = [tool for tool in ("openbox", "wmctrl", "WebKitWebDriver") if shutil.which(tool) is None]
    if missing:
        print("SKIPPED: the input test needs " + ", ".join(missing) + " (see scripts/install-deps.sh)")
        sys.exit(77)
    try:
        x_input.XInput().close()
    except OSError as e:
        print("SKIPPED: " + str(e))
        sys.exit(77)
    unittest.main(verbosity=2)
