// --merge cut into pieces against the same merge on one thread. The bytes
// after the first three are cut into 1 to 4 inputs, and each input's value
// lines are put in the merge's order, in the places value lines held, its
// empty and invalid lines left where they were; when the first byte says
// so, two neighbouring value lines of one input then change places, so
// that the pieces meet an input out of order where no sample may see it. Pieces of 1 to 1024 bytes
// on 2 to 5 threads must give the output, the console and the failure of one thread, byte for byte.
// The one-thread merge itself is held against a model of its own by the options tests.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "os/console.h"
#include "os/failure.h"
#include "os/file.h"
#include "sort/merge_files.h"
#include "support/reference.h"
#include "support/scratch_directory.h"
#include "text/line_writer.h"

namespace {

using kelvane::testing::reference_lines;
using kelvane::testing::reference_to_double;

// The input with its value lines sorted in place: -0 before 0, and the
// reverse for descending; then, with swap, the value line at swap_at
// (modulo their count) and the next one change places.
std::string sorted_in_place(const std::string& input, bool descending, bool swap, size_t swap_at) {
  std::vector<std::string> lines = reference_lines(input);
  std::vector<size_t> places;
  std::vector<std::pair<double, std::string>> values;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    if (const std::optional<double> value = reference_to_double(lines[i])) {
      places.push_back(i);
      values.emplace_back(*value, lines[i]);
    }
  }
  std::stable_sort(values.begin(), values.end(), [&](const auto& a, const auto& b) {
    const auto before = [](double x, double y) {
      return x < y || (x == 0 && y == 0 && std::signbit(x) && !std::signbit(y));
    };
    return descending ? before(b.first, a.first) : before(a.first, b.first);
  });
  if (swap && values.size() >= 2) {
    const size_t at = swap_at % (values.size() - 1);
    std::swap(values[at], values[at + 1]);
  }
  for (size_t k = 0; k < places.size(); ++k) lines[places[k]] = values[k].second;
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size()) out += '\n';
  }
  return out;
}

struct merge_run {
  std::string console;
  std::string output;
  std::optional<int64_t> unsorted_line;
};

merge_run merge(const kelvane::testing::scratch_directory& scratch, size_t count,
                const kelvane::sort::merge_files_settings& settings) {
  merge_run run;
  kelvane::testing::write_file(scratch.file("out"), "old\n");
  {
    std::vector<kelvane::os::file_handle> files;
    std::vector<kelvane::os::file_handle*> inputs;
    for (size_t i = 0; i < count; ++i) {
      files.push_back(kelvane::os::open_for_reading(scratch.file("in" + std::to_string(i)),
                                                    kelvane::os::file_role::input));
    }
    for (kelvane::os::file_handle& file : files) inputs.push_back(&file);
    auto out = kelvane::os::open_for_writing(scratch.file("out"), kelvane::os::file_role::output);
    out.hold_writes_until([&out] { out.begin_rewrite(); });
    kelvane::text::line_writer writer(out);
    kelvane::os::capture_console(&run.console);
    try {
      kelvane::sort::merge_files(inputs, writer, settings, &out);
      writer.flush();
    } catch (const kelvane::os::failure& failure) {
      FUZZ_CHECK(failure.action == kelvane::os::file_action::merge_unsorted);
      run.unsorted_line = failure.line;
    }
    kelvane::os::capture_console(nullptr);
  }
  run.output = kelvane::testing::read_file(scratch.file("out"));
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 4096) return 0;
  const uint8_t flags = data[0];
  const size_t count = 1 + data[1] % 4;
  kelvane::sort::merge_files_settings settings{};
  settings.file_size = 1 << 20;
  settings.block_size = 1 << 20;
  settings.unique = (flags & 1) != 0;
  settings.order = (flags & 2) != 0 ? kelvane::sort::value_order::descending
                                    : kelvane::sort::value_order::ascending;
  if ((flags & 4) != 0) settings.form = kelvane::text::number_form::shortest;
  settings.end = (flags & 8) != 0 ? kelvane::text::line_end::lf : kelvane::text::line_end::crlf;
  const bool swapped = (flags & 16) != 0;

  const std::string rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  static kelvane::testing::scratch_directory scratch;
  for (size_t i = 0; i < count; ++i) {
    const std::string input = rest.substr(i * rest.size() / count,
                                          (i + 1) * rest.size() / count - i * rest.size() / count);
    const bool descending = settings.order == kelvane::sort::value_order::descending;
    const size_t swap_at = static_cast<size_t>(flags >> 5 | data[1] << 3);
    kelvane::testing::write_file(
        scratch.file("in" + std::to_string(i)),
        sorted_in_place(input, descending, swapped && i + 1 == count, swap_at));
  }
  const merge_run one = merge(scratch, count, settings);
  settings.threads = 2 + data[2] % 4;
  // Pieces of a byte or two sample every line; pieces of a kilobyte leave
  // lines unsampled between the cuts, which only the pieces read.
  settings.piece_bytes = size_t{1} << (data[2] / 4 % 11);
  const merge_run many = merge(scratch, count, settings);
  FUZZ_CHECK(many.unsorted_line == one.unsorted_line);
  FUZZ_CHECK(many.console == one.console);
  FUZZ_CHECK(many.output == one.output);
  return 0;
}
