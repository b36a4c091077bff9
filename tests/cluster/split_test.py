"""Splitting inputs at line ends: every chunk is whole lines, the chunks
cover each input exactly once, in order."""

import os
import unittest

from cluster_fixture import ScratchTest

from kelvane_cluster.split import split_inputs


class split_inputs_test(ScratchTest):
    def check_chunks(self, data, chunk_size):
        path = self.write("in.txt", data)
        chunks = split_inputs([path], [len(data)], chunk_size)
        self.assertEqual([c.index for c in chunks], list(range(len(chunks))))
        position = 0
        for chunk in chunks:
            self.assertEqual(chunk.start, position)
            self.assertGreater(chunk.end, chunk.start)
            self.assertTrue(chunk.start == 0 or data[chunk.start - 1:chunk.start] == b"\n",
                            f"chunk {chunk} starts inside a line")
            position = chunk.end
        self.assertEqual(position, len(data))
        return [data[c.start:c.end] for c in chunks]

    def test_cases(self):
        long_line = b"1" * 5000 + b"\n"
        cases = [
            ("LF lines", b"".join(b"%d\n" % i for i in range(3000)), 1000),
            ("CRLF lines", b"".join(b"%d\r\n" % i for i in range(3000)), 1000),
            ("no final line end", b"".join(b"%d\n" % i for i in range(3000)) + b"42", 777),
            ("a line longer than a chunk", b"1\n" + long_line + b"2\n" * 100, 100),
            ("one line, no line end", b"12345" * 100, 64),
            ("only line ends", b"\n" * 1000, 10),
            ("chunk larger than the file", b"1\n2\n3\n", 1 << 20),
            ("boundary right after a line end", b"0123456\n" * 100, 8),
        ]
        for name, data, chunk_size in cases:
            with self.subTest(name):
                pieces = self.check_chunks(data, chunk_size)
                for piece in pieces[:-1]:
                    self.assertTrue(piece.endswith(b"\n"), f"{name}: a chunk ends inside a line")
                if chunk_size < len(data) and name != "one line, no line end":
                    self.assertGreater(len(pieces), 1)

    def test_empty_file_has_no_chunk(self):
        self.assertEqual(self.check_chunks(b"", 10), [])

    def test_several_inputs_numbered_in_order(self):
        first = self.write("a.txt", b"1\n2\n3\n" * 100)
        second = self.write("b.txt", b"4\n5\n" * 100)
        chunks = split_inputs([first, second], [600, 400], 256)
        self.assertEqual([c.index for c in chunks], list(range(len(chunks))))
        self.assertEqual([c.input_index for c in chunks], sorted(c.input_index for c in chunks))
        self.assertEqual({c.path for c in chunks}, {first, second})
        for path in (first, second):
            covered = sum(c.end - c.start for c in chunks if c.path == path)
            self.assertEqual(covered, os.path.getsize(path))


if __name__ == "__main__":
    unittest.main()
