// The forms of the command line, run through the built binary.
#include <gtest/gtest.h>

#include "cli/cli_fixture.h"

namespace kelvane::cli {
namespace {

// Builds the console text expected of a sort. The caller's buffers text holds everything printed
// between the temporary file's line and the merge, invalid-number messages included, and brings
// its own line ends. NAME is literal here, so real output has to go through mask_name before the
// two are compared.
std::string sort_console(const std::string& sizes, const std::string& buffers) {
  return "Sorting...\n\nMemory block size is " + sizes +
         "\nNAME is safe to use as a temporary file.\n" + buffers +
         "Merging buffers to output file...\n";
}

// Options do not count towards the two arguments: "--threads=2" beside "in.txt" leaves one, and
// "--" only turns "--version" into a file name, again one. The exit code is 1 here, not the 254 of
// an argument that was read and refused.
TEST_F(cli_test, fewer_than_two_arguments_print_usage_and_open_nothing) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                    {"in.txt"},
                                                    {"-generate"},
                                                    {"-version"},
                                                    {"-v"},
                                                    {"--threads=2", "in.txt"},
                                                    {"--", "--version"}}) {
    // The first case is an empty list, which has no element 0 to name in the trace.
    SCOPED_TRACE(arguments.empty() ? "no argument" : arguments[0]);
    const testing::run_result result = run(arguments);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, usage_text);
    EXPECT_TRUE(entries().empty());
  }
}

TEST_F(cli_test, version_as_the_only_argument_prints_the_version) {
  const testing::run_result result = run({"--version"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "Kelvane " KELVANE_VERSION "\n");
  EXPECT_EQ(result.errors, "");
  // This has to come before the run with "--" below, since a run refused for its input still
  // creates the output file.
  EXPECT_TRUE(entries().empty());
  // An option anywhere, as --help is; after "--" a file name like any other.
  EXPECT_EQ(run({"in.txt", "--version", "out.txt"}).output, "Kelvane " KELVANE_VERSION "\n");
  const testing::run_result named = run({"--", "--version", "out.txt"});
  EXPECT_EQ(named.exit_code, exit_unusable_argument);
  EXPECT_EQ(named.output, "Invalid input file --version");
}

TEST_F(cli_test, sort_mode_sorts_and_leaves_only_its_files) {
  // One line of each kind: the empty one is skipped silently, "abc" is reported and skipped, and a
  // CR before the LF or a missing last line end does no harm. Five values remain, and at 8 bytes
  // each they give the size=40 below.
  write("in.txt", "3.14159265\n42\n\nabc\n1.0\r\n-0\n1e5");
  const testing::run_result result = run({"in.txt", "out.txt"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(mask_name(result.output),
            sort_console("10MB, file size is 102MB",
                         "Error: Invalid number  abc\nBuffer 1 sorted (size=40).\n"));
  // Six significant digits cut 3.14159265 to 3.14159, 1e5 is still written in fixed notation, and
  // negative zero keeps its sign.
  EXPECT_EQ(read("out.txt"), "-0\r\n1\r\n3.14159\r\n42\r\n100000\r\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"in.txt", "out.txt"}));
  EXPECT_EQ(result.errors, "");
}

TEST_F(cli_test, the_size_option_is_read_from_argument_three_only) {
  write("in.txt", "2\n1\n");
  // The option gives file size then block size, and the banner prints them the other way round:
  // "-m20:5" becomes "5MB, file size is 20MB". An argument with "-m" anywhere in it is taken as
  // the option, and one without both numbers leaves both defaults, so "-m50" still means 102MB and
  // 10MB. A block as large as the file is allowed.
  const struct {
    std::vector<std::string> options;
    std::string banner;
  } cases[] = {
      {{"-m20:5"}, "5MB, file size is 20MB"},   {{"-m20:5", "-m30:1"}, "5MB, file size is 20MB"},
      {{"x-m"}, "10MB, file size is 102MB"},    {{"-m50"}, "10MB, file size is 102MB"},
      {{"-m10:10"}, "10MB, file size is 10MB"}, {{"-m4096:2"}, "2MB, file size is 4096MB"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"in.txt", "out.txt"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const testing::run_result result = run(arguments);
    EXPECT_EQ(result.exit_code, 0) << c.options[0];
    // Two values take 16 bytes and fit in the smallest block used here, so every case sorts a
    // single buffer.
    EXPECT_EQ(mask_name(result.output), sort_console(c.banner, "Buffer 1 sorted (size=16).\n"));
    EXPECT_EQ(read("out.txt"), "1\r\n2\r\n");
  }
}

// A generated file's lines all come from the draws and their count gives the
// dots; its gold file is what sort mode makes of it.
void expect_generated(const std::string& file, int64_t least_size) {
  const std::string text = testing::read_file(file);
  EXPECT_GE(static_cast<int64_t>(text.size()), least_size);
  // The text may pass the requested size by less than one longest line, which is 15 bytes with its
  // CR LF. For 1 MB that allows 1048576 to 1048589 bytes.
  EXPECT_LE(static_cast<int64_t>(text.size()), least_size + 13);
}

// A refused run leaves a file that already held data as it was, and a file
// that did not exist created and empty.
TEST_F(cli_test, a_refused_run_keeps_what_the_output_held) {
  write("in.txt", "1\n");
  // The cases also fix the order of the checks: a missing input is reported before an unknown
  // third argument. In "-m-5:-10" the block is not greater than the file, so it is the minimum of
  // 1MB that refuses it.
  const struct {
    std::vector<std::string> arguments;  // the output is always argument 2
    int exit_code;
    std::string output;
  } cases[] = {
      {{"in.txt", "out.txt", "fast"}, exit_unusable_argument, usage_text},
      {{"in.txt", "out.txt", "fast", "-m5:1"}, exit_unusable_argument, usage_text},
      {{"missing.txt", "out.txt", "fast"},
       exit_unusable_argument,
       "Invalid input file missing.txt"},
      {{"missing.txt", "out.txt"}, exit_unusable_argument, "Invalid input file missing.txt"},
      {{"-m1:1", "out.txt", "sorted.txt"}, exit_unusable_argument, "Invalid input file -m1:1"},
      {{"-Generate", "out.txt"}, exit_unusable_argument, "Invalid input file -Generate"},
      {{"-generate2", "out.txt"}, exit_unusable_argument, "Invalid input file -generate2"},
      {{".", "out.txt"}, exit_unusable_argument, "Invalid input file ."},
      {{"in.txt", "out.txt", "-m10:20"},
       exit_unusable_sizes,
       "Error: Block size is greater then file size\n"},
      {{"in.txt", "out.txt", "-m10:0"},
       exit_unusable_sizes,
       "Error: Block size must be at least 1MB\n"},
      {{"in.txt", "out.txt", "-m-5:-10"},
       exit_unusable_sizes,
       "Error: Block size must be at least 1MB\n"},
      {{"-generate", "out.txt", "out.txt", "-m1:1"},
       exit_unusable_argument,
       "Error: Output and gold are the same file\n"},
      {{"-generate", "out.txt", "no/gold.txt", "-m1:1"},
       exit_unusable_argument,
       "Invalid gold file no/gold.txt\n"},
  };
  for (const auto& c : cases) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 2 ? c.arguments[2] : "") +
                   (existing ? ", existing output" : ", new output"));
      if (existing) {
        write("out.txt", "old contents\n");
      } else {
        // The pass before this one left the file in place, so it must go for the output to be new.
        std::remove(scratch.file("out.txt").c_str());
      }
      const testing::run_result result = run(c.arguments);
      EXPECT_EQ(result.exit_code, c.exit_code);
      EXPECT_EQ(result.output, c.output);
      EXPECT_EQ(read("out.txt"), existing ? "old contents\n" : "");
      EXPECT_EQ(read("in.txt"), "1\n");
      // The listing shows that a new output was really created, and that no gold or temporary file
      // stayed behind.
      EXPECT_EQ(entries(), (std::vector<std::string>{"in.txt", "out.txt"}));
    }
  }
}

// Once the run is under way, the output holds what the run wrote and nothing
// of what was there before.
TEST_F(cli_test, a_run_under_way_replaces_what_the_output_held) {
  write("in.txt", "2\n1\n");
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"in.txt", "out.txt"},
                                                    {"in.txt", "out.txt", "--threads=4"},
                                                    {"--merge", "-o", "out.txt", "in.txt"}}) {
    SCOPED_TRACE(arguments[0]);
    // Far longer than the six bytes of the result, so a file that was overwritten but not cut
    // would show its old tail.
    write("out.txt", std::string(100000, 'x'));
    // The merge gets its input already in order. It is the last case because this rewrites in.txt,
    // and the sorting cases before it need the values out of order.
    if (arguments[0] == "--merge") write("in.txt", "1\n2\n");
    EXPECT_EQ(run(arguments).exit_code, 0);
    EXPECT_EQ(read("out.txt"), "1\r\n2\r\n");
  }
  // Three times the size generated next, so any old bytes left over would break the upper limit in
  // expect_generated.
  write("out.txt", std::string(3 << 20, 'x'));
  EXPECT_EQ(run({"-generate", "out.txt", "-m1:1"}).exit_code, 0);
  expect_generated(scratch.file("out.txt"), 1 << 20);
}

TEST_F(cli_test, generate_mode_picks_its_option_and_gold_file_from_arguments_three_and_four) {
  // If argument three holds "-m" it gives the sizes and argument four names the gold file, even
  // when that looks like an option, as "-m7:2" does. Otherwise argument three is the gold file and
  // argument four gives the sizes. Unlike sort mode, a block larger than the file is accepted
  // here, as in "-m1:20", and so is a file size of 0.
  const struct {
    std::vector<std::string> arguments;
    std::string banner;
    int64_t file_size;
    std::string gold;  // empty: no gold file
  } cases[] = {
      {{"-m1:1"}, "1MB, file size is 1MB", 1 << 20, ""},
      {{"-m1:1", "gold.txt", "ignored"}, "1MB, file size is 1MB", 1 << 20, "gold.txt"},
      {{"-m2:1", "-m7:2"}, "1MB, file size is 2MB", 2 << 20, "-m7:2"},
      {{"gold.txt", "-m1:3"}, "3MB, file size is 1MB", 1 << 20, "gold.txt"},
      {{"-m0:1", "gold.txt"}, "1MB, file size is 0MB", 0, "gold.txt"},
      {{"-m1:20"}, "20MB, file size is 1MB", 1 << 20, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> arguments{"-generate", "out.txt"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const testing::run_result result = run(arguments);
    EXPECT_EQ(result.exit_code, 0);
    const std::string head = "Generating...\n\nMemory block size is " + c.banner + "\n";
    EXPECT_EQ(result.output.substr(0, head.size()), head);
    // Compares two truth values, so the heading must be absent when no gold file is asked for as
    // well as present when one is.
    EXPECT_EQ(result.output.find("\nGenerate gold file\n") != std::string::npos, !c.gold.empty());
    expect_generated(scratch.file("out.txt"), c.file_size);
    if (!c.gold.empty()) {
      EXPECT_EQ(read(c.gold), testing::reference_sort(read("out.txt")));
      std::remove(scratch.file(c.gold).c_str());
    }
    std::remove(scratch.file("out.txt").c_str());
    // With the output and the gold file removed, an empty directory proves that the run made
    // nothing else, such as a file called "ignored". It also gives the next case a clean start.
    EXPECT_TRUE(entries().empty());
  }
}

TEST_F(cli_test, generate_mode_with_defaults_and_a_gold_file_matches_sort_mode) {
  // "gold.txt extra": extra is ignored; "gold-maker.txt" holds "-m", so it is
  // a size option that reads nothing, and no gold file is written.
  const testing::run_result result = run({"-generate", "in.txt", "gold.txt", "extra"});
  EXPECT_EQ(result.exit_code, 0);
  expect_generated(scratch.file("in.txt"), 102 << 20);
  // At 15 bytes a line at most, 102 MB of text holds over 7 million values, or more than 57
  // million bytes as doubles, so with the default 10MB block this sort has to merge several
  // buffers.
  const testing::run_result sorted = run({"in.txt", "out.txt"});
  EXPECT_EQ(sorted.exit_code, 0);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, over 100 MB each, on a
  // mismatch.
  EXPECT_TRUE(read("out.txt") == read("gold.txt"));
  const testing::run_result no_gold = run({"-generate", "in2.txt", "gold-maker.txt"});
  EXPECT_EQ(no_gold.exit_code, 0);
  EXPECT_EQ(no_gold.output.find("Generate gold file"), std::string::npos);
  EXPECT_EQ(entries(), (std::vector<std::string>{"gold.txt", "in.txt", "in2.txt", "out.txt"}));
}

}  // namespace
}  // namespace kelvane::cli
