#include "text/line_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "os/system_calls.h"
#include "support/scratch_directory.h"

namespace kelvane::text {
namespace {

// What reaches the file and the console, in order: "w<size>" for a write
// of the file, "." for a mark.
std::string events;

ssize_t recording_write(int fd, const void* data, size_t size) {
  events.append("w").append(std::to_string(size)).append(" ");
  return os::real_calls().write(fd, data, size);
}

struct recorded {
  std::string events;
  std::string file;
};

template <typename Writes>
recorded record(size_t buffer_size, Writes writes) {
  testing::scratch_directory scratch;
  events.clear();
  {
    os::system_calls table = os::real_calls();
    table.write = recording_write;
    const os::replaced_system_calls in_force(table);
    auto file = os::create_for_writing(scratch.file("out"), os::file_role::output);
    line_writer writer(file, buffer_size);
    writes(writer);
    writer.flush();
  }
  return {events, testing::read_file(scratch.file("out"))};
}

// Lines taken many at a time, with marks after some of them, make the same
// writes, with the marks between them at the same places, as the same lines
// taken one at a time with the step after each marked one.
TEST(line_writer, takes_many_lines_as_it_takes_them_one_at_a_time) {
  std::mt19937_64 random(11);
  const std::function<void()> mark = [] { events += ". "; };
  for (int round = 0; round < 200; ++round) {
    const size_t buffer_size = 64 + random() % 100;
    std::vector<std::string> lines(random() % 60);
    std::vector<bool> marked(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // Mostly short lines, now and then one longer than the buffer.
      const size_t length = random() % 10 == 0 ? 1 + random() % 300 : random() % 16;
      lines[i] = std::string(length, static_cast<char>('a' + i % 26)) + "\r\n";
      marked[i] = random() % 4 == 0;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    const recorded one_at_a_time = record(buffer_size, [&](line_writer& writer) {
      for (size_t i = 0; i < lines.size(); ++i) {
        writer.write_text(lines[i]);
        if (marked[i]) mark();
      }
    });
    // The same lines in a few parts, each part with its marks.
    const recorded in_parts = record(buffer_size, [&](line_writer& writer) {
      for (size_t first = 0; first < lines.size();) {
        const size_t count = std::min(lines.size() - first, 1 + random() % 20);
        std::string text;
        std::vector<size_t> marks;
        for (size_t i = first; i < first + count; ++i) {
          text += lines[i];
          if (marked[i]) marks.push_back(text.size());
        }
        writer.write_lines(text, marks, mark);
        first += count;
      }
    });
    EXPECT_EQ(in_parts.file, one_at_a_time.file);
    if (std::none_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.size() > buffer_size; })) {
      EXPECT_EQ(in_parts.events, one_at_a_time.events);
    }
  }
}

}  // namespace
}  // namespace kelvane::text
