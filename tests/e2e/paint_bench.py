"""Start-up and memory measured from outside, the same way for the program and a bare WebKitGTK page:
first paint and the settled window are told by the build's quolm_window_watch (the one window rule
of the benchmarks: bench/support/window_watch.hpp); memory is the process and every descendant
(its web and network processes): anonymous memory (heaps, stacks, anonymous maps) is the headline
figure, being the only part that is the process's own whoever else runs; file-backed pages (shared
libraries) are given apart, since their private and proportional shares move with whoever else
maps the same libraries."""
import os
import signal
import subprocess
import time


def tree_pids(root):
    """`root` and every descendant."""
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
    return tree


def memory_kb(pid):
    """{"anonymous", "file", "pss"} kB of one process from /proc/PID/smaps_rollup ("file": resident
    file-backed pages); zeros when it is gone."""
    rss = anonymous = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key == "Rss":
                    rss = int(rest.split()[0])
                elif key == "Anonymous":
                    anonymous = int(rest.split()[0])
                elif key == "Pss":
                    pss = int(rest.split()[0])
    except (OSError, ValueError, IndexError):
        pass
    return {"anonymous": anonymous, "file": max(0, rss - anonymous), "pss": pss}


def summed(memories):
    return {key: sum(m[key] for m in memories) for key in ("anonymous", "file", "pss")}


def tree_memory_kb(root):
    """{"own": memory_kb(root), "web": the same summed over the descendants}."""
    return {"own": memory_kb(root), "web": summed([memory_kb(p) for p in tree_pids(root) if p != root])}


def load_average():
    """The 1-minute load average and the cores this process may use, as one text."""
    try:
        with open("/proc/loadavg") as f:
            one = f.read().split()[0]
    except (OSError, IndexError):
        one = "?"
    return f"load average {one} on {len(os.sched_getaffinity(0))} usable cores"


def memory_text(tree):
    total = summed(tree.values())
    return (f"anonymous {total['anonymous'] // 1024} MB (web processes {tree['web']['anonymous'] // 1024} MB), "
            f"file-backed resident {total['file'] // 1024} MB, PSS {total['pss'] // 1024} MB")


def first_paint(watch_tool, display, argv, env, title, settle_s=3.0, timeout_s=120, pngs=None, past_first=False):
    """Starts `argv`; returns the running process, the moment of the spawn (time.monotonic) and the
    seconds from it to the first drawn frame and to the settled one (the last change before
    `settle_s` without any). `pngs`: a pair of files for the two frames."""
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=env, start_new_session=True, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    command = [watch_tool, "--title", title, "--settle", str(int(settle_s * 1000)),
               "--timeout", str(int(timeout_s * 1000)), "--pid", str(proc.pid)]
    if pngs:
        command += ["--first-png", pngs[0], "--settled-png", pngs[1]]
    if past_first:
        # The program's first look is its splash: the settled window is the screen after it.
        command += ["--past-first"]
    watched = subprocess.run(command, env={**os.environ, "DISPLAY": display}, capture_output=True, text=True,
                             timeout=timeout_s + 30, check=False)
    moments = dict(line.split() for line in watched.stdout.splitlines() if len(line.split()) == 2)
    if watched.returncode != 0 or "drawn" not in moments or "settled" not in moments:
        stop(proc)
        raise AssertionError(f"{argv[0]}: no settled window ({watched.stderr.strip()})")
    return proc, started, float(moments["drawn"]) - started, float(moments["settled"]) - started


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


def build_kind(build_dir):
    """"release", "sanitizer" or the build type, from the build's CMake cache."""
    values = {}
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                name, _, value = line.strip().partition("=")
                values[name.partition(":")[0]] = value
    except OSError:
        return "unknown"
    if values.get("QUOLM_SANITIZE") == "ON":
        return "sanitizer"
    return values.get("CMAKE_BUILD_TYPE", "unknown").lower() or "unknown"


class Bench:
    """The program next to the bare page, each started `runs` times in turn with fresh state."""

    PROGRAM_TITLE = "QuolmVPN"
    BARE_TITLE = "bare-webkit-page"  # the window title of the shell benchmark's --bare mode
    IDLE_S = 5

    def __init__(self, display, artefacts, build_dir):
        self.display = display
        self.artefacts = artefacts
        self.watch_tool = os.path.join(build_dir, "tests", "e2e", "quolm_window_watch")
        self.kind = build_kind(build_dir)
        self.lines = []
        self.bare_memory = None
        if self.kind != "release":
            # This build's figures show changes between its own runs; the release build's
            # benchmark (bench/shell/shell_startup_bench) gives the figures that count.
            self.say(f"{self.kind} build: these figures are not the release build's")

    def say(self, line):
        print("bench: " + line, flush=True)
        self.lines.append(line)
        with open(os.path.join(self.artefacts, "bench.txt"), "w") as f:
            f.write("\n".join(self.lines) + "\n")

    def cold_start(self, sides, runs=3):
        """`sides` maps "program"/"bare" to (argv, environment maker, wait-until-gone); the two
        alternate which goes first in each run."""
        load_before = load_average()
        times = {(side, moment): [] for side in sides for moment in ("first", "settled")}
        order = list(sides)
        for run in range(runs):
            for side in order[run % 2:] + order[:run % 2]:
                argv, environment, gone = sides[side]
                title = self.PROGRAM_TITLE if side == "program" else self.BARE_TITLE
                pngs = None
                if run == 0:
                    pngs = (os.path.join(self.artefacts, f"0-first-paint-{side}.png"),
                            os.path.join(self.artefacts, f"0-settled-{side}.png"))
                proc, started, first, settled = first_paint(self.watch_tool, self.display, argv, environment(f"{side}-{run}"),
                                                   title, pngs=pngs,
                                                   past_first=side == "program")
                try:
                    times[(side, "first")].append(first)
                    times[(side, "settled")].append(settled)
                    if side == "bare" and run == runs - 1:
                        time.sleep(max(0.0, started + first + self.IDLE_S - time.monotonic()))
                        self.bare_memory = tree_memory_kb(proc.pid)
                finally:
                    stop(proc)
                    gone()
        self.say(f"cold starts ran from {load_before} to {load_average()}")
        # The program's first frame is its splash (the logo alone); the welcome screen's terms follow.
        for moment, what in (("first", "first paint (the first drawn frame)"),
                             ("settled", "the settled window (its last change before 3 s without any)")):
            program, bare = times[("program", moment)], times[("bare", moment)]
            ratios = sorted(p / b for p, b in zip(program, bare))
            program, bare = sorted(program), sorted(bare)
            self.say(f"cold start to {what}, {runs} alternating runs in the same X server: program median "
                     f"{program[runs // 2] * 1000:.0f} ms ({program[0] * 1000:.0f}\u2013{program[-1] * 1000:.0f}), "
                     f"bare WebKitGTK page median {bare[runs // 2] * 1000:.0f} ms "
                     f"({bare[0] * 1000:.0f}\u2013{bare[-1] * 1000:.0f}), ratio median {ratios[runs // 2]:.2f} "
                     f"({ratios[0]:.2f}\u2013{ratios[-1]:.2f})")

    def memory_after_flow(self, program_pid):
        mine = tree_memory_kb(program_pid)
        if not self.bare_memory:
            self.say(f"memory after the flow: program {memory_text(mine)} (no bare page measured; {load_average()})")
            return
        program = summed(mine.values())["anonymous"]
        bare = summed(self.bare_memory.values())["anonymous"]
        self.say(f"memory: program after the whole flow {memory_text(mine)}; bare page {self.IDLE_S}s after "
                 f"its load {memory_text(self.bare_memory)}; ratio by anonymous memory "
                 f"{program / max(bare, 1):.2f} ({load_average()})")
