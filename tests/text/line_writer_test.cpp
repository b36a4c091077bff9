#include "text/line_writer.h"

#include <gtest/gtest.h>

#include "support/reference.h"
#include "support/scratch_directory.h"

namespace kelvane::text {
namespace {

TEST(line_writer, writes_repeats_and_text_across_small_buffers_in_order) {
  testing::scratch_directory scratch;
  std::string expected;
  {
    auto file = os::create_for_writing(scratch.file("out"), os::file_role::output);
    line_writer writer(file, 64);
    // Repeats, a -0 right after 0 (equal, but not the same bits), and text
    // longer than the buffer.
    for (double value : {1.5, 1.5, 1.5, 0.0, -0.0, -0.0, 1e300, 2.0, 1.5}) {
      writer.write_value(value);
      expected += testing::reference_value_line(value);
    }
    const std::string long_text(150, 'q');
    writer.write_text(long_text);
    expected += long_text;
    writer.write_value(7);
    expected += testing::reference_value_line(7);
    writer.flush();
  }
  EXPECT_EQ(testing::read_file(scratch.file("out")), expected);
}

}  // namespace
}  // namespace kelvane::text
