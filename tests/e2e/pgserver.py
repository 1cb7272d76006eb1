"""pgserver.py — a real PostgreSQL server for the end-to-end tests.

PgServer runs build/bin/pg_test_server, which makes a throwaway cluster in a temporary folder
(the server unprivileged when the tests run as root, on a Unix socket in that folder and on a
free loopback port) and prints how to reach it. The server stops and its folder goes when
close() is called, and also when the test process dies, since the helper stops at the end of
its standard input.
"""

import os
import subprocess

BUILD = os.path.abspath(os.environ.get("BROWSE_BUILD", "build"))


class PgServer:
    def __init__(self):
        self.proc = subprocess.Popen([os.path.join(BUILD, "bin", "pg_test_server")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.info = {}
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if line == "ready":
                break
            name, _, value = line.partition("=")
            self.info[name] = value
        else:
            raise RuntimeError("the test server did not start: " + self.proc.stderr.read())
        self.folder = self.info["folder"]
        self.port = int(self.info["port"])
        self.password = self.info["password"]     # of the role that needs one
        self.conninfo = self.info["conninfo"]     # the trusted test user, over the socket
        self.tcp = self.info["tcp"]               # the same over the loopback port
        self.admin = self.info["admin"]           # the superuser, over the socket

    def _command(self, word, answer):
        self.proc.stdin.write(word + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline().strip()
        if line != answer:
            raise RuntimeError(f"test server: {word!r} answered {line!r}")

    def stop(self):
        """Stops the server at once, cutting its sessions; start() brings it back."""
        self._command("stop", "stopped")

    def start(self):
        self._command("start", "started")

    def psql(self, sql, conninfo=None):
        """Runs SQL with psql (as the superuser unless told); its output, unaligned."""
        psql = os.path.join(self._bindir(), "psql")
        out = subprocess.run([psql, "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                              "-d", conninfo or self.admin, "-c", sql],
                             capture_output=True, text=True, check=True)
        return out.stdout.strip()

    @staticmethod
    def _bindir():
        versions = sorted((d for d in os.listdir("/usr/lib/postgresql") if d.isdigit()), key=int)
        return f"/usr/lib/postgresql/{versions[-1]}/bin"

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def write_engine_conf(config_home, dos_dir, connection, schema):
    """Maps DOS directory `dos_dir` to a server in config_home/browse/engine.conf."""
    os.makedirs(os.path.join(config_home, "browse"), exist_ok=True)
    with open(os.path.join(config_home, "browse", "engine.conf"), "w") as f:
        f.write(f"[{dos_dir}]\nserver = {connection}\nschema = {schema}\n")
