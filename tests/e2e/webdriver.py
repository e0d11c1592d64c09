"""A small W3C WebDriver client over the standard library, enough to drive the program's web view
through WebKitWebDriver: sessions, elements found by CSS or XPath, clicks, typing, scripts and
screenshots."""
import base64
import json
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def _call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                answer = json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            answer = json.loads(e.read() or b"{}")
            value = answer.get("value", {})
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None
        return answer.get("value")

    def wait_ready(self, deadline_s=30):
        end = time.monotonic() + deadline_s
        while True:
            try:
                if self._call("GET", "/status", timeout=2).get("ready"):
                    return
            except (OSError, WebDriverError):
                pass
            if time.monotonic() > end:
                raise WebDriverError("WebKitWebDriver did not become ready")
            time.sleep(0.1)

    def start(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        value = self._call("POST", "/session", caps, timeout=120)
        self.session = value["sessionId"]

    def end(self):
        if self.session:
            try:
                self._call("DELETE", f"/session/{self.session}", timeout=20)
            except (OSError, WebDriverError):
                pass
            self.session = None

    def s(self, method, path, body=None, timeout=60):
        return self._call(method, f"/session/{self.session}{path}", body, timeout)

    # --- elements -------------------------------------------------------------------------------
    def find_all(self, using, value):
        return [e[ELEMENT] for e in self.s("POST", "/elements", {"using": using, "value": value})]

    def displayed(self, element):
        try:
            return bool(self.s("GET", f"/element/{element}/displayed"))
        except WebDriverError:
            return False

    def wait_for(self, using, value, what=None, timeout_s=30, visible=True):
        """The first (visible) element matching, waiting for it; raises with `what` when none comes."""
        end = time.monotonic() + timeout_s
        while True:
            try:
                for e in self.find_all(using, value):
                    if not visible or self.displayed(e):
                        return e
            except WebDriverError:
                pass
            if time.monotonic() > end:
                raise AssertionError(f"not shown within {timeout_s}s: {what or value}")
            time.sleep(0.2)

    def wait_text(self, text, timeout_s=30, exact=False):
        literal = xpath_literal(text)
        cond = f"normalize-space(.)={literal}" if exact else f"contains(normalize-space(.), {literal})"
        # The innermost element holding the text.
        xp = f"//*[{cond} and not(*[{cond}])]"
        return self.wait_for("xpath", xp, what=repr(text), timeout_s=timeout_s)

    def wait_gone(self, text, timeout_s=30):
        literal = xpath_literal(text)
        xp = f"//*[contains(normalize-space(.), {literal}) and not(*[contains(normalize-space(.), {literal})])]"
        end = time.monotonic() + timeout_s
        while True:
            if not any(self.displayed(e) for e in self.find_all("xpath", xp)):
                return
            if time.monotonic() > end:
                raise AssertionError(f"still shown after {timeout_s}s: {text!r}")
            time.sleep(0.2)

    def last_shown(self, using, value, what=None, timeout_s=30):
        """The last visible match (a sheet's button over the screen's own), waiting for one."""
        end = time.monotonic() + timeout_s
        while True:
            shown = [e for e in self.find_all(using, value) if self.displayed(e)]
            if shown:
                return shown[-1]
            if time.monotonic() > end:
                raise AssertionError(f"not shown within {timeout_s}s: {what or value}")
            time.sleep(0.2)

    def text(self, element):
        return self.s("GET", f"/element/{element}/text")

    def click(self, element):
        self.s("POST", f"/element/{element}/click", {})

    def click_still(self, element, timeout_s=10):
        """A pointer click once the element has stopped moving. The click goes to the point where
        the element was when the driver looked: on a sheet still sliding in, that point holds
        something else by the time the click lands."""
        end = time.monotonic() + timeout_s
        last = None
        while True:
            rect = self.s("GET", f"/element/{element}/rect")
            if rect == last or time.monotonic() > end:
                break
            last = rect
            time.sleep(0.15)
        self.click(element)

    def click_text(self, text, timeout_s=30, exact=True):
        self.click(self.wait_text(text, timeout_s, exact))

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
