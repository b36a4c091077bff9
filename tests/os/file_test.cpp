#include "os/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "os/system_calls.h"
#include "support/scratch_directory.h"

namespace kelvane::os {
namespace {

// Each faulty call fails with EINTR every other time and otherwise moves at
// most a few bytes, as a signal-heavy or slow system may.
int call_number = 0;

ssize_t interrupted_write(int fd, const void* data, size_t size) {
  if (++call_number % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return real_calls().write(fd, data, size < 5 ? size : 5);
}

ssize_t interrupted_read(int fd, void* data, size_t size) {
  if (++call_number % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return real_calls().read(fd, data, size < 5 ? size : 5);
}

ssize_t interrupted_pread(int fd, void* data, size_t size, off_t offset) {
  if (++call_number % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return real_calls().pread(fd, data, size < 5 ? size : 5, offset);
}

class file_test : public ::testing::Test {
 protected:
  testing::scratch_directory scratch;
};

TEST_F(file_test, interrupted_and_partial_calls_still_move_every_byte) {
  system_calls table = real_calls();
  table.write = interrupted_write;
  table.read = interrupted_read;
  table.pread = interrupted_pread;
  const replaced_system_calls in_force(table);
  const std::string text = "every byte of this text must arrive exactly once";
  {
    auto out = create_for_writing(scratch.file("f"), file_role::output);
    out->write_all(text.data(), text.size());
    out->close();
  }
  auto in = open_for_reading(scratch.file("f"), file_role::input);
  std::string back;
  char chunk[64];
  while (size_t got = in->read_some(chunk, sizeof chunk)) back.append(chunk, got);
  EXPECT_EQ(back, text);
  std::string middle(20, '\0');
  in->read_exact_at(middle.data(), middle.size(), 6);
  EXPECT_EQ(middle, text.substr(6, 20));
}

TEST_F(file_test, failures_name_the_file_its_role_and_the_action) {
  auto full = create_for_writing("/dev/full", file_role::gold);
  ASSERT_TRUE(full.has_value());
  try {
    full->write_all("x", 1);
    FAIL() << "a write to /dev/full succeeded";
  } catch (const file_failure& failure) {
    EXPECT_EQ(failure.role, file_role::gold);
    EXPECT_EQ(failure.action, file_action::write);
    EXPECT_EQ(failure.path, "/dev/full");
    EXPECT_EQ(failure.error_number, ENOSPC);
  }
  testing::write_file(scratch.file("short"), "1234");
  auto in = open_for_reading(scratch.file("short"), file_role::temporary);
  char data[8];
  EXPECT_THROW(in->read_exact_at(data, sizeof data, 0), file_failure);
}

TEST_F(file_test, directories_and_missing_files_cannot_be_opened_for_reading) {
  EXPECT_FALSE(open_for_reading(scratch.path(), file_role::input).has_value());
  EXPECT_FALSE(open_for_reading(scratch.file("missing"), file_role::input).has_value());
  EXPECT_FALSE(create_for_writing(scratch.file("no/such/dir"), file_role::output).has_value());
}

TEST_F(file_test, same_file_is_told_by_identity_not_by_spelling) {
  testing::write_file(scratch.file("a"), "x");
  testing::write_file(scratch.file("b"), "x");
  EXPECT_TRUE(same_existing_file(scratch.file("a"), scratch.path() + "/./a"));
  EXPECT_FALSE(same_existing_file(scratch.file("a"), scratch.file("b")));
  EXPECT_FALSE(same_existing_file(scratch.file("a"), scratch.file("missing")));
  auto open_a = open_for_reading(scratch.file("a"), file_role::output);
  EXPECT_TRUE(names_open_file("a", *open_a));
  EXPECT_FALSE(names_open_file("b", *open_a));
}

}  // namespace
}  // namespace kelvane::os
