"""A small W3C WebDriver client over the standard library, enough to drive the program's web view
through WebKitWebDriver: sessions, elements found by CSS or XPath, clicks, typing, scripts and
screenshots."""
import base64
import json
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class HangGuard:
    """The one bound on the run's waits. A wait is for a state (an element shown, a peer's record),
    never a race against a clock: however slow the machine, the state comes or the run is stuck,
    and only a stuck run meets this bound (set well inside ctest's own). `guard.expired()` says so."""

    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def expired(self):
        return time.monotonic() > self.end

    def left(self):
        return max(0.0, self.end - time.monotonic())


GUARD = HangGuard(3600)


def set_hang_guard(seconds):
    GUARD.end = time.monotonic() + seconds


def stuck(what):
    return AssertionError(f"{what}: still waiting when the run's hang guard ran out")


class WebDriverError(Exception):
    pass


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def _call(self, method, path, body=None, timeout=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout or max(GUARD.left(), 1)) as r:
                answer = json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            answer = json.loads(e.read() or b"{}")
            value = answer.get("value", {})
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None
        return answer.get("value")

    def wait_ready(self):
        while True:
            try:
                if self._call("GET", "/status").get("ready"):
                    return
            except (OSError, WebDriverError):
                pass
            if GUARD.expired():
                raise WebDriverError("WebKitWebDriver did not become ready")
            time.sleep(0.1)

    def start(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        value = self._call("POST", "/session", caps, timeout=GUARD.left())
        self.session = value["sessionId"]
        # A script that waits for the page (animations ending, a sheet at rest) waits as long as
        # the page takes: the run's hang guard bounds it, not the driver's 30 s default.
        self.s("POST", "/timeouts", {"script": int(GUARD.left() * 1000)})

    def end(self):
        if self.session:
            try:
                self._call("DELETE", f"/session/{self.session}")
            except (OSError, WebDriverError):
                pass
            self.session = None

    def s(self, method, path, body=None, timeout=None):
        return self._call(method, f"/session/{self.session}{path}", body, timeout)

    # --- elements -------------------------------------------------------------------------------
    def find_all(self, using, value):
        return [e[ELEMENT] for e in self.s("POST", "/elements", {"using": using, "value": value})]

    def displayed(self, element):
        try:
            return bool(self.s("GET", f"/element/{element}/displayed"))
        except WebDriverError:
            return False

    def wait_for(self, using, value, what=None, visible=True):
        """The first (visible) element matching, waiting for it; raises with `what` when none comes."""
        while True:
            try:
                for e in self.find_all(using, value):
                    if not visible or self.displayed(e):
                        return e
            except WebDriverError:
                pass
            if GUARD.expired():
                raise stuck(f"not shown: {what or value}")
            time.sleep(0.2)

    def wait_text(self, text, exact=False):
        literal = xpath_literal(text)
        cond = f"normalize-space(.)={literal}" if exact else f"contains(normalize-space(.), {literal})"
        # The innermost element holding the text.
        xp = f"//*[{cond} and not(*[{cond}])]"
        return self.wait_for("xpath", xp, what=repr(text))

    def wait_gone(self, text):
        literal = xpath_literal(text)
        xp = f"//*[contains(normalize-space(.), {literal}) and not(*[contains(normalize-space(.), {literal})])]"
        while True:
            if not any(self.displayed(e) for e in self.find_all("xpath", xp)):
                return
            if GUARD.expired():
                raise stuck(f"still shown: {text!r}")
            time.sleep(0.2)

    def last_shown(self, using, value, what=None):
        """The last visible match (a sheet's button over the screen's own), waiting for one."""
        while True:
            shown = [e for e in self.find_all(using, value) if self.displayed(e)]
            if shown:
                return shown[-1]
            if GUARD.expired():
                raise stuck(f"not shown: {what or value}")
            time.sleep(0.2)

    def text(self, element):
        return self.s("GET", f"/element/{element}/text")

    def click(self, element):
        self.s("POST", f"/element/{element}/click", {})

    def at_rest(self, element):
        """Waits until the element (a sheet sliding in) has stopped moving: its place unchanged
        over several of the page's own animation frames, with no animation of it or its
        ancestors running. Frames, not seconds: a slow page draws fewer of them, and an animation
        moves on at every one it draws."""
        self.async_script("""
            const [element, done] = arguments;
            const moving = () => {
              for (let e = element; e; e = e.parentElement) {
                if (e.getAnimations().some((a) => a.playState === "running"
                    && a.effect?.getComputedTiming().iterations !== Infinity)) return true;
              }
              return false;
            };
            let last = "", still = 0;
            const look = () => {
              const r = element.getBoundingClientRect();
              const now = [r.x, r.y, r.width, r.height].join();
              still = now === last && !moving() ? still + 1 : 0;
              last = now;
              if (still >= 3) done(true); else requestAnimationFrame(look);
            };
            requestAnimationFrame(look);
        """, {ELEMENT: element})

    def click_still(self, element):
        """A pointer click once the element has stopped moving. The click goes to the point where
        the element was when the driver looked: on a sheet still sliding in, that point holds
        something else by the time the click lands."""
        self.at_rest(element)
        self.click(element)

    def click_text(self, text, exact=True):
        self.click(self.wait_text(text, exact))

    def type_into(self, element, text):
        self.s("POST", f"/element/{element}/clear", {})
        self.s("POST", f"/element/{element}/value", {"text": text})

    def attribute(self, element, name):
        return self.s("GET", f"/element/{element}/attribute/{name}")

    def script(self, body, *args):
        return self.s("POST", "/execute/sync", {"script": body, "args": list(args)})

    def async_script(self, body, *args):
        return self.s("POST", "/execute/async", {"script": body, "args": list(args)})

    def screenshot(self, path):
        png = base64.b64decode(self.s("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)


def xpath_literal(text):
    if "'" not in text:
        return f"'{text}'"
    if '"' not in text:
        return f'"{text}"'
    parts = text.split("'")
    return "concat(" + ", \"'\", ".join(f"'{p}'" for p in parts) + ")"
