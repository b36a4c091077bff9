"""Byte ranges fed into pipes: every byte of every range once, in order, in
the stream it belongs to, whatever order the reader takes its pipes in; a
source shorter than its range and a reader that goes away are errors, not
hangs or short streams taken for whole ones."""

import os
import subprocess
import unittest

from cluster_fixture import ScratchTest

from kelvane_cluster.feed import Feeders, StreamCut


class feeders_test(ScratchTest):
    def run_reader(self, streams, order):
        """Feeds streams to `cat` of their pipes in the given order; returns
        cat's output and what Feeders.finish() returned."""
        feeders = Feeders(streams)
        names = [f"/dev/fd/{feeders.read_ends[i]}" for i in order]
        reader = subprocess.Popen(["cat", *names], stdout=subprocess.PIPE,
                                  pass_fds=feeders.read_ends)
        feeders.close_read_ends()
        feeders.start()
        output, _ = reader.communicate(timeout=60)
        return output, feeders.finish()

    def test_streams_arrive_whole_in_any_order(self):
        # Larger than a pipe's buffer, so that a feeder waits for its reader.
        big = os.urandom(3 << 20)
        a = self.write("a", big)
        b = self.write("b", b"0123456789")
        cases = [
            ("one range", [[(a, 0, len(big))]], [0]),
            ("ranges of two files in one stream", [[(b, 2, 5), (a, 100, 200000), (b, 9, 10)]],
             [0]),
            ("empty ranges", [[(b, 3, 3), (a, 7, 7)], [(b, 0, 10)]], [0, 1]),
            ("streams read last to first", [[(a, 0, 1 << 20)], [(a, 1 << 20, 2 << 20)],
                                            [(a, 2 << 20, 3 << 20), (b, 0, 1)]], [2, 1, 0]),
        ]
        files = {a: big, b: b"0123456789"}
        for name, streams, order in cases:
            with self.subTest(name):
                output, error = self.run_reader(streams, order)
                self.assertIsNone(error)
                expected = b"".join(files[path][start:end] for i in order
                                    for path, start, end in streams[i])
                self.assertEqual(output, expected)

    def test_source_shorter_than_its_range(self):
        path = self.write("short", b"1\n2\n3\n")
        output, error = self.run_reader([[(path, 2, 40)]], [0])
        self.assertIsInstance(error, StreamCut)
        self.assertIn("ended at byte 6, before byte 40", str(error))
        self.assertEqual(output, b"2\n3\n")

    def test_reader_gone(self):
        path = self.write("big", b"7\n" * (4 << 20))
        feeders = Feeders([[(path, 0, 8 << 20)]])
        reader = subprocess.Popen(["head", "-c", "10"], stdin=feeders.read_ends[0],
                                  stdout=subprocess.PIPE)
        feeders.close_read_ends()
        feeders.start()
        self.assertEqual(reader.communicate(timeout=60)[0], b"7\n" * 5)
        self.assertIsInstance(feeders.finish(), BrokenPipeError)


if __name__ == "__main__":
    unittest.main()
