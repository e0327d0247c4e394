"""The gateway simulator for the desktop end-to-end tests: started on the dev
build's gateway port with the test CA folder, reached through its control
endpoints, stopped when the test ends (it also exits when its input closes).
"""

import json
import os
import socket
import ssl
import subprocess
import time
import urllib.request


class GatewaySim:
    """The simulator on the dev build's gateway port, with its control endpoints."""

    def __init__(self, binary, port, ca_dir, log_path):
        self.base = f"https://127.0.0.1:{port}"
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                raise RuntimeError(f"port {port} is already served by another process; the app would reach that")
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen([binary, "--port", str(port), "--state-dir", ca_dir, "--exit-on-stdin-eof"],
                                        stdin=subprocess.PIPE, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                if self.process.poll() is not None:
                    raise OSError("the simulator ended")
                break
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.stop()
                    raise RuntimeError("the gateway simulator did not start")
                time.sleep(0.1)
        context = ssl.create_default_context(cafile=os.path.join(ca_dir, "ca.pem"))
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                                  urllib.request.HTTPSHandler(context=context))

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with self.opener.open(request, timeout=20) as response:
            text = response.read().decode()
        return json.loads(text) if text else None

    def set_scenario(self, scenario):
        self.control("POST", "/__control/scenario", scenario)

    def requests(self):
        """The /v1 requests so far, without their authorization headers."""
        return [{k: v for k, v in r.items() if k != "authorization"}
                for r in self.control("GET", "/__control/requests")]

    def abandoned(self):
        """How many paced or cut bodies lost their client before their end."""
        return self.control("GET", "/__control/abandoned")["abandoned"]

    def clear(self):
        self.control("POST", "/__control/clear")

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
