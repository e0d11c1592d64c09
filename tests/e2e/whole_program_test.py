#!/usr/bin/env python3
"""The whole program, end to end, as a user drives it.

Starts, each with its own temporary folders: an X server, a private session bus with an unlocked
gnome-keyring and a stand-in notification area, the demo peers of scripts/run (the signed demo
tunnel service registered in its own registry folder, the HTTPS demo provider with the demo
account, the filtering stand-in's folder), then the real program in automation mode, driven
through WebKitWebDriver. Each step checks what the user sees and what the peers saw, from outside.

Usage: whole_program_test.py --build-dir DIR [--bare-page BINARY] [--artefacts DIR] [--hang-guard-s S]
Prints one line per step and a closing "N passed, N failed" line; exits non-zero on a failure.
With --bare-page (the shell start-up benchmark's binary, run in its --bare mode) it also prints
"bench:" lines, measured not checked: cold start to first paint and memory (PSS, private) after the
flow, each next to that bare WebKitGTK page in the same X server, labelled with the build's kind.
"""
import argparse
import json
import os
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paint_bench import Bench, tree_pids  # noqa: E402
from webdriver import GUARD, Driver, WebDriverError, set_hang_guard, stuck  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CREDENTIAL_SERVICE = "Quolm"
LOG_LINE = re.compile(r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[[^\]]+\] .*$")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, predicate, interval=0.2, give_up_s=None):
    """The predicate's first true value, looked for until it comes: only the run's hang guard
    bounds the wait. `give_up_s` is for a nudge, never a check: None comes back after that long
    (a click that may have been lost is then given again)."""
    started = time.monotonic()
    while True:
        value = predicate()
        if value:
            if time.monotonic() - started > 5:
                print(f"  waited {time.monotonic() - started:.1f}s for {what}", flush=True)
            return value
        if give_up_s is not None and time.monotonic() - started > give_up_s:
            return None
        if GUARD.expired():
            raise stuck(what)
        time.sleep(interval)


class Processes:
    """Every process the test starts; stopped in reverse order: SIGTERM, a bounded wait, SIGKILL."""

    def __init__(self):
        self.items = []

    def start(self, name, argv, **kw):
        p = subprocess.Popen(argv, start_new_session=True, **kw)
        self.items.append((name, p))
        return p

    def stop(self, p, grace_s=5):
        if p.poll() is not None:
            return p.returncode
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            return p.wait(grace_s)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            return p.wait()

    def stop_all(self):
        for _, p in reversed(self.items):
            self.stop(p)


def read_line(stream, prefix):
    """The rest of the first line starting with `prefix`, read from a pipe until it comes or the
    writer ends."""
    buf = b""
    fd = stream.fileno()
    while not GUARD.expired():
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            text = line.decode(errors="replace")
            if text.startswith(prefix):
                return text[len(prefix):].strip()
    raise AssertionError(f"no line {prefix!r} before the writer ended or the hang guard ran out")


class World:
    """The private desktop session: X server, session bus, keyring, notification area, peers."""

    def __init__(self, build_dir, artefacts):
        self.build = build_dir
        self.artefacts = artefacts
        self.procs = Processes()
        self.scratch = tempfile.mkdtemp(prefix="quolm-e2e-")
        self.home = os.path.join(self.scratch, "home")
        self.runtime = os.path.join(self.scratch, "run")
        self.peers = os.path.join(self.scratch, "peers")
        for d in (self.home, self.runtime):
            os.makedirs(d, mode=0o700)
        self.env = dict(os.environ)
        self.env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime, NO_AT_BRIDGE="1", GDK_BACKEND="x11")
        self.env.pop("WAYLAND_DISPLAY", None)
        # WebKitGTK and GLib keep process-wide allocations that LeakSanitizer would report.
        self.env["ASAN_OPTIONS"] = (self.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        self.program = os.path.join(build_dir, "src", "quolm-vpn")
        self.program_env = {}
        self.account = {}
        self.exit_file = os.path.join(self.scratch, "program-exit")

    # --- session ---------------------------------------------------------------------------------
    def start_display(self):
        r, w = os.pipe()
        self.procs.start("Xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            display = f.readline().strip()
        self.env["DISPLAY"] = ":" + display

    def start_bus(self):
        address = "unix:path=" + os.path.join(self.runtime, "bus")
        bus = self.procs.start("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address,
                                        "--print-address=1"], stdout=subprocess.PIPE, env=self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus.stdout, "unix:") and address

    def start_keyring(self):
        keyring = self.procs.start("keyring", ["gnome-keyring-daemon", "--foreground", "--unlock",
                                               "--components=secrets"], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        keyring.stdin.write(b"throwaway-e2e-password")
        keyring.stdin.close()
        wait_until("the secret service", lambda: self.bus_has("org.freedesktop.secrets"))

    def bus_has(self, name):
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                              "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
                             env=self.env, capture_output=True, text=True)
        return "true" in out.stdout

    def start_tray_host(self):
        watcher = os.path.join(self.build, "tests", "fixtures", "fake_sni_watcher", "quolm-fake-sni-watcher")
        self.tray = self.procs.start("tray", [watcher], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.env)
        read_line(self.tray.stdout, "READY")

    def start_peers(self):
        self.peers_proc = self.procs.start(
            "peers", [os.path.join(ROOT, "scripts", "run"), "--build-dir", self.build, "--peers-only", self.peers],
            stdout=subprocess.PIPE, env=self.env)
        read_line(self.peers_proc.stdout, "READY")
        with open(os.path.join(self.peers, "program.env")) as f:
            for line in f:
                name, sep, value = line.rstrip("\n").partition("=")
                if sep:
                    self.program_env[name] = value
        with open(os.path.join(self.peers, "demo-account.json")) as f:
            self.account = json.load(f)

    # --- the program -----------------------------------------------------------------------------
    def program_environment(self):
        env = dict(self.env)
        env.update(self.program_env)
        return env

    def wrapper(self):
        """WebKitWebDriver starts the program itself: a wrapper records its exit code."""
        path = os.path.join(self.scratch, "quolm-vpn-recorded")
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\n"{self.program}" "$@"\necho $? > "{self.exit_file}"\n')
        os.chmod(path, 0o755)
        return path

    def start_driver(self):
        port = free_port()
        # The driver hands its environment to the program it starts: automation is a test override.
        self.driver_proc = self.procs.start("driver", ["WebKitWebDriver", f"--port={port}"],
                                            env=dict(self.program_environment(), QUOLM_TEST_AUTOMATION="1"),
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.driver = Driver(port)
        self.driver.wait_ready()
        self.driver.start(self.wrapper(), [])

    def fresh_environment(self, name):
        """The program's environment with folders of its own: a first start that leaves no trace."""
        env = self.program_environment()
        for variable in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            env[variable] = os.path.join(self.scratch, "bench", name, variable.lower())
            os.makedirs(env[variable], mode=0o700)
        return env

    def program_pids(self):
        """The program's processes of this run (other tests may run the same binary meanwhile)."""
        marker = os.fsencode(self.peers)
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink(f"/proc/{entry}/exe") != os.path.realpath(self.program):
                        continue
                    with open(f"/proc/{entry}/environ", "rb") as f:
                        if marker in f.read():
                            pids.append(int(entry))
                except OSError:
                    pass
        return pids

    def data_dir(self):
        return os.path.join(self.program_env.get("XDG_DATA_HOME", os.path.join(self.home, ".local", "share")),
                            "com.halvorn.QuolmVPN")

    def log_file(self):
        return os.path.join(self.data_dir(), "logs", "QuolmVPN.log")

    def log_text(self):
        with open(self.log_file(), encoding="utf-8", errors="replace") as f:
            return f.read()

    # --- peers, read from outside ----------------------------------------------------------------
    def provider_requests(self):
        path = os.path.join(self.peers, "provider", "requests.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def provider_faults(self, faults):
        with open(os.path.join(self.peers, "provider", "faults.json"), "w") as f:
            json.dump(faults, f)

    def kill_switch_installed(self):
        fencectl = os.path.join(self.build, "services", "Windows", "fencelib-src", "fencectl")
        env = dict(self.env, QUOLM_TEST_FWP_DIR=self.program_env["QUOLM_TEST_FWP_DIR"])
        out = subprocess.run([fencectl, "KillSwitchStatus"], env=env, capture_output=True, text=True, check=True)
        return out.stdout.strip() == "0"

    def tunnel_registered_running(self):
        path = os.path.join(self.program_env["QUOLM_TEST_SERVICE_REGISTRY"], "WireGuardTunnel$QuolmVPN.json")
        try:
            with open(path) as f:
                return json.load(f).get("state") == "running"
        except (OSError, ValueError):
            return False

    def private_keys_sent(self):
        """The WireGuard private keys the program handed to the service (never to be logged)."""
        keys = set()
        try:
            with open(os.path.join(self.peers, "service-requests.log")) as f:
                for line in f:
                    method, _, body = line.partition(" ")
                    if method in ("setConfiguration", "updateConfigurationKeyIP"):
                        request = json.loads(body)
                        keys.add(request.get("keypair", {}).get("private_key") or request.get("private_key", ""))
        except (OSError, ValueError):
            pass
        keys.discard("")
        assert keys, "the service received no private key"
        return keys

    def service_requests(self, method):
        """How many `method` calls the service has received (recorded as they arrive)."""
        try:
            with open(os.path.join(self.peers, "service-requests.log")) as f:
                return sum(1 for line in f if line.partition(" ")[0] == method)
        except OSError:
            return 0

    def service_faults(self, faults):
        with open(os.path.join(self.peers, "service-faults.json"), "w") as f:
            json.dump(faults, f)

    def service_pid(self):
        with open(os.path.join(self.peers, "service.pid")) as f:
            return int(f.read().strip())

    def stop_restarted_service(self):
        """A service the test started again is no child of the peers' script: it is stopped here."""
        try:
            pid = self.service_pid()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if os.fsencode(self.peers) not in f.read():
                    return
            os.kill(pid, signal.SIGTERM)
        except (OSError, ValueError):
            return
        end = time.monotonic() + 5
        while os.path.exists(f"/proc/{pid}") and time.monotonic() < end:
            time.sleep(0.1)
        if os.path.exists(f"/proc/{pid}"):
            os.kill(pid, signal.SIGKILL)

    def start_service(self):
        subprocess.run([os.path.join(self.peers, "start-service")], env=self.env, check=True, timeout=GUARD.left(),
                       stdout=subprocess.DEVNULL)

    def stored_secrets(self, user):
        """Object paths of the secret service's items of the program's credential `user`."""
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                              "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.SearchItems",
                              "{'service': '%s', 'username': '%s'}" % (CREDENTIAL_SERVICE, user)],
                             env=self.env, capture_output=True, text=True, check=True)
        return re.findall(r"'(/org/freedesktop/secrets/collection/[^']+)'", out.stdout)

    def close(self):
        try:
            if getattr(self, "driver", None):
                self.driver.end()
        finally:
            self.procs.stop_all()
            self.stop_restarted_service()
            for pid in self.program_pids():
                os.kill(pid, signal.SIGKILL)
            shutil.rmtree(self.scratch, ignore_errors=True)


class Steps:
    def __init__(self, world, artefacts):
        self.w = world
        self.d = None
        self.artefacts = artefacts
        self.passed = 0
        self.failed = 0
        self.secrets_seen = set()

    def shot(self, name):
        if self.d and self.d.session:
            try:
                self.settle()
                self.d.screenshot(os.path.join(self.artefacts, f"{name}.png"))
            except (OSError, WebDriverError):
                pass

    def settle(self):
        """Waits for the page's finite transitions and animations to end, so that a screenshot shows
        the state a step checked rather than a frame on the way to it (a spinner runs for ever).
        The page answers when they have ended, however long they take on this machine; one that
        ends may start another, so it looks again."""
        self.d.async_script("""
            const done = arguments[arguments.length - 1];
            const running = () => document.getAnimations().filter((a) => a.playState === "running"
                && a.effect?.getComputedTiming().iterations !== Infinity);
            const wait = () => {
              const left = running();
              if (!left.length) return done(true);
              Promise.allSettled(left.map((a) => a.finished)).then(wait);
            };
            wait();
        """)

    def run(self, name, body, fatal=True):
        started = time.monotonic()
        try:
            body()
            self.passed += 1
            print(f"[PASS] {name} ({time.monotonic() - started:.1f}s)", flush=True)
            self.shot(name)
            return True
        except Exception:  # noqa: BLE001 - every failure is reported with its step
            self.failed += 1
            print(f"[FAIL] {name}", flush=True)
            traceback.print_exc()
            self.shot(name + "-failed")
            if fatal:
                raise
            return False


def switch(d, label):
    return d.wait_for("css selector", f'[role="switch"][aria-label="{label}"]', what=f"switch {label}")


def flip(d, label):
    """Clicks a switch once it takes clicks again (it is blocked while its last change settles)."""
    wait_until(f"switch {label} free", lambda: d.attribute(switch(d, label), "aria-disabled") != "true")
    d.click(switch(d, label))


def toast_texts(d):
    return [d.text(e) for e in d.find_all("css selector", "[data-sonner-toast]") if d.displayed(e)]


def switch_state(d, label):
    return d.attribute(switch(d, label), "aria-checked") == "true"


def restart_program(w, steps):
    """Quits the program from the tray and starts it again in a new driver session."""
    w.tray.stdin.write(b"menu-click Quit\n")
    w.tray.stdin.flush()
    wait_until("the program's exit", lambda: not w.program_pids())
    w.driver.end()
    if os.path.exists(w.exit_file):
        os.remove(w.exit_file)
    w.driver.start(w.wrapper(), [])
    steps.d = w.driver


def keyring_pid(w):
    return next(p.pid for name, p in w.procs.items if name == "keyring")


AXE_SCRIPT = os.path.join(ROOT, "frontend", "node_modules", "axe-core", "axe.min.js")
AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"]


def axe_violations(d):
    """axe-core's WCAG A and AA rules (colour contrast among them) on what the window shows now,
    run inside the program's own web view: one line per failing element."""
    with open(AXE_SCRIPT, encoding="utf-8") as f:
        d.script(f.read() + "\nreturn typeof window.axe;")
    found = d.async_script(
        "const done = arguments[arguments.length - 1];"
        "window.axe.run(document, {runOnly: {type: 'tag', values: arguments[0]}}).then("
        "  (r) => done({passes: r.passes.map((p) => p.id), incomplete: r.incomplete.map((i) => i.id),"
        "    violations: r.violations.flatMap((v) =>"
        "    v.nodes.map((n) => v.id + ': ' + n.target.join(' ') + ': ' + (n.failureSummary || v.help)))}),"
        "  (e) => done({error: String(e)}));",
        AXE_TAGS)
    assert "error" not in found, found
    # axe cannot judge text on a gradient: the colour-contrast rule again with each gradient
    # painted in one of the two theme colours it runs between.
    for end in ("var(--background)", "var(--bottom-background)"):
        flat = d.async_script(
            "const done = arguments[arguments.length - 1];"
            "const painted = [...document.querySelectorAll('*')].filter("
            "  (e) => getComputedStyle(e).backgroundImage.includes('gradient'));"
            "for (const e of painted) e.style.setProperty('background', arguments[0], 'important');"
            "const restore = () => painted.forEach((e) => e.style.removeProperty('background'));"
            "window.axe.run(document, {runOnly: {type: 'rule', values: ['color-contrast']}}).then("
            "  (r) => { restore(); done(r.violations.flatMap((v) => v.nodes.map((n) =>"
            "    v.id + ' (gradient at ' + arguments[0] + '): ' + n.target.join(' ') + ': ' + n.failureSummary))); },"
            "  (e) => { restore(); done(['axe failed: ' + e]); });",
            end)
        found["violations"] += flat
    return found["passes"], found["incomplete"], found["violations"]


def axe_clean(d, where):
    passes, incomplete, violations = axe_violations(d)
    contrast = "passed" if "color-contrast" in passes else "to review" if "color-contrast" in incomplete else "not run"
    print(f"axe on {where}: {len(passes)} rules passed (colour contrast {contrast}), "
          f"{len(incomplete)} to review {incomplete}, {len(violations)} violations", flush=True)
    assert not violations, "\n".join(violations)


# Toasts live 3 s of real time; the test looks at them (a driver round trip per look, a screenshot)
# at whatever speed the machine allows. The page holds them while the test looks, as a pointer
# pressed on the toast area does (sonner pauses its toasts' timers while the area is pressed); a
# toast appearing is held in the same turn of the page's event loop, before its timer starts.
HOLD_TOASTS = """
    if (window.__e2eToastHold) return;
    const press = () => {
      const area = document.querySelector("[data-sonner-toaster]");
      if (!area || !document.querySelector("[data-sonner-toast]") || area.__e2eHeld) return;
      area.__e2eHeld = true;
      area.dispatchEvent(new PointerEvent("pointerdown", {bubbles: true, button: 0, pointerId: 99}));
    };
    const observer = new MutationObserver(press);
    observer.observe(document.body, {childList: true, subtree: true});
    window.__e2eToastHold = observer;
    press();
"""
RELEASE_TOASTS = """
    const observer = window.__e2eToastHold;
    if (observer) observer.disconnect();
    window.__e2eToastHold = undefined;
    for (const area of document.querySelectorAll("[data-sonner-toaster]")) {
      if (!area.__e2eHeld) continue;
      area.__e2eHeld = false;
      area.dispatchEvent(new PointerEvent("pointerup", {bubbles: true, button: 0, pointerId: 99}));
    }
"""


def switch_timeout_ms():
    """The interface's hold of an optimistic switch change (frontend/src/stores/connectionStatus.ts)."""
    with open(os.path.join(ROOT, "frontend", "src", "stores", "connectionStatus.ts")) as f:
        return int(re.search(r"SWITCH_TIMEOUT_MS = ([\d_]+);", f.read()).group(1).replace("_", ""))


def hold_toasts(d):
    """From now on every toast stays until release_toasts: the test sees each one however slowly it looks."""
    d.script(HOLD_TOASTS)


def release_toasts(d):
    """The held toasts' timers run again from where they stopped."""
    d.script(RELEASE_TOASTS)


def flow(w, steps, bench):
    d = None

    def check_painting():
        """Without a GPU render node the program's web process paints on the CPU, by inheritance."""
        dri = "/dev/dri"
        if "WEBKIT_SKIA_ENABLE_CPU_RENDERING" in w.program_environment() or (
                os.path.isdir(dri) and any(n.startswith("renderD") for n in os.listdir(dri))):
            return
        webs = []
        for root in w.program_pids():
            for pid in tree_pids(root) - {root}:
                try:
                    if os.path.basename(os.readlink(f"/proc/{pid}/exe")) != "WebKitWebProcess":
                        continue
                    with open(f"/proc/{pid}/environ", "rb") as f:
                        webs.append(b"WEBKIT_SKIA_ENABLE_CPU_RENDERING=1" in f.read().split(b"\0"))
                except OSError:
                    pass
        assert webs and all(webs), f"web processes painting on the CPU: {webs}"
        print(f"web processes painting on the CPU: {len(webs)}", flush=True)

    def first_start():
        nonlocal d
        w.start_driver()
        d = steps.d = w.driver
        d.click_text("I understand")
        check_painting()
        # A wrong password first: the provider's own text is shown.
        d.click_text("Sign in", exact=True)
        d.type_into(d.wait_for("css selector", 'input[type="text"], input:not([type])', "user name field"),
                    w.account["username"])
        # The password field's Enter signs in, as the button does.
        d.type_into(d.wait_for("css selector", 'input[type="password"]', "password field"), "not-the-password\uE007")
        try:
            band = d.wait_for("css selector", '[role="alert"]', "the provider's refusal")
        finally:
            print("provider saw:", [(r["method"], r["path"]) for r in w.provider_requests()])
        print(f"wrong password shows: {d.text(band)!r}")
        d.type_into(d.wait_for("css selector", 'input[type="password"]', "password field"),
                    w.account["password"] + "\uE007")
        try:
            d.wait_text(w.account["username"])
        except AssertionError:
            print("provider saw:", w.provider_requests())
            raise
        d.wait_text(w.account.get("first_country", "Germany"))
        steps.secrets_seen.add(w.account["password"])

    def pick_city():
        city = w.account.get("first_city", "Frankfurt")
        d.click_text(w.account.get("first_country", "Germany"))
        d.click_text(city)
        wait_until("the service's tunnel up", w.tunnel_registered_running)
        steps.secrets_seen.update(w.private_keys_sent())
        wait_until("the switch on", lambda: switch_state(d, "VPN"))
        flip(d, "VPN")
        wait_until("the tunnel down", lambda: not w.tunnel_registered_running())
        wait_until("the switch off", lambda: not switch_state(d, "VPN"))
        flip(d, "VPN")
        wait_until("the tunnel up again", w.tunnel_registered_running)
        wait_until("the switch on again", lambda: switch_state(d, "VPN"))

    def stays_off(label, hold_s=2.0):
        """A switch that showed off must not flip back on by itself (a late report would). The
        page records every change of the switch from now on, so none is missed between two looks
        of a slow driver; the record is read after the hold and again when the step ends."""
        d.script("""
            const [label] = arguments;
            const sw = document.querySelector(`[role="switch"][aria-label="${label}"]`);
            window.__e2eFlippedOn = window.__e2eFlippedOn || {};
            window.__e2eFlippedOn[label] = sw.getAttribute("aria-checked") === "true";
            new MutationObserver(() => {
              if (sw.getAttribute("aria-checked") === "true") window.__e2eFlippedOn[label] = true;
            }).observe(sw, {attributes: true, attributeFilter: ["aria-checked"]});
        """, label)
        time.sleep(hold_s)
        assert_stayed_off(label)

    def assert_stayed_off(label):
        flipped = d.script("return (window.__e2eFlippedOn || {})[arguments[0]];", label)
        assert flipped is False, f"switch {label} flipped back on"

    def pick(country, city):
        """Clicks the city, opening its country first when the list is folded. The list takes no
        clicks while the switch's last change settles."""
        wait_until("the switch free", lambda: d.attribute(switch(d, "VPN"), "aria-disabled") != "true")
        literal = city.replace("'", "")
        if not any(d.displayed(e) for e in d.find_all("xpath", f"//*[normalize-space(.)='{literal}']")):
            d.click_text(country)
        d.click_text(city)

    def off_at_once_after_a_pick():
        """A pick, then off within 0.1 s of the switch settling on: the tunnel may go up and down
        between two polls of the tunnel watcher, and the switch must not stay held for its 25 s.
        The hold is measured on the page's own clock, the one the interface's 25 s timer runs on,
        from the off click to the switch taking clicks again: shorter means a report freed it."""
        # The tunnel watcher's reports as the page receives them (it reports changes only).
        d.async_script("""
            const done = arguments[arguments.length - 1];
            window.__e2eTunnelReports = [];
            window.__QUOLM__.listen("tunnel-status", (e) => window.__e2eTunnelReports.push(e.payload))
              .then(() => done(true), (e) => done(String(e)));
        """)
        flip(d, "VPN")
        wait_until("the tunnel down", lambda: not w.tunnel_registered_running())
        wait_until("the switch off and free", lambda: not switch_state(d, "VPN")
                   and d.attribute(switch(d, "VPN"), "aria-disabled") != "true")
        wait_until("the watcher's report that the tunnel is down",
                   lambda: d.script("return window.__e2eTunnelReports.at(-1) === false;"))
        sent = w.service_requests("toggleVPN")
        # The page clicks the switch the moment it settles on; a driver round trip would be slower.
        d.script("""
            const sw = document.querySelector('[role="switch"][aria-label="VPN"]');
            window.__offAtOnce = null;
            window.__heldAfterOff = null;
            const seen = () => sw.getAttribute("aria-checked") === "true" && sw.getAttribute("aria-disabled") !== "true";
            let clickedAt = null;
            const observer = new MutationObserver(() => {
              if (clickedAt === null) {
                if (!seen()) return;
                const settled = performance.now();
                sw.click();
                clickedAt = performance.now();
                window.__offAtOnce = clickedAt - settled;
                return;
              }
              if (sw.getAttribute("aria-checked") !== "true" && sw.getAttribute("aria-disabled") !== "true") {
                observer.disconnect();
                window.__heldAfterOff = performance.now() - clickedAt;
              }
            });
            observer.observe(sw, { attributes: true });
        """)
        pick(w.account.get("first_country", "Germany"), w.account.get("first_city", "Frankfurt"))
        clicked = wait_until("the switch clicked off as it settled", lambda: d.script("return window.__offAtOnce;")
                             is not None)
        wait_until("the service asked to switch off", lambda: w.service_requests("toggleVPN") > sent)
        wait_until("the switch off and free", lambda: d.script("return window.__heldAfterOff;") is not None)
        held = d.script("return window.__heldAfterOff;")
        print(f"  off clicked {clicked:.0f} ms after the switch settled on; free again after "
              f"{held / 1000:.1f}s", flush=True)
        timer_ms = switch_timeout_ms()
        assert held < timer_ms, f"the switch stayed held {held:.0f} ms: its {timer_ms} ms timer freed it, no report"
        assert not switch_state(d, "VPN") and d.attribute(switch(d, "VPN"), "aria-disabled") != "true"
        assert not w.tunnel_registered_running()
        steps.shot("2-off-at-once-after-a-pick-settled")
        # Back on for the next steps.
        flip(d, "VPN")
        wait_until("the tunnel up", w.tunnel_registered_running)
        wait_until("the switch on", lambda: switch_state(d, "VPN"))

    def killed_service_during_connect():
        country = w.account.get("first_country", "Germany")
        city = w.account.get("first_city", "Frankfurt")
        flip(d, "VPN")
        wait_until("the tunnel down", lambda: not w.tunnel_registered_running())
        wait_until("the switch off", lambda: not switch_state(d, "VPN"))
        # The service holds the configuration call: the connect stays in flight until the kill.
        w.service_faults({"setConfiguration": {"delay_ms": 120000}})
        sent = w.service_requests("setConfiguration")
        pick(country, city)
        wait_until("the configuration in flight", lambda: w.service_requests("setConfiguration") > sent)
        assert switch_state(d, "VPN"), "the switch does not show the connect in flight"
        hold_toasts(d)
        os.kill(w.service_pid(), signal.SIGKILL)
        # The lost connection fails the call with the link's own text, which the toast shows.
        toasts = wait_until("a toast", lambda: toast_texts(d))
        assert toasts == ["transport error"], toasts
        wait_until("the switch restored to off", lambda: not switch_state(d, "VPN"))
        steps.shot("3-killed-service-toast")
        assert toast_texts(d) == ["transport error"], "the toast went before its screenshot"
        release_toasts(d)
        assert not w.tunnel_registered_running()
        assert len(w.program_pids()) == 1, "the program is gone"
        # It keeps working: with the service back, the same pick connects.
        w.service_faults({})
        w.start_service()
        pick(country, city)
        wait_until("the service's tunnel up", w.tunnel_registered_running)
        wait_until("the switch on", lambda: switch_state(d, "VPN"))
        steps.secrets_seen.update(w.private_keys_sent())
        # The toast covers the top bar, whose menu the next step opens: it goes by itself.
        wait_until("the toast gone", lambda: not any(d.displayed(e) for e in d.find_all(
            "css selector", "[data-sonner-toast]")))

    def kill_switch():
        d.click(d.wait_for("css selector", 'button[aria-label="Menu"]', "menu button"))
        flip(d, "Kill Switch")
        wait_until("the base filter set installed", w.kill_switch_installed)
        wait_until("the armed state shown", lambda: switch_state(d, "Kill Switch"))
        flip(d, "Kill Switch")
        wait_until("the filters removed", lambda: not w.kill_switch_installed())
        wait_until("the disarmed state shown", lambda: not switch_state(d, "Kill Switch"))
        stays_off("Kill Switch")
        steps.shot("4-kill-switch-off")
        assert_stayed_off("Kill Switch")
        d.click(d.wait_for("css selector", 'button[aria-label="Close"]', "close button"))
        switch(d, "VPN")

    def auto_connect():
        """The switch shows the setting the service keeps, off as well as on."""
        d.click(d.wait_for("css selector", 'button[aria-label="Menu"]', "menu button"))
        for want in (not switch_state(d, "Auto Connect"), switch_state(d, "Auto Connect")):
            sent = w.service_requests("setAutoConnectOnRestart")
            flip(d, "Auto Connect")
            wait_until("the service asked", lambda: w.service_requests("setAutoConnectOnRestart") > sent)
            wait_until(f"auto connect shown {'on' if want else 'off'}",
                       lambda: switch_state(d, "Auto Connect") == want
                       and d.attribute(switch(d, "Auto Connect"), "aria-disabled") != "true")
        stays_off("Auto Connect")
        steps.shot("4-auto-connect-off")
        assert_stayed_off("Auto Connect")
        d.click(d.wait_for("css selector", 'button[aria-label="Close"]', "close button"))
        switch(d, "VPN")

    def service_outage():
        os.kill(w.service_pid(), signal.SIGTERM)
        # The watcher's period: a failed attempt every 3 s, a silent stream after 15 s.
        # Unreachable once the watcher's failures have gone on for the interface's 30 s.
        d.wait_text("Can't reach the VPN service")
        steps.shot("5-service-unreachable")  # the strip over the blurred screen
        w.start_service()
        d.wait_gone("Can't reach the VPN service")

    def log_sheet():
        d.click(d.wait_for("css selector", 'button[aria-label="Menu"]', "menu button"))
        d.click_text("Debug")
        d.wait_text("Application logs")
        d.wait_text("[INFO]")
        service_tab = "//button[@role='tab'][normalize-space(.)='Service']"
        d.click_still(d.last_shown("xpath", service_tab, "the service tab"))
        # One CI run in a handful lost this click (the tab never changed); a second click is
        # printed, so that a tab which keeps losing clicks shows in the log.
        selected = lambda: d.attribute(d.last_shown("xpath", service_tab, "the service tab"), "aria-selected") == "true"
        if not wait_until("the service tab selected", selected, give_up_s=5):
            print("  the service tab took a second click", flush=True)
            d.click_still(d.last_shown("xpath", service_tab, "the service tab"))
            wait_until("the service tab selected", selected)
        d.wait_text("demo-service")
        d.click_still(d.last_shown("xpath", "//button[normalize-space(.)='Export']", "export button"))
        wait_until("the exported service log", lambda: any(
            n.startswith("QuolmVPN-Service-") for n in os.listdir(os.path.dirname(w.log_file()))))
        d.s("POST", "/actions", {"actions": [{"type": "key", "id": "k", "actions": [
            {"type": "keyDown", "value": "\uE00C"}, {"type": "keyUp", "value": "\uE00C"}]}]})
        # The sheet slides away: its title is gone only once it has (the tab's texts go at once).
        wait_until("the Debug sheet closed", lambda: not any(d.displayed(e) for e in d.find_all(
            "css selector", '[role="dialog"][aria-label="Debug"]')))

    def second_launch():
        env = w.program_environment()
        second = subprocess.run([w.program], env=env, timeout=GUARD.left(), capture_output=True)
        assert second.returncode == 0, f"second launch exited {second.returncode}"
        assert len(w.program_pids()) == 1, "a second program process stayed"

    def sign_out():
        # The provider refuses the token's revocation twice: the sign-out task retries.
        w.provider_faults({"DELETE /v3/tokens": {"status": 503, "times": 2}})
        d.click_text("Logout", exact=True)
        d.wait_text("Are you sure?")
        d.click_still(d.last_shown("xpath", "//button[normalize-space(.)='Logout']", "the dialog's logout button"))
        d.wait_text("I understand")

        # The address and the token are released with the token the provider issued.
        def releases():
            deletes = [r for r in w.provider_requests() if r.get("method") == "DELETE"]
            ips = [r for r in deletes if r["path"].startswith("/v3/ips/")]
            tokens = [r for r in deletes if r["path"] == "/v3/tokens"]
            return (ips, tokens) if ips and len(tokens) >= 3 else None
        ips, tokens = wait_until("the address released and the token revoked on the third try", releases)
        assert all(r.get("authorized") for r in ips + tokens), ips + tokens
        # No WireGuard record stays; the account record is the signed-out default, if any.
        wait_until("the WireGuard record deleted", lambda: not w.stored_secrets("WireGuardDefault"))
        assert len(w.stored_secrets("AccountInfo")) <= 1
        # The first step of the sign-out took the service's word that the kill switch is off.
        log = w.log_text()
        assert "logout_cleanup[kill_switch]: disabled" in log and "still reports ON" not in log, \
            [l for l in log.splitlines() if "logout_cleanup[kill_switch]" in l]

    def axe_home_and_menu():
        switch(d, "VPN")
        axe_clean(d, "home")
        d.click(d.wait_for("css selector", 'button[aria-label="Menu"]', "menu button"))
        d.wait_text("Debug")
        axe_clean(d, "the settings menu")
        d.click(d.wait_for("css selector", 'button[aria-label="Close"]', "close button"))
        switch(d, "VPN")

    def axe_sign_in():
        d.click_text("I understand")
        d.wait_text("Welcome back")
        d.at_rest(d.wait_for("css selector", '[role="dialog"]', "the sign-in sheet"))
        axe_clean(d, "the sign-in sheet")

    def quit_from_tray():
        w.tray.stdin.write(b"menu-click Quit\n")
        w.tray.stdin.flush()
        wait_until("the program's exit", lambda: os.path.exists(w.exit_file))
        with open(w.exit_file) as f:
            assert f.read().strip() == "0", "exit code"
        wait_until("no program left", lambda: not w.program_pids())

    def killed_service_during_disconnect():
        wait_until("the switch on", lambda: switch_state(d, "VPN"))
        # The service holds the disconnect: the change stays in flight until the kill.
        w.service_faults({"toggleVPN": {"delay_ms": 120000}})
        sent = w.service_requests("toggleVPN")
        flip(d, "VPN")
        wait_until("the disconnect in flight", lambda: w.service_requests("toggleVPN") > sent)
        hold_toasts(d)
        os.kill(w.service_pid(), signal.SIGKILL)
        # The lost call puts the switch back where it was (on) and says so; the tunnel went with
        # the service, though, and the switch shows that once the watcher sees it gone.
        wait_until("the lost disconnect's toast", lambda: toast_texts(d))
        wait_until("the switch off", lambda: not switch_state(d, "VPN"))
        wait_until("the switch free", lambda: d.attribute(switch(d, "VPN"), "aria-disabled") != "true")
        assert not switch_state(d, "VPN"), "the switch went back on"
        steps.shot("3b-killed-service-during-disconnect")
        release_toasts(d)
        # Started again, the service finds its dead entry cleared, not a tunnel still running.
        w.service_faults({})
        w.start_service()
        assert not w.tunnel_registered_running(), "the dead service's tunnel entry still says running"
        # A service started afresh holds no configuration: the pick connects again.
        pick(w.account.get("first_country", "Germany"), w.account.get("first_city", "Frankfurt"))
        wait_until("the tunnel up again", w.tunnel_registered_running)
        wait_until("the switch on again", lambda: switch_state(d, "VPN"))
        steps.secrets_seen.update(w.private_keys_sent())
        # The lost disconnect's toast covers the top bar, whose menu the next step opens.
        wait_until("the toast gone", lambda: not any(d.displayed(e) for e in d.find_all(
            "css selector", "[data-sonner-toast]")))

    def keyring_stopped_at_start():
        silent = "the Secret Service did not answer within"
        before = w.log_text().count(silent)
        keyring = keyring_pid(w)
        os.kill(keyring, signal.SIGSTOP)
        try:
            restart_program(w, steps)
            # The page answers while the two reads still wait for the keyring: the window is
            # not held by them.
            assert d.script("return document.readyState") in ("interactive", "complete")
            if w.log_text().count(silent) != before:
                # This machine took longer to start the program and its driver session than the
                # reads wait: the answer above came after they gave up and tells nothing. The
                # same question is asked of the running window instead: main-thread round trips
                # while a read waits for the stopped keyring.
                print("  the reads gave up before the driver's session came up: asked again in the "
                      "running window", flush=True)
                probe = d.async_script("""
                    const done = arguments[arguments.length - 1];
                    let read = null;
                    window.__QUOLM__.invoke("get_account_secret", {}).then(
                      () => { read = "answered"; }, (e) => { read = String(e); });
                    let trips = 0;
                    const trip = () => {
                      if (read !== null) return done({trips, read});
                      if (trips === 3) return done({trips, read: null});
                      window.__QUOLM__.emit("e2e-probe", null).then(() => { trips += 1; trip(); });
                    };
                    trip();
                """)
                print(f"  window while a read waits: {probe}", flush=True)
                assert probe["trips"] == 3 or silent not in (probe["read"] or ""), \
                    "the window answered only after the read gave up"
            else:
                assert w.log_text().count(silent) == before, "the page answered only after the reads gave up"
            # They give up and leave the user signed out.
            d.wait_text("I understand")
            assert w.log_text().count(silent) >= before + 2
            steps.shot("7b-keyring-stopped-signed-out")
        finally:
            os.kill(keyring, signal.SIGCONT)
        # With the keyring answering again, the next start shows the user signed in.
        restart_program(w, steps)
        d.wait_text(w.account["username"])
        switch(d, "VPN")
        # Back where the flow was: the settings menu open.
        d.click(d.wait_for("css selector", 'button[aria-label="Menu"]', "menu button"))
        d.wait_text("Logout")

    steps.run("1-first-start-and-sign-in", first_start)
    steps.run("2-pick-a-city", pick_city)
    steps.run("2-off-at-once-after-a-pick", off_at_once_after_a_pick)
    steps.run("2b-axe-home-and-menu", axe_home_and_menu, fatal=False)
    steps.run("3-killed-service-during-connect", killed_service_during_connect)
    steps.run("3b-killed-service-during-disconnect", killed_service_during_disconnect)
    steps.run("4-kill-switch", kill_switch, fatal=False)
    steps.run("4-auto-connect", auto_connect, fatal=False)
    steps.run("5-service-outage", service_outage, fatal=False)
    steps.run("6-log-sheet", log_sheet, fatal=False)
    steps.run("7-second-launch", second_launch, fatal=False)
    steps.run("7b-keyring-stopped-at-start", keyring_stopped_at_start)
    steps.run("8-sign-out", sign_out)
    steps.run("8b-axe-sign-in", axe_sign_in, fatal=False)
    if bench:
        bench.memory_after_flow(w.program_pids()[0])
    steps.run("9-quit-from-tray", quit_from_tray)


def check_log(w, steps):
    def body():
        path = w.log_file()
        folder = os.path.dirname(path)
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700, oct(os.stat(folder).st_mode)
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o600, oct(os.stat(path).st_mode)
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        assert lines, "the log is empty"
        bad = [l for l in lines if not LOG_LINE.match(l)]
        assert not bad, f"lines off the layout: {bad[:3]}"
        text = "\n".join(lines)
        leaked = [s for s in steps.secrets_seen if s and s in text]
        assert not leaked, "secrets in the log"
    steps.run("10-application-log", body, fatal=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--bare-page", default=None)
    parser.add_argument("--artefacts", default=None)
    parser.add_argument("--hang-guard-s", type=float, default=3300,
                        help="the one bound on the run's waits, for a run that is stuck (keep it inside ctest's)")
    args = parser.parse_args()
    set_hang_guard(args.hang_guard_s)
    build = os.path.abspath(args.build_dir)
    artefacts = os.path.abspath(args.artefacts or os.path.join(build, "e2e-screenshots"))
    os.makedirs(artefacts, exist_ok=True)

    w = World(build, artefacts)
    steps = Steps(w, artefacts)
    try:
        w.start_display()
        w.start_bus()
        w.start_keyring()
        w.start_tray_host()
        w.start_peers()
        steps.secrets_seen.update(v for k, v in w.account.items() if k in ("password", "token"))
        bench = None
        if args.bare_page:
            bench = Bench(w.env["DISPLAY"], artefacts, build)
            try:
                bench.cold_start({
                    "program": ([w.program], w.fresh_environment,
                                lambda: wait_until("the measured program's exit", lambda: not w.program_pids())),
                    "bare": ([args.bare_page, "--bare"], w.fresh_environment, lambda: None),
                })
            except Exception:  # noqa: BLE001 - measured, not checked: the flow still runs
                print("bench: cold start not measured", flush=True)
                traceback.print_exc()
        flow(w, steps, bench)
    except Exception:  # noqa: BLE001 - reported by the step that failed, or here
        if steps.failed == 0:
            steps.failed += 1
            traceback.print_exc()
    finally:
        try:
            if os.path.exists(w.log_file()):
                shutil.copy(w.log_file(), os.path.join(artefacts, "QuolmVPN.log"))
                check_log(w, steps)
        finally:
            w.close()
    print(f"{steps.passed} passed, {steps.failed} failed")
    return 1 if steps.failed else 0


if __name__ == "__main__":
    sys.exit(main())
