#include "generate/generate_values.h"

#include <array>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "os/console.h"
#include "text/value_text.h"

namespace kelvane::generate {
namespace {

constexpr uint32_t draw_count = 32768;
constexpr int64_t lines_per_dot = 10000;

// Every line a file can hold, formatted once: a draw costs a table look-up
// and a copy, not a conversion.
class line_table {
 public:
  explicit line_table(text::line_format format) {
    for (uint32_t r = 0; r < draw_count; ++r) {
      char line[text::value_text_capacity];
      const size_t length = text::format_value_line(value_of_draw(r), line, format);
      starts_[r] = static_cast<uint32_t>(text_.size());
      lengths_[r] = static_cast<uint8_t>(length);
      text_.append(line, length);
    }
  }
  std::string_view line(uint32_t r) const { return {text_.data() + starts_[r], lengths_[r]}; }

 private:
  std::string text_;
  std::array<uint32_t, draw_count> starts_{};
  std::array<uint8_t, draw_count> lengths_{};
};

void print_dot() {
  os::console_write(".");
  os::console_flush();
}

// The values grow with r, so writing each line as often as it was drawn, in
// ascending order of r, is the sorted file; equal values have equal texts,
// so the order among them cannot show.
void write_gold(text::line_writer& gold, const line_table& table,
                const std::vector<int64_t>& drawn) {
  os::console_write("\nGenerate gold file\n");
  os::console_flush();
  int64_t lines = 0;
  for (uint32_t r = 0; r < draw_count; ++r) {
    const std::string_view line = table.line(r);
    for (int64_t n = 0; n < drawn[r]; ++n) {
      gold.write_text(line);
      if (++lines % lines_per_dot == 0) print_dot();
    }
  }
  gold.flush();
}

}  // namespace

double value_of_draw(uint32_t r) {
  return (static_cast<double>(r) * 0x1p-15) * std::numeric_limits<double>::max();
}

void generate_values(text::line_writer& output, os::file_handle* gold, const generate_sizes& sizes,
                     uint32_t seed) {
  os::console_banner("Generating...\n", sizes.block_size, sizes.file_size);
  os::console_flush();

  const line_table table(sizes.format);
  std::mt19937 generator(seed);
  std::vector<int64_t> drawn(gold != nullptr ? draw_count : 0);
  int64_t bytes = 0;
  int64_t values = 0;
  while (bytes < sizes.file_size) {
    // The top 15 bits: the generator's high bits are its best.
    const uint32_t r = static_cast<uint32_t>(generator() >> 17);
    const std::string_view line = table.line(r);
    output.write_text(line);
    bytes += static_cast<int64_t>(line.size());
    if (gold != nullptr) ++drawn[r];
    if (++values % lines_per_dot == 0) print_dot();
  }
  output.flush();

  if (gold != nullptr) {
    text::line_writer gold_writer(*gold);
    write_gold(gold_writer, table, drawn);
  }
}

}  // namespace kelvane::generate
