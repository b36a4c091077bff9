#include "os/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "os/system_calls.h"
#include "support/page_counts.h"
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
    out.write_all(text.data(), text.size());
    out.close();
  }
  auto in = open_for_reading(scratch.file("f"), file_role::input);
  std::string back;
  char chunk[64];
  while (size_t got = in.read_some(chunk, sizeof chunk)) back.append(chunk, got);
  EXPECT_EQ(back, text);
  std::string middle(20, '\0');
  in.read_exact_at(middle.data(), middle.size(), 6);
  EXPECT_EQ(middle, text.substr(6, 20));
}

TEST_F(file_test, failures_name_the_file_its_role_and_the_action) {
  auto full = create_for_writing("/dev/full", file_role::gold);
  try {
    full.write_all("x", 1);
    FAIL() << "a write to /dev/full succeeded";
  } catch (const failure& failure) {
    EXPECT_EQ(failure.role, file_role::gold);
    EXPECT_EQ(failure.action, file_action::write);
    EXPECT_EQ(failure.path, "/dev/full");
    EXPECT_EQ(failure.error_number, ENOSPC);
  }
  testing::write_file(scratch.file("short"), "1234");
  auto in = open_for_reading(scratch.file("short"), file_role::temporary);
  char data[8];
  EXPECT_THROW(in.read_exact_at(data, sizeof data, 0), failure);
}

int failing_fstat(int, struct stat*) {
  errno = EIO;
  return -1;
}

int failing_ftruncate(int, off_t) {
  errno = EPERM;
  return -1;
}

// Each opening that cannot be had is a failure with the role it was asked
// for, its action and the system's error, whether open itself fails or a
// later call of the opening does.
TEST_F(file_test, a_file_that_cannot_be_opened_is_a_failure_with_its_role_action_and_error) {
  testing::write_file(scratch.file("exists"), "x");
  system_calls no_fstat = real_calls();
  no_fstat.fstat = failing_fstat;
  const struct {
    const char* name;
    file_handle (*open)(const std::string&, file_role);
    std::string path;
    const system_calls* calls;
    file_action action;
    int error_number;
  } cases[] = {
      {"a directory to read", open_for_reading, scratch.path(), &real_calls(), file_action::open,
       EISDIR},
      {"a missing file to read", open_for_reading, scratch.file("missing"), &real_calls(),
       file_action::open, ENOENT},
      {"a file whose status fails", open_for_reading, scratch.file("exists"), &no_fstat,
       file_action::open, EIO},
      {"a directory to write", open_for_writing, scratch.path(), &real_calls(), file_action::create,
       EISDIR},
      {"a missing directory to write in", open_for_writing, scratch.file("no/such/dir"),
       &real_calls(), file_action::create, ENOENT},
      {"a missing directory to create in", create_for_writing, scratch.file("no/such/dir"),
       &real_calls(), file_action::create, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const replaced_system_calls in_force(*c.calls);
    try {
      c.open(c.path, file_role::gold);
      ADD_FAILURE() << "opened";
    } catch (const failure& failure) {
      EXPECT_EQ(failure.role, file_role::gold);
      EXPECT_EQ(failure.action, c.action);
      EXPECT_EQ(failure.path, c.path);
      EXPECT_EQ(failure.error_number, c.error_number);
    }
  }
}

// The file below takes four pages; one of them is not in memory.
int some_pages_in_memory(int, uint64_t* pages) {
  *pages = 3;
  return 0;
}

// A file to be written again is written over where it stands only when the
// count says all of it is in memory, and emptied otherwise; written over, it
// is cut to what was written however its handle ends: closed, destroyed
// unclosed, or moved first.
TEST_F(file_test, a_rewrite_writes_over_a_file_in_memory_and_cuts_it_at_the_end) {
  const std::string name = scratch.file("f");
  const struct {
    const char* name;
    int (*cached_pages)(int, uint64_t*);
    bool written_over;
  } counts[] = {{"all in memory", testing::all_pages_in_memory, true},
                {"some in memory", some_pages_in_memory, false},
                {"no count", testing::no_page_count, false}};
  enum class ending { closed, destroyed, moved_then_closed };
  for (const auto& count : counts) {
    for (const ending end : {ending::closed, ending::destroyed, ending::moved_then_closed}) {
      SCOPED_TRACE(std::string(count.name) + ", ending " + std::to_string(static_cast<int>(end)));
      const std::string old_text(3 * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + 1, '7');
      testing::write_file(name, old_text);
      system_calls table = real_calls();
      table.cached_pages = count.cached_pages;
      const replaced_system_calls in_force(table);
      {
        file_handle out = open_for_writing(name, file_role::output);
        out.begin_rewrite();
        out.write_all("ab", 2);
        EXPECT_TRUE(testing::read_file(name) ==
                    (count.written_over ? "ab" + old_text.substr(2) : "ab"));
        if (end == ending::closed) out.close();
        if (end == ending::moved_then_closed) {
          file_handle other;
          other = std::move(out);
          other.close();
        }
      }
      EXPECT_EQ(testing::read_file(name), "ab");
    }
  }
}

TEST_F(file_test, opening_for_writing_keeps_what_the_file_holds_until_it_is_made_empty) {
  const std::string name = scratch.file("f");
  testing::write_file(name, "kept");
  open_for_writing(name, file_role::output).close();
  EXPECT_EQ(testing::read_file(name), "kept");
  {
    file_handle out = open_for_writing(name, file_role::output);
    out.make_empty();
    out.write_all("new", 3);
    out.close();
  }
  EXPECT_EQ(testing::read_file(name), "new");
  // A device has nothing to empty.
  open_for_writing("/dev/null", file_role::output).make_empty();
  // A failed status or truncation is a failed write of the file.
  for (const auto& [fstat, ftruncate] : {std::pair{&failing_fstat, real_calls().ftruncate},
                                         std::pair{real_calls().fstat, &failing_ftruncate}}) {
    file_handle out = open_for_writing(name, file_role::output);
    system_calls table = real_calls();
    table.fstat = fstat;
    table.ftruncate = ftruncate;
    const replaced_system_calls in_force(table);
    try {
      out.make_empty();
      ADD_FAILURE() << "made empty";
    } catch (const failure& failure) {
      EXPECT_EQ(failure.action, file_action::write);
      EXPECT_EQ(failure.error_number, fstat == failing_fstat ? EIO : EPERM);
    }
  }
  EXPECT_EQ(testing::read_file(name), "new");
  // An empty file is not truncated at all.
  testing::write_file(name, "");
  file_handle out = open_for_writing(name, file_role::output);
  system_calls table = real_calls();
  table.ftruncate = failing_ftruncate;
  const replaced_system_calls in_force(table);
  out.make_empty();
}

// What the emptying did, seen through the seam: the descriptors it
// truncated, the openings it made and closed, and whether opening the file
// again is refused.
std::vector<int> truncated_descriptors;
std::vector<int> opened_descriptors;
std::vector<int> opened_flags;
std::vector<int> closed_descriptors;
bool refuse_opening = false;

int recording_ftruncate(int fd, off_t length) {
  truncated_descriptors.push_back(fd);
  return real_calls().ftruncate(fd, length);
}

int recording_close(int fd) {
  closed_descriptors.push_back(fd);
  return real_calls().close(fd);
}

int recording_open(const char* path, int flags, mode_t mode) {
  if (refuse_opening) {
    errno = EACCES;
    return -1;
  }
  const int fd = real_calls().open(path, flags, mode);
  opened_descriptors.push_back(fd);
  opened_flags.push_back(flags);
  return fd;
}

void clear_records() {
  truncated_descriptors.clear();
  opened_descriptors.clear();
  opened_flags.clear();
  closed_descriptors.clear();
}

// A truncation to zero has the filesystem write back what the file holds at
// its next release: taken by a second opening, closed at once, it finds the
// file empty, where the run's own close would find the whole output. The
// second opening is read-only, so that no watcher of closes after writing
// sees the file closed empty in the middle of a run.
TEST_F(file_test, an_emptied_file_is_opened_again_read_only_and_closed_at_once) {
  const std::string name = scratch.file("f");
  system_calls table = real_calls();
  table.ftruncate = recording_ftruncate;
  table.close = recording_close;
  table.open = recording_open;
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "opening again refused" : "opening again allowed");
    testing::write_file(name, "old text");
    file_handle out = open_for_writing(name, file_role::output);
    clear_records();
    refuse_opening = refused;
    {
      const replaced_system_calls in_force(table);
      out.make_empty();
    }
    refuse_opening = false;
    EXPECT_EQ(truncated_descriptors, std::vector<int>{out.descriptor()});
    EXPECT_EQ(closed_descriptors, opened_descriptors);
    if (!refused) {
      ASSERT_EQ(opened_flags.size(), 1U);
      EXPECT_EQ(opened_flags[0] & O_ACCMODE, O_RDONLY);
      EXPECT_NE(opened_flags[0] & O_NONBLOCK, 0);
    }
    out.write_all("new", 3);
    out.close();
    EXPECT_EQ(testing::read_file(name), "new");
  }
  // The gold file is made empty the same way.
  testing::write_file(name, "old text");
  {
    const replaced_system_calls in_force(table);
    clear_records();
    file_handle gold = create_for_writing(name, file_role::gold);
    EXPECT_EQ(truncated_descriptors, std::vector<int>{gold.descriptor()});
    // Its own opening, and the one closed at once.
    ASSERT_EQ(opened_descriptors.size(), 2U);
    EXPECT_EQ(closed_descriptors, std::vector<int>{opened_descriptors[1]});
  }
  EXPECT_EQ(testing::read_file(name), "");
}

TEST_F(file_test, same_file_is_told_by_identity_not_by_spelling) {
  testing::write_file(scratch.file("a"), "x");
  testing::write_file(scratch.file("b"), "x");
  EXPECT_TRUE(same_existing_file(scratch.file("a"), scratch.path() + "/./a"));
  EXPECT_FALSE(same_existing_file(scratch.file("a"), scratch.file("b")));
  EXPECT_FALSE(same_existing_file(scratch.file("a"), scratch.file("missing")));
  auto open_a = open_for_reading(scratch.file("a"), file_role::output);
  EXPECT_TRUE(names_open_file("a", open_a));
  EXPECT_FALSE(names_open_file("b", open_a));
}

}  // namespace
}  // namespace kelvane::os
