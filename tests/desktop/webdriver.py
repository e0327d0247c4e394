"""A small W3C WebDriver client for driving kelvo-desktop through WebKitWebDriver.

Standard library only. One `Driver` runs one WebKitWebDriver process on a free
loopback port; `Session` is one automation session, i.e. one launch of the app.
"""

import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.status = status
        self.error = error
        self.message = message


class ScriptError(Exception):
    """A page script threw or a promise was rejected."""


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, driver_binary, env, log_path, args=()):
        """`args` go to the driver, e.g. "--target=IP:PORT" to attach to an app that is already running."""
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen(
            [driver_binary, f"--port={self.port}", "--host=127.0.0.1", *args],
            env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 20
        while True:
            try:
                self.request("GET", "/status")
                return
            except (OSError, WebDriverError):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.stop()
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.1)

    def request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                payload = json.loads(response.read().decode() or "{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read().decode() or "{}")
            value = payload.get("value", {})
            raise WebDriverError(e.code, value.get("error"), value.get("message")) from None
        return payload.get("value")

    def children(self):
        """Process ids of the driver's direct children (the launched app)."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == self.process.pid:
                    found.append(int(entry))
            except OSError:
                pass
        return found

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Session:
    def __init__(self, driver, app_binary, args=("--automation",)):
        self.driver = driver
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": app_binary, "args": list(args)}}}}
        value = driver.request("POST", "/session", caps)
        self.id = value["sessionId"]
        self.capabilities = value.get("capabilities", {})
        self.call("POST", "/timeouts", {"script": 90000, "pageLoad": 30000})

    def call(self, method, path, body=None, timeout=120):
        return self.driver.request(method, f"/session/{self.id}{path}", body, timeout)

    def url(self):
        return self.call("GET", "/url")

    def navigate(self, url):
        return self.call("POST", "/url", {"url": url})

    def title(self):
        return self.call("GET", "/title")

    def window_rect(self):
        return self.call("GET", "/window/rect")

    def set_window_rect(self, **rect):
        return self.call("POST", "/window/rect", rect)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """Calls window.kelvo.invoke in the page; returns ["ok", value] or ["error", reason]."""
        script = """
            const [command, args, done] = arguments;
            const call = args === null ? window.kelvo.invoke(command) : window.kelvo.invoke(command, args);
            call.then((value) => done(['ok', value]), (error) => done(['error', error]));
        """
        return self.execute_async(script, command, args)

    def close_window(self):
        return self.call("DELETE", "/window")

    def delete(self):
        try:
            self.call("DELETE", "", timeout=30)
        except (OSError, WebDriverError):
            pass
