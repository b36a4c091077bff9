"""Each Kelvane run's share of its host's CPUs: the tasks that run on one
host at once must not take more threads than the host has."""

import types
import unittest
from unittest import mock

import cluster_fixture  # noqa: F401 (puts the package on the path)
from kelvane_cluster.kelvane import host_of, threads_here, threads_per_run


class threads_per_run_test(unittest.TestCase):
    def test_cases(self):
        # (name, CPUs by worker, host by worker, slots by worker, the threads
        # of each worker's runs, and the least share of each host).
        cases = [
            ("one worker per core", {"a:1": 3, "a:2": 3, "a:3": 3},
             {"a:1": "a", "a:2": "a", "a:3": "a"}, {"a:1": 1, "a:2": 1, "a:3": 1},
             {"a:1": 1, "a:2": 1, "a:3": 1}, {"a": 1}),
            ("one worker of one thread on 16 CPUs", {"a:1": 16}, {"a:1": "a"}, {"a:1": 1},
             {"a:1": 16}, {"a": 16}),
            ("two workers of two threads on 16 CPUs", {"a:1": 16, "a:2": 16},
             {"a:1": "a", "a:2": "a"}, {"a:1": 2, "a:2": 2}, {"a:1": 4, "a:2": 4}, {"a": 4}),
            # 15 CPUs for 4 slots: 4 + 4 + 4 + 3, the CPUs left over by an even
            # share to the first workers.
            ("CPUs left over, workers of one slot", {f"a:{i}": 15 for i in range(4)},
             {f"a:{i}": "a" for i in range(4)}, {f"a:{i}": 1 for i in range(4)},
             {"a:0": 4, "a:1": 4, "a:2": 4, "a:3": 3}, {"a": 3}),
            # 15 CPUs for 8 slots: a:1's four slots have 2 each, a:2's 2, 2, 2
            # and 1, so each of its runs takes 1.
            ("CPUs left over, workers of several slots", {"a:1": 15, "a:2": 15},
             {"a:1": "a", "a:2": "a"}, {"a:1": 4, "a:2": 4}, {"a:1": 2, "a:2": 1}, {"a": 1}),
            ("more slots than CPUs", {"a:1": 2}, {"a:1": "a"}, {"a:1": 8}, {"a:1": 1}, {"a": 1}),
            ("hosts counted apart", {"a:1": 8, "b:1": 32, "b:2": 32},
             {"a:1": "a", "b:1": "b", "b:2": "b"}, {"a:1": 1, "b:1": 2, "b:2": 2},
             {"a:1": 8, "b:1": 8, "b:2": 8}, {"a": 8, "b": 8}),
            ("a worker that did not answer", {}, {"a:1": "a"}, {"a:1": 1}, {"a:1": 1}, {"a": 1}),
        ]
        for name, cpus, hosts, slots, by_worker, by_host in cases:
            with self.subTest(name):
                shares = dict(threads_per_run(cpus, hosts, slots))
                self.assertEqual(shares, {**by_worker, **by_host})
                # Never more threads at once than a host has CPUs (or slots).
                for host in set(hosts.values()):
                    mine = [w for w in hosts if hosts[w] == host]
                    at_once = sum(shares[w] * slots[w] for w in mine)
                    most = max([cpus.get(w, 1) for w in mine] + [sum(slots[w] for w in mine)])
                    self.assertLessEqual(at_once, most)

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

    def test_share_of_the_worker_that_runs_the_task(self):
        shares = threads_per_run({"tcp://10.0.0.1:1": 15, "tcp://10.0.0.1:2": 15},
                                 {"tcp://10.0.0.1:1": "10.0.0.1", "tcp://10.0.0.1:2": "10.0.0.1"},
                                 {"tcp://10.0.0.1:1": 1, "tcp://10.0.0.1:2": 1})
        cases = [
            ("a worker counted", "tcp://10.0.0.1:1", 8),
            ("the other worker counted", "tcp://10.0.0.1:2", 7),
            # One that replaces a worker that died: the least share of its host.
            ("a worker that joined later", "tcp://10.0.0.1:3", 7),
            ("a host not counted", "tcp://10.0.0.2:1", 1),
        ]
        for name, address, threads in cases:
            with self.subTest(name):
                worker = types.SimpleNamespace(address=address)
                with mock.patch("distributed.get_worker", return_value=worker):
                    self.assertEqual(threads_here(shares), threads)


if __name__ == "__main__":
    unittest.main()
