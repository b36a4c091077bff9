"""Each Kelvane run's share of its host's CPUs: the tasks that run on one
host at once must not take more threads than the host has."""

import unittest

import cluster_fixture  # noqa: F401 (puts the package on the path)
from kelvane_cluster.kelvane import host_of, sort_command, threads_here, threads_per_run


class threads_per_run_test(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("one worker per core", {"a:1": 3, "a:2": 3, "a:3": 3},
             {"a:1": "a", "a:2": "a", "a:3": "a"}, {"a:1": 1, "a:2": 1, "a:3": 1}, [("a", 1)]),
            ("one worker of one thread on 16 CPUs", {"a:1": 16}, {"a:1": "a"}, {"a:1": 1},
             [("a", 16)]),
            ("two workers of two threads on 16 CPUs", {"a:1": 16, "a:2": 16},
             {"a:1": "a", "a:2": "a"}, {"a:1": 2, "a:2": 2}, [("a", 4)]),
            ("CPUs not a multiple of the slots", {"a:1": 15, "a:2": 15},
             {"a:1": "a", "a:2": "a"}, {"a:1": 4, "a:2": 4}, [("a", 1)]),
            ("more slots than CPUs", {"a:1": 2}, {"a:1": "a"}, {"a:1": 8}, [("a", 1)]),
            ("hosts counted apart", {"a:1": 8, "b:1": 32, "b:2": 32},
             {"a:1": "a", "b:1": "b", "b:2": "b"}, {"a:1": 1, "b:1": 2, "b:2": 2},
             [("a", 8), ("b", 8)]),
            ("a worker that did not answer", {}, {"a:1": "a"}, {"a:1": 1}, [("a", 1)]),
        ]
        for name, cpus, hosts, slots, expected in cases:
            with self.subTest(name):
                self.assertEqual(list(threads_per_run(cpus, hosts, slots)), expected)

    def test_hosts_of_addresses(self):
        # As the scheduler names a worker's host, which is how the client
        # counts them: an IPv6 host without its brackets.
        cases = [
            ("tcp://127.0.0.1:40123", "127.0.0.1"),
            ("tcp://[::1]:40123", "::1"),
            ("tcp://[fd00:1:2::7]:8786", "fd00:1:2::7"),
            ("tcp://node-7.example:8786", "node-7.example"),
            ("tls://10.1.2.3:9000", "10.1.2.3"),
        ]
        for address, host in cases:
            with self.subTest(address):
                self.assertEqual(host_of(address), host)

    def test_outside_a_worker_one_thread(self):
        self.assertEqual(threads_here((("127.0.0.1", 8),)), 1)

    def test_command_names_the_threads(self):
        self.assertEqual(sort_command("/bin/Kelvane", "out", 3),
                         ["/bin/Kelvane", "/dev/stdin", "out", "--threads=3"])


if __name__ == "__main__":
    unittest.main()
