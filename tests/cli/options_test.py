"""The options beyond the classic forms, run as a user runs the built tool
and held against a model of what they mean, written here from scratch: read
each line as the stream reads a double, sort stably, drop repeats, write in
the chosen form.

    python3 options_test.py [EMULATOR] KELVANE
"""

import decimal
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

COMMAND = []  # the binary, behind its emulator when there is one

# What "std::istringstream >> double" takes from the start of a line.
NUMBER = re.compile(rb"[ \t\n\v\f\r]*([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)")


def read_value(text):
    """The line's value, or None for a line that does not begin with one."""
    match = NUMBER.match(text)
    if not match:
        return None
    value = float(match.group(1))
    return None if value in (float("inf"), float("-inf")) else value


def lines_of(data):
    """The lines of a file: LF ends a line, a CR before it belongs to the end,
    and a last line needs none."""
    lines = data.split(b"\n")
    last = lines.pop()
    lines = [line[:-1] if line.endswith(b"\r") else line for line in lines]
    return lines + ([last] if last else [])


def shortest(value):
    """The shortest digits that read back to the value, laid out fixed or with
    an exponent, whichever is shorter (fixed on a tie)."""
    sign = "-" if str(value).startswith("-") else ""
    if value == 0:
        return sign + "0"
    digits_tuple = decimal.Decimal(repr(abs(value))).normalize().as_tuple()
    digits = "".join(map(str, digits_tuple.digits))
    point = len(digits) + digits_tuple.exponent  # digits before the point
    if point <= 0:
        fixed = "0." + "0" * -point + digits
    elif point >= len(digits):
        # A whole number written out in full has its exact digits, as printf's
        # %f gives them, of the same length as the shortest digits padded.
        fixed = str(int(abs(value)))
    else:
        fixed = digits[:point] + "." + digits[point:]
    exponent = point - 1
    scientific = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    scientific += "e" + ("-" if exponent < 0 else "+") + "%02d" % abs(exponent)
    return sign + (fixed if len(fixed) <= len(scientific) else scientific)


PARSED = {}


def parse(data):
    """The file's values with their texts, and its invalid lines."""
    if data not in PARSED:
        values, invalid = [], []
        for line in lines_of(data):
            if not line:
                continue
            value = read_value(line)
            if value is None:
                invalid.append(line)
            else:
                values.append((value, line))
        PARSED[data] = (values, invalid)
    return PARSED[data]


SORTED = {}
TEXTS = {}


def text_of(value, form):
    key = (value.hex(), form)  # -0.0 and 0.0 are equal keys; their hex is not
    if key not in TEXTS:
        TEXTS[key] = (shortest(value) if form == "shortest" else "%g" % value).encode()
    return TEXTS[key]


def model(inputs, reverse=False, unique=False, form=None, line_end=b"\r\n", keep_text=False):
    """What the tool must write for these files' contents, and the texts of the
    invalid lines it must report, in order."""
    invalid = []
    for data in inputs:
        invalid += parse(data)[1]
    if (tuple(inputs), reverse) not in SORTED:
        values = []
        for data in inputs:
            values += parse(data)[0]
        # -0 before 0; a stable sort keeps equal values in input order, and
        # so does its reverse.
        values.sort(key=lambda entry: (entry[0], str(entry[0]) != "-0.0"), reverse=reverse)
        SORTED[tuple(inputs), reverse] = values
    values = SORTED[tuple(inputs), reverse]
    if unique:
        values = [entry for i, entry in enumerate(values) if i == 0 or entry[0] != values[i - 1][0]]
    if keep_text and form is None:
        out = [text for _, text in values]
    else:
        out = [text_of(value, form) for value, _ in values]
    return b"".join(line + line_end for line in out), invalid


def run(arguments, directory, stdin=None):
    if stdin is None:
        return subprocess.run(COMMAND + arguments, cwd=directory, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
    return subprocess.run(COMMAND + arguments, cwd=directory, input=stdin, capture_output=True,
                          timeout=120)


def awkward_file(seed, count):
    """Lines of every awkward kind: tiny, subnormal and huge values, zeros of
    both signs, many repeats (zeros and ones in long runs, so that they fall
    in different blocks), texts that differ but read the same, invalid lines,
    blanks, CR LF and LF, and no line end at the end."""
    rng = random.Random(seed)
    pieces = ["0", "-0", "0.0", "-0.000", "1", "1.0", "+1", "2.5", "-2.5", "1e-320", "-1e-320",
              "4.9e-324", "2.2250738585072014e-308", "1.7976931348623157e308", "1e-310",
              "0.1", "1234567.89", "3.14159265358979", "  42", "7abc", "1e5", "-1e-5", "1.5e300"]
    junk = ["abc", "inf", "nan", "1e999", "e5", ".", "-", "   "]
    lines = []
    for i in range(count):
        pick = rng.random()
        if pick < 0.3:
            lines.append(rng.choice(["0", "-0"]))
        elif pick < 0.4:
            lines.append("1")
        elif pick < 0.41:
            lines.append(rng.choice(junk))
        elif pick < 0.42:
            lines.append("")
        elif pick < 0.6:
            lines.append(rng.choice(pieces))
        else:
            lines.append(repr(rng.uniform(-1e6, 1e6) * 10 ** rng.randint(-30, 30)))
    text = "".join(line + ("\r\n" if rng.random() < 0.3 else "\n") for line in lines)
    return text.rstrip("\r\n").encode()


class options_test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.dir = cls.work.name
        # Over 131072 values each, so that a 1 MB block cuts both into
        # several buffers with zeros of both signs in each.
        cls.files = {"a.txt": awkward_file(1, 150000), "b.txt": awkward_file(2, 20000)}
        for name, data in cls.files.items():
            with open(os.path.join(cls.dir, name), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def expect_run(self, arguments, expected, invalid, output="out.txt", stdin=None):
        result = run(arguments, self.dir, stdin)
        self.assertEqual(result.returncode, 0, result.stdout[-500:] + result.stderr[-500:])
        data = result.stdout if output == "-" else self.read(output)
        self.assertEqual(data, expected)
        console = result.stderr if output == "-" else result.stdout
        reported = re.findall(rb"Error: Invalid number  ([^\n]*)\n", console)
        # The message prints a line as %s does, up to a NUL byte.
        self.assertEqual(reported, [line.split(b"\0")[0] for line in invalid])
        self.assertFalse([n for n in os.listdir(self.dir) if n.startswith("Kelvane-")])

    def test_every_combination_of_order_repeats_text_and_inputs(self):
        for reverse in (False, True):
            for unique in (False, True):
                for form in (None, "six", "shortest"):
                    for lf in (False, True):
                        for names in (["a.txt"], ["a.txt", "b.txt"]):
                            for threads in ("1", "4"):
                                options = (["--reverse"] * reverse + ["--unique"] * unique +
                                           (["--format=" + form] if form else []) +
                                           ["--line-end=lf"] * lf)
                                if not options and len(names) == 1:
                                    continue  # the classic form, with an order of its own
                                # The size option where each form takes it.
                                arguments = options + ["--threads=" + threads]
                                arguments += (["-m10:1", "-o", "out.txt"] + names
                                              if len(names) > 1
                                              else names + ["out.txt", "-m10:1"])
                                with self.subTest(arguments=" ".join(arguments)):
                                    expected, invalid = model(
                                        [self.files[n] for n in names], reverse, unique, form,
                                        b"\n" if lf else b"\r\n")
                                    self.expect_run(arguments, expected, invalid)

    def test_standard_input_and_output_in_a_pipe(self):
        expected, invalid = model([self.files["b.txt"]], unique=True, form="shortest")
        for threads in ("1", "3"):
            with self.subTest(threads=threads):
                self.expect_run(["--unique", "--format=shortest", "--threads=" + threads, "-",
                                 "-"], expected, invalid, output="-", stdin=self.files["b.txt"])
        # Standard input on a file that its starter has read in part: the run
        # takes it from where it stands, on one thread and on several.
        self.write("head.txt", b"999\n" + self.files["b.txt"])
        for threads in ("1", "4"):
            with self.subTest(threads=threads, stdin="a file read in part"), \
                    open(os.path.join(self.dir, "head.txt"), "rb") as stdin:
                stdin.seek(4)
                result = subprocess.run(COMMAND + ["--threads=" + threads, "--unique",
                                                   "--format=shortest", "-", "-"],
                                        cwd=self.dir, stdin=stdin, capture_output=True,
                                        timeout=120)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout, expected)
        # Standard input among files, with the console on standard output.
        expected, invalid = model([self.files["b.txt"], self.files["a.txt"]], reverse=True)
        self.expect_run(["--reverse", "-o", "out.txt", "-", "a.txt"], expected, invalid,
                        stdin=self.files["b.txt"])

    def test_a_closed_standard_output_is_an_output_that_cannot_be_used(self):
        self.write("kept.txt", b"5\n")
        result = subprocess.run(COMMAND + ["a.txt", "-"], cwd=self.dir, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, timeout=60,
                                preexec_fn=lambda: os.close(1))
        self.assertEqual(result.returncode, 254)
        self.assertEqual(result.stderr, b"Invalid output file -\n")

    def test_merge_keeps_each_line_s_text(self):
        parts = [awkward_file(seed, 3000) for seed in (3, 4, 5)]
        for reverse in (False, True):
            for unique in (False, True):
                for form in (None, "shortest"):
                    sorted_parts = []
                    for i, part in enumerate(parts):
                        data, _ = model([part], reverse, keep_text=True)
                        self.write("part%d.txt" % i, data)
                        sorted_parts.append(data)
                    options = ["--reverse"] * reverse + ["--unique"] * unique + (
                        ["--format=" + form] if form else [])
                    with self.subTest(options=options):
                        expected, invalid = model(sorted_parts, reverse, unique, form,
                                                  keep_text=True)
                        self.expect_run(["--merge"] + options + ["-o", "out.txt", "part0.txt",
                                         "part1.txt", "part2.txt"], expected, invalid)

    def test_devices_and_standard_output_under_other_names(self):
        # A device is no file that a run could empty while reading it.
        result = run(["/dev/null", "/dev/null"], self.dir)
        self.assertEqual(result.returncode, 0, result.stdout)
        # Standard output named otherwise takes the console's place as "-"
        # does, so that the data stream holds only value lines.
        self.write("small.txt", b"3\n1\nx\n2\n")
        result = run(["small.txt", "/dev/stdout"], self.dir)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"1\r\n2\r\n3\r\n")
        self.assertIn(b"Error: Invalid number  x\n", result.stderr)

    def test_more_inputs_than_the_soft_limit_of_open_files(self):
        import resource
        names = []
        for i in range(200):
            names.append("many%03d.txt" % i)
            self.write(names[-1], b"%d\n" % (i * 7 % 200))
        expected = b"".join(b"%d\r\n" % i for i in range(200))

        def limit(soft, hard):
            return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        for mode in ([], ["--merge"]):
            # Each input of one line is sorted already.
            with self.subTest(mode=mode):
                # A soft limit below the inputs, with room above it.
                result = subprocess.run(COMMAND + mode + ["-o", "out.txt"] + names,
                                        cwd=self.dir, capture_output=True, timeout=120,
                                        preexec_fn=limit(64, max(hard, 4096)) if hard >= 4096
                                        else None)
                self.assertEqual(result.returncode, 0, result.stdout[-300:])
                self.assertEqual(self.read("out.txt"),
                                 expected if not mode else
                                 model([self.read(n) for n in names], keep_text=True)[0])
        # A hard limit below them: a message of its own, no argument error.
        result = subprocess.run(COMMAND + ["--merge", "-o", "out.txt"] + names, cwd=self.dir,
                                capture_output=True, timeout=120, preexec_fn=limit(64, 64))
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stdout,
                         rb"Error: Too many open files to open input file many\d+\.txt\n$")

    def test_merge_of_an_input_out_of_order_fails_and_leaves_the_output_empty(self):
        self.write("ok.txt", b"1\n2\n3\n")
        self.write("bad.txt", b"1\n\nx\n5\n4\n")
        self.write("out.txt", b"old\n")
        result = run(["--merge", "-o", "out.txt", "ok.txt", "bad.txt"], self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.endswith(b"Error: bad.txt is not sorted at line 5\n"),
                        result.stdout)
        self.assertEqual(self.read("out.txt"), b"")

    def test_merge_on_many_threads_is_the_merge_on_one(self):
        # Over a megabyte in all, so that many threads cut the inputs.
        parts = [model([awkward_file(seed, 40000)], keep_text=True)[0] for seed in (6, 7, 8)]
        middle = parts[1].index(b"\n", len(parts[1]) // 2) + 1
        cases = [("sorted", parts),
                 ("a line that is no number", [parts[0], parts[1][:middle] + b"junk\n" +
                                               parts[1][middle:], parts[2]]),
                 ("out of order", [parts[0], parts[1][:middle] + b"-1e300\n" +
                                   parts[1][middle:], parts[2]])]
        for name, inputs in cases:
            for i, data in enumerate(inputs):
                self.write("many%d.txt" % i, data)
            results = {}
            for threads in (1, 2, 8):
                self.write("out.txt", b"old\n")
                result = run(["--merge", "--threads=%d" % threads, "-o", "out.txt", "many0.txt",
                              "many1.txt", "many2.txt"], self.dir)
                results[threads] = (result.returncode, result.stdout, self.read("out.txt"))
            with self.subTest(case=name):
                code, console, output = results[1]
                self.assertEqual(code, 1 if name == "out of order" else 0, console[-300:])
                if name == "out of order":
                    self.assertEqual(output, b"")
                    self.assertRegex(console, rb"Error: many1\.txt is not sorted at line \d+\n$")
                elif name == "sorted":
                    self.assertEqual(output, model(inputs, keep_text=True)[0])
                self.assertEqual(results[2], results[1])
                self.assertEqual(results[8], results[1])

    def test_merge_and_check_hold_long_lines_in_fixed_memory(self):
        # A 30 MB number, a 30 MB line of junk, around short lines; with a
        # 1 MB block the inputs' buffers hold a fraction of either.
        long_number = b"2." + b"0" * 30000000
        self.write("long.txt", b"1\n" + long_number + b"\n" + b"x" * 30000000 + b"\n3\n")
        self.write("short.txt", b"1.5\n2.5\n")
        for first, stdin in (("long.txt", None), ("-", self.read("long.txt"))):
            with self.subTest(input=first):
                process = subprocess.Popen(
                    COMMAND + ["--merge", "-o", "out.txt", "-m10:1", first, "short.txt"],
                    cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE)
                out, _ = process.communicate(stdin, timeout=120)
                self.assertEqual(process.returncode, 0, out[-300:])
                self.assertEqual(self.read("out.txt"),
                                 b"1\r\n1.5\r\n" + long_number + b"\r\n2.5\r\n3\r\n")
                self.assertIn(b"Error: Invalid number  " + b"x" * 30000000 + b"\n", out)
        # The long line out of order is shown by as much of it as a buffer holds.
        self.write("unsorted.txt", b"3\n" + long_number + b"\n")
        result = run(["--check", "-m10:1", "unsorted.txt"], self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"Error: unsorted.txt is not sorted at line 2: " +
                         long_number[:1 << 20] + b"\n")
        # In memory of the block and the buffers, not of the line: a peak far
        # below the line's 30 MB (where no sanitizer or emulator adds its own).
        # GNU time measures it, since a child of this process would count the
        # test's own pages from before its exec.
        if (len(COMMAND) == 1 and not os.environ.get("KELVANE_SANITIZED") and
                os.path.exists("/usr/bin/time")):
            result = subprocess.run(["/usr/bin/time", "-f", "%M"] + COMMAND +
                                    ["--merge", "-o", "out.txt", "-m10:1", "long.txt",
                                     "short.txt"], cwd=self.dir, capture_output=True, timeout=120)
            self.assertEqual(result.returncode, 0)
            self.assertLess(int(result.stderr.split()[-1]), 12 * 1024)

    def test_check(self):
        cases = [
            (b"-1\n-0\n0\n0\n2.5\n", [], 0, b""),
            (b"1\n1\n1\n", [], 0, b""),
            (b"1\n1\n1\n", ["--unique"], 1, b"Error: f.txt is not sorted at line 2: 1\n"),
            (b"0\n-0\n", [], 1, b"Error: f.txt is not sorted at line 2: -0\n"),
            (b"-0\n0\n", ["--unique"], 1, b"Error: f.txt is not sorted at line 2: 0\n"),
            (b"3\n2\n\n1\n", ["--reverse"], 0, b""),
            (b"1\n\nabc\n3\n2.5x", [], 1, b"Error: Invalid number  abc\n"
                                          b"Error: f.txt is not sorted at line 5: 2.5x\n"),
            (b"", [], 0, b""),
        ]
        for data, options, code, console in cases:
            with self.subTest(data=data, options=options):
                self.write("f.txt", data)
                result = run(["--check"] + options + ["f.txt"], self.dir)
                self.assertEqual(result.returncode, code)
                self.assertEqual(result.stdout, console)

    def test_bad_combinations_are_refused_before_any_file_is_touched(self):
        self.write("keep.txt", b"5\n")
        for arguments in (["--merge", "--check", "a.txt"], ["-o", "keep.txt", "-", "-"],
                          ["--frobnicate", "a.txt", "keep.txt"], ["--format=long", "a.txt",
                                                                   "keep.txt"],
                          ["--line-end=cr", "a.txt", "keep.txt"], ["a.txt", "-o"],
                          ["-T", "missing-dir", "a.txt", "keep.txt"],
                          ["--check", "-o", "keep.txt", "a.txt"],
                          ["--reverse", "-generate", "keep.txt"], ["--unique=yes", "a.txt",
                                                                   "keep.txt"]):
            with self.subTest(arguments=arguments):
                result = run(arguments, self.dir)
                self.assertEqual(result.returncode, 254)
                self.assertRegex(result.stdout, rb"^Error: [^\n]*\n$")
                self.assertEqual(self.read("keep.txt"), b"5\n")
                self.assertFalse([n for n in os.listdir(self.dir)
                                  if n.startswith("Kelvane-") or n == "missing-dir"])

    def test_a_temporary_directory_holds_the_temporary_file(self):
        os.makedirs(os.path.join(self.dir, "tmp"), exist_ok=True)
        expected, invalid = model([self.files["b.txt"]], form="six")
        result = run(["-T", "tmp", "--format=six", "b.txt", "out.txt"], self.dir)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.read("out.txt"), expected)
        self.assertRegex(result.stdout, rb"\ntmp/Kelvane-[0-9a-f]{16}\.tmp is safe to use")
        self.assertEqual(os.listdir(os.path.join(self.dir, "tmp")), [])

    def test_generate_writes_its_gold_file_in_the_form_a_sort_writes(self):
        for options in (["--format=shortest"], ["--line-end=lf"],
                        ["--format=shortest", "--line-end=lf"]):
            with self.subTest(options=options):
                result = run(options + ["-generate", "gen.txt", "gold.txt", "-m1:1"], self.dir)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(run(options + ["gen.txt", "sorted.txt"], self.dir).returncode, 0)
                self.assertEqual(self.read("gold.txt"), self.read("sorted.txt"))
                expected, _ = model([self.read("gen.txt")], form=options[0][9:]
                                    if options[0].startswith("--format") else None,
                                    line_end=b"\n" if "--line-end=lf" in options else b"\r\n")
                self.assertEqual(self.read("gold.txt"), expected)


class model_test(unittest.TestCase):
    """The model's own layout of shortest texts, against known answers."""

    def test_shortest(self):
        for value, text in ((1234567.89, "1234567.89"), (0.1, "0.1"), (-0.0, "-0"),
                            (5e-324, "5e-324"), (1e-7, "1e-07"), (1e15, "1e+15"),
                            (123456789012.0, "123456789012"), (100.0, "100"),
                            (-2.2250738585072014e-308, "-2.2250738585072014e-308")):
            self.assertEqual(shortest(value), text)


if __name__ == "__main__":
    # [EMULATOR] KELVANE [TEST...]: an empty emulator is no emulator.
    arguments = sys.argv[1:]
    split = 2 if len(arguments) > 1 and not arguments[1].startswith(("options_test", "model_test")) else 1
    COMMAND[:] = [argument for argument in arguments[:split] if argument]
    unittest.main(argv=sys.argv[:1] + arguments[split:], verbosity=2)
