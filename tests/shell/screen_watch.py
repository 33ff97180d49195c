"""What the virtual screen shows, frame by frame, without asking the X server.

Xvfb started with `-fbdir DIR` keeps its screen in the file DIR/Xvfb_screen0 (an
XWD image mapped into memory), so reading a pixel is reading memory: a watcher
can look at the screen every few milliseconds while an application starts and
record each change of what it shows, with the time it was seen.

Used by the window test (the first frame the window shows) and by
bench/page_startup_bench.py (when the window and the page reach the screen).
"""
import mmap
import os
import struct
import subprocess
import threading
import time

# The page's own background colours (the root's --frame-bg) and the navigation
# rail's, which the first frame of the page shows in either theme.
RAIL = (0x17, 0x25, 0x42)


class Framebuffer:
    """The screen of an Xvfb started with -fbdir (24 bits, ZPixmap, 32 bits a pixel)."""

    def __init__(self, path):
        self._file = open(path, "rb")
        self._map = mmap.mmap(self._file.fileno(), 0, access=mmap.ACCESS_READ)
        header = struct.unpack(">25I", self._map[:100])
        header_size, self.width, self.height = header[0], header[4], header[5]
        self._bytes_per_line, colours = header[12], header[19]
        if header[11] != 32:
            raise ValueError("expected 32 bits a pixel, found %d" % header[11])
        self._little = header[7] == 0  # byte order: 0 is least significant first
        self._offset = header_size + colours * 12

    def pixel(self, x, y):
        at = self._offset + y * self._bytes_per_line + x * 4
        b0, b1, b2, b3 = self._map[at:at + 4]
        return (b2, b1, b0) if self._little else (b1, b2, b3)

    def save(self, path):
        """Writes the whole screen as it is now (an XWD image, which ImageMagick reads)."""
        with open(path, "wb") as f:
            f.write(self._map[:])

    def close(self):
        self._map.close()
        self._file.close()


def luminance(rgb):
    r, g, b = (c / 255.0 for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


class Frame:
    """One state of the screen: the colours at the sample points, and what they make."""

    def __init__(self, at, colours, root):
        self.at = at
        self.colours = colours
        self._root = root
        drawn = set(colours) - {root}
        self.shows_rail = RAIL in colours
        if not drawn:
            self.kind = "nothing"  # the window is not on the screen yet
        elif self.shows_rail:
            self.kind = "page"  # the page's navigation rail beside its main column
        else:
            self.kind = "blank"  # the window without the page (perhaps not yet at its full size)
        # Theme of what is drawn, by the samples right of the rail.
        main = [c for c, x in zip(colours, SAMPLE_X) if x > 100 and c != root] or list(colours)
        mean = sum(luminance(c) for c in main) / len(main)
        self.shade = "dark" if mean < 0.35 else "light" if mean > 0.6 else "mid"

    def describe(self):
        if self.kind == "nothing":
            return "nothing"
        if self.kind == "blank":
            return "blank " + "/".join(sorted("#%02x%02x%02x" % c for c in set(self.colours) - {self._root}))
        return "page, %s" % self.shade


# A grid over a 1600 x 1000 screen, below any title bar: the rail's column
# (x = 30), the main column and the bottom bar.
SAMPLE_X = [30, 30, 30, 400, 400, 800, 800, 1200, 1200, 1560, 1560, 800]
SAMPLE_Y = [200, 500, 900, 150, 700, 300, 600, 150, 800, 400, 900, 985]


class ScreenWatcher:
    """Records every change of the sample points from start() until stop().
    With `keep` (a folder) it also saves the whole screen the first time the
    window shows (first-shown.xwd) and the first time the page shows
    (first-page.xwd)."""

    def __init__(self, framebuffer, interval=0.002, keep=None):
        self.framebuffer = framebuffer
        self.interval = interval
        self.keep = keep
        self.frames = []
        self._stop = threading.Event()
        self._thread = None
        self.root = framebuffer.pixel(framebuffer.width - 1, framebuffer.height - 1)

    def sample(self):
        return tuple(self.framebuffer.pixel(x, y) for x, y in zip(SAMPLE_X, SAMPLE_Y))

    def _run(self):
        last = None
        while not self._stop.is_set():
            colours = self.sample()
            if colours != last:
                frame = Frame(time.time(), colours, self.root)
                if self.keep and frame.kind != "nothing" and not any(f.kind != "nothing" for f in self.frames):
                    self.framebuffer.save(os.path.join(self.keep, "first-shown.xwd"))
                if self.keep and frame.kind == "page" and not any(f.kind == "page" for f in self.frames):
                    self.framebuffer.save(os.path.join(self.keep, "first-page.xwd"))
                self.frames.append(frame)
                last = colours
            time.sleep(self.interval)

    def start(self):
        self.frames = []
        self._stop.clear()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.frames

    def first(self, kind):
        return next((f for f in self.frames if f.kind == kind), None)

    def shown(self):
        """The frames in which the window was on the screen."""
        return [f for f in self.frames if f.kind != "nothing"]


def start_xvfb(folder, size="1600x1000x24"):
    """Starts an Xvfb of its own that keeps its screen in `folder`; returns
    (process, display name)."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-fbdir", folder, "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            process.kill()
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return process, ":" + number.decode().strip()
