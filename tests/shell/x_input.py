"""A person's mouse and keyboard on the virtual X server, through its XTEST extension.

WebDriver's own clicks and keys wait until the page has handled each one before
the next is sent; a person does not. These go to the X server as a real mouse
and keyboard would, and reach the window through the toolkit's usual path, so a
slow page sees them queue as it would on a desk.

Needs libX11 and libXtst (both on any machine with GTK); no Python package.
"""
import ctypes
import ctypes.util
import os
import time


class XInput:
    def __init__(self, display=None):
        x11 = ctypes.util.find_library("X11")
        xtst = ctypes.util.find_library("Xtst")
        if not x11 or not xtst:
            raise OSError("libX11 and libXtst are needed for real input")
        self._x = ctypes.CDLL(x11)
        self._t = ctypes.CDLL(xtst)
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XStringToKeysym.restype = ctypes.c_ulong
        self._x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self._x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self._x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self._x.XkbKeycodeToKeysym.restype = ctypes.c_ulong
        self._x.XkbKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.c_int]
        self._x.XFlush.argtypes = [ctypes.c_void_p]
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self._t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self._t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                 ctypes.c_ulong]
        name = (display or os.environ.get("DISPLAY", "")).encode()
        self._display = self._x.XOpenDisplay(name)
        if not self._display:
            raise OSError("cannot open display %r" % name)
        self._shift = self._keycode("Shift_L")

    def close(self):
        if self._display:
            self._x.XCloseDisplay(self._display)
            self._display = None

    def _keycode(self, keysym_name):
        keysym = self._x.XStringToKeysym(keysym_name.encode())
        code = self._x.XKeysymToKeycode(self._display, keysym) if keysym else 0
        if not code:
            raise ValueError("no key for %r" % keysym_name)
        return code, keysym

    # Characters whose keysym is not the character itself.
    NAMES = {" ": "space", ".": "period", ",": "comma", "-": "minus", "_": "underscore", "*": "asterisk",
             "/": "slash", "\n": "Return"}

    def _key_for(self, char):
        code, keysym = self._keycode(self.NAMES.get(char, char))
        # Shift when the key's first level is not the wanted symbol (capitals, "*", "_").
        shifted = self._x.XkbKeycodeToKeysym(self._display, code, 0, 0) != keysym
        return code, shifted

    def move(self, x, y):
        self._t.XTestFakeMotionEvent(self._display, -1, int(x), int(y), 0)
        self._x.XFlush(self._display)

    def click(self, x, y):
        """Moves to (x, y) on the screen and presses and releases the left button; returns
        the wall-clock time (seconds) at which the press left for the X server."""
        self.move(x, y)
        sent = time.time()
        self._t.XTestFakeButtonEvent(self._display, 1, 1, 0)
        self._t.XTestFakeButtonEvent(self._display, 1, 0, 0)
        self._x.XFlush(self._display)
        return sent

    def key(self, char):
        """Presses and releases the key typing `char`; returns when it was sent (wall clock)."""
        code, shifted = self._key_for(char)
        sent = time.time()
        if shifted:
            self._t.XTestFakeKeyEvent(self._display, self._shift[0], 1, 0)
        self._t.XTestFakeKeyEvent(self._display, code, 1, 0)
        self._t.XTestFakeKeyEvent(self._display, code, 0, 0)
        if shifted:
            self._t.XTestFakeKeyEvent(self._display, self._shift[0], 0, 0)
        self._x.XFlush(self._display)
        return sent

    def key_name(self, name):
        """Presses and releases the key of an X keysym name ("Escape", "Return")."""
        code, _ = self._keycode(name)
        sent = time.time()
        self._t.XTestFakeKeyEvent(self._display, code, 1, 0)
        self._t.XTestFakeKeyEvent(self._display, code, 0, 0)
        self._x.XFlush(self._display)
        return sent

    def type(self, text, per_second):
        """Types `text` at `per_second` keys a second, on a fixed schedule (a late key
        does not push the next back); returns when each key was sent."""
        start = time.monotonic()
        sent = []
        for i, char in enumerate(text):
            delay = start + i / per_second - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            sent.append(self.key(char))
        return sent
