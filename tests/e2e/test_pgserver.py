"""test_pgserver.py — the end-to-end tests' PostgreSQL server serves, stops and starts again."""

import os
import subprocess
import unittest

from pgserver import PgServer


class PgServerTest(unittest.TestCase):
    def test_serves_stops_starts_and_goes(self):
        server = PgServer()
        try:
            for conninfo in (server.conninfo, server.tcp):
                self.assertEqual(server.psql("SELECT 1", conninfo), "1")
            secret = server.tcp.replace("user=browse_user", "user=browse_secret")
            self.assertEqual(server.psql("SELECT current_user", secret + " password=" + server.password),
                             "browse_secret")
            with self.assertRaises(subprocess.CalledProcessError):
                server.psql("SELECT 1", secret + " password=wrong")
            server.stop()
            with self.assertRaises(subprocess.CalledProcessError):
                server.psql("SELECT 1", server.tcp)
            server.start()
            self.assertEqual(server.psql("SELECT 1", server.tcp), "1")
        finally:
            server.close()
        self.assertFalse(os.path.exists(server.folder))


if __name__ == "__main__":
    unittest.main()
