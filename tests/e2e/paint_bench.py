"""Start-up and memory measured from outside, the same way for the program and a bare WebKitGTK page:
first paint is the moment a window of the given title shows drawn pixels on the X server (more than
1% of them unlike its corner, the rule of the shell's start-up benchmark); resident memory is the
process and every descendant (its web and network processes)."""
import ctypes
import ctypes.util
import os
import signal
import struct
import subprocess
import time
import zlib

_ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)
_Z_PIXMAP = 2
_IS_VIEWABLE = 2


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class Screen:
    """One connection to the X server of `display`."""

    def __init__(self, display):
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(display.encode())
        if not self.display:
            raise OSError(f"cannot open display {display}")
        # Windows come and go while they are looked at: a vanished one is no error here.
        self._handler = _ERROR_HANDLER(lambda _d, _e: 0)
        x.XSetErrorHandler(self._handler)

    def close(self):
        self.x.XCloseDisplay(self.display)

    def find_window(self, title):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not self.x.XQueryTree(self.display, self.x.XDefaultRootWindow(self.display), ctypes.byref(root),
                                 ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
            return None
        found = None
        try:
            for i in range(count.value):
                name = ctypes.c_char_p()
                if self.x.XFetchName(self.display, children[i], ctypes.byref(name)) and name.value is not None:
                    matches = name.value == title.encode()
                    self.x.XFree(name)
                    if matches:
                        found = children[i]
                        break
        finally:
            if children:
                self.x.XFree(children)
        return found

    def frame(self, window):
        """A viewable window's pixels as (width, height, words per row, 32-bit words), or None."""
        attributes = _XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)) \
                or attributes.map_state != _IS_VIEWABLE:
            return None
        w, h = attributes.width, attributes.height
        image = self.x.XGetImage(self.display, window, 0, 0, w, h, _ALL_PLANES, _Z_PIXMAP)
        if not image:
            return None
        try:
            if image.contents.bits_per_pixel != 32:
                raise OSError(f"{image.contents.bits_per_pixel} bits per pixel")
            stride = image.contents.bytes_per_line // 4
            return w, h, stride, memoryview(ctypes.string_at(image.contents.data, stride * 4 * h)).cast("I")
        finally:
            self.x.XDestroyImage(image)


def drawn(frame):
    w, h, stride, words = frame
    corner = words[0] & 0xFFFFFF
    differing = sum(1 for y in range(0, h, 2) for p in words[y * stride:y * stride + w:2] if p & 0xFFFFFF != corner)
    return differing * 4 > w * h / 100


def write_png(path, frame):
    w, h, stride, words = frame
    raw = b"".join(b"\0" + b"".join(struct.pack(">I", p)[1:] for p in words[y * stride:y * stride + w])
                   for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def tree_rss_kb(root):
    """Resident kB of `root` and of every descendant: (root's own, the descendants')."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rpartition(")")[2].split()[1])
            except (OSError, ValueError, IndexError):
                pass
    tree, grew = {root}, True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True

    def rss(pid):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0
    return rss(root), sum(rss(p) for p in tree if p != root)


def first_paint(screen, argv, env, title, settle_s=3.0, timeout_s=120):
    """Starts `argv`; returns the running process and, each as (seconds from the spawn, frame), its
    first drawn frame and its settled one: the last change before `settle_s` without any."""
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=env, start_new_session=True, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    first = settled = None
    while time.monotonic() - started < timeout_s:
        now = time.monotonic() - started
        window = screen.find_window(title)
        frame = screen.frame(window) if window else None
        if first is None and frame and drawn(frame):
            first = settled = (now, frame)
        elif first is not None and frame:
            if frame[3].obj != settled[1][3].obj:
                settled = (now, frame)
            elif now - settled[0] >= settle_s:
                return proc, first, settled
        if proc.poll() is not None:
            raise AssertionError(f"{argv[0]} ended with {proc.returncode} before its window settled")
        time.sleep(0.005)
    stop(proc)
    raise AssertionError(f"{argv[0]}: no settled window within {timeout_s}s")


def stop(proc, grace_s=10):
    """SIGTERM to the process group, a bounded wait, then SIGKILL."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(grace_s)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        except ProcessLookupError:
            pass
    # Web processes left behind by a killed parent share its group.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Bench:
    """The program next to the bare page, each started `runs` times in turn with fresh state."""

    PROGRAM_TITLE = "QuolmVPN"
    BARE_TITLE = "bare-webkit-page"  # the window title of the shell benchmark's --bare mode
    IDLE_S = 5

    def __init__(self, display, artefacts):
        self.display = display
        self.artefacts = artefacts
        self.lines = []
        self.bare_rss = None

    def say(self, line):
        print("bench: " + line, flush=True)
        self.lines.append(line)
        with open(os.path.join(self.artefacts, "bench.txt"), "w") as f:
            f.write("\n".join(self.lines) + "\n")

    def cold_start(self, sides, runs=3):
        """`sides` maps "program"/"bare" to (argv, environment maker, wait-until-gone)."""
        screen = Screen(self.display)
        times = {(side, moment): [] for side in sides for moment in ("first", "settled")}
        try:
            for run in range(runs):
                for side, (argv, environment, gone) in sides.items():
                    title = self.PROGRAM_TITLE if side == "program" else self.BARE_TITLE
                    proc, first, settled = first_paint(screen, argv, environment(f"{side}-{run}"), title)
                    try:
                        times[(side, "first")].append(first[0])
                        times[(side, "settled")].append(settled[0])
                        if run == 0:
                            write_png(os.path.join(self.artefacts, f"0-first-paint-{side}.png"), first[1])
                            write_png(os.path.join(self.artefacts, f"0-settled-{side}.png"), settled[1])
                        if side == "bare" and run == runs - 1:
                            time.sleep(self.IDLE_S)
                            self.bare_rss = tree_rss_kb(proc.pid)
                    finally:
                        stop(proc)
                        gone()
        finally:
            screen.close()
        # The program's first frame is its splash (the logo alone); the welcome screen's terms follow.
        for moment, what in (("first", "first paint (the first drawn frame)"),
                             ("settled", "the complete window (its last change before 3 s without any)")):
            program = sorted(times[("program", moment)])[runs // 2]
            bare = sorted(times[("bare", moment)])[runs // 2]
            self.say(f"cold start to {what}, median of {runs} in the same X server: program {program * 1000:.0f} ms, "
                     f"bare WebKitGTK page {bare * 1000:.0f} ms, ratio {program / bare:.2f}")

    def memory_after_flow(self, program_pid):
        own, web = tree_rss_kb(program_pid)
        if not self.bare_rss:
            self.say(f"resident memory after the flow: program {(own + web) // 1024} MB (no bare page measured)")
            return
        bare_own, bare_web = self.bare_rss
        self.say(f"resident memory: program after the whole flow {(own + web) // 1024} MB "
                 f"(own process {own // 1024} MB, web processes {web // 1024} MB), bare page {self.IDLE_S}s after "
                 f"its load {(bare_own + bare_web) // 1024} MB (own {bare_own // 1024} MB, web {bare_web // 1024} MB), "
                 f"ratio {(own + web) / (bare_own + bare_web):.2f}, web processes alone "
                 f"{web / max(bare_web, 1):.2f}")
