#include "sort/spent_source.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "os/system_calls.h"
#include "os/temporary_file.h"

namespace kelvane::sort {
namespace {

// What the source was asked to give back, as [offset, offset + length).
struct asked {
  int64_t offset;
  int64_t length;
  bool operator==(const asked&) const = default;
};
std::vector<asked> releases;
bool refuse = false;
int recorded_punch_hole(int, off_t offset, off_t length) {
  releases.push_back({offset, length});
  if (refuse) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return 0;
}

// Two runs of 64 pages each, so that a step is 8 pages (32 KiB).
constexpr int64_t page = 4096;
constexpr int64_t run_bytes = 64 * page;
const std::vector<buffer_range> runs = {{0, run_bytes}, {run_bytes, 2 * run_bytes}};
constexpr int64_t step = 8 * page;

// One call on the source: piece p has read run r to offset, or (r < 0)
// piece p is merged, with every run cut at ends.
struct event {
  size_t p;
  int r;
  int64_t offset;
  std::vector<int64_t> ends = {};
};

TEST(spent_source, gives_back_only_what_no_piece_or_search_reads_again) {
  constexpr int64_t searched = 100;  // values: 800 bytes before a boundary
  const struct {
    const char* name;
    size_t pieces;
    std::vector<event> events;
    std::vector<asked> expected;
  } cases[] = {
      {"one piece: behind its reading, a step at a time",
       1,
       {{0, 0, step - 1}, {0, 0, step + 100}, {0, 1, run_bytes + 3 * step}, {0, 0, 2 * step - 1}},
       {{0, step}, {run_bytes, 3 * step}}},
      {"the last piece: nothing while a piece before it is unmerged",
       2,
       {{1, 0, run_bytes - page}, {0, 0, 2 * step}},
       {}},
      {"a piece before the last: nothing behind its reading, since later searches may read there",
       3,
       {{0, 0, 3 * step}, {1, 0, 5 * step}},
       {}},
      {"behind the merged pieces, less the stretch a search may read",
       3,
       {{0, -1, 0, {3 * step, run_bytes + step - page}}},
       // run 0 up to 3 steps less 800 bytes, in whole pages; run 1 less than a step
       {{0, 3 * step - page}}},
      {"a piece merged ahead waits for the one before it",
       3,
       {{1, -1, 0, {4 * step, run_bytes + 4 * step}}, {0, -1, 0, {2 * step, run_bytes + step}}},
       {{0, 4 * step - page}, {run_bytes, 4 * step - page}}},
      {"then the last piece's reading, from where the merged ones left off",
       2,
       {{0, -1, 0, {2 * step, run_bytes + 2 * step}},
        {1, 0, 2 * step + page},
        {1, 0, 3 * step + page},
        {1, 1, run_bytes + 4 * step}},
       {{0, 2 * step - page},
        {run_bytes, 2 * step - page},
        {2 * step - page, step + 2 * page},
        {run_bytes + 2 * step - page, 2 * step + page}}},
      {"the last piece merged: nothing, the file goes whole",
       1,
       {{0, -1, 0, {run_bytes, 2 * run_bytes}}},
       {}},
  };
  os::system_calls table = os::real_calls();
  table.punch_hole = recorded_punch_hole;
  for (const bool refused : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(refused ? "refused, " : "") + c.name);
      os::temporary_file source = os::temporary_file::create();
      releases.clear();
      refuse = refused;
      {
        const os::replaced_system_calls in_force(table);
        spent_source spent(source.file(), runs, c.pieces, searched);
        for (const event& e : c.events) {
          if (e.r < 0) {
            std::vector<buffer_range> piece;
            for (size_t r = 0; r < runs.size(); ++r) piece.push_back({runs[r].start, e.ends[r]});
            spent.merged(e.p, piece);
          } else {
            spent.read_to(e.p, static_cast<size_t>(e.r), e.offset);
          }
        }
      }
      if (refused && !c.expected.empty()) {
        // A refusal ends the asking: the first request is the only one.
        ASSERT_EQ(releases.size(), 1U);
        EXPECT_EQ(releases.front(), c.expected.front());
      } else {
        EXPECT_EQ(releases, c.expected);
      }
    }
  }
  refuse = false;
}

}  // namespace
}  // namespace kelvane::sort
