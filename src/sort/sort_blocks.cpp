#include "sort/sort_blocks.h"

#include <cstring>

#include "os/console.h"
#include "sort/sort_keys.h"
#include "text/to_double.h"

namespace kelvane::sort {
namespace {

void report_invalid_number(std::string_view line) {
  // The message prints the line as "%s" would, which ends at a NUL byte.
  const void* nul = std::memchr(line.data(), '\0', line.size());
  if (nul != nullptr) line = line.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - line.data()));
  os::console_write("Error: Invalid number  ");
  os::console_write(line);
  os::console_write("\n");
}

}  // namespace

void sort_blocks(text::line_reader& input, os::file_handle& temporary, std::span<uint64_t> block) {
  long long buffer_number = 0;
  // A pass runs whenever the input has not ended, so an input that ends with
  // a line end gets one last pass that finds nothing and reports size 0.
  while (!input.at_end()) {
    size_t count = 0;
    // A full block closes at once, even when only empty or invalid lines are
    // left: those belong to the next pass.
    while (count < block.size() && !input.at_end()) {
      const std::string_view line = input.next_line();
      if (line.empty()) continue;
      const std::optional<double> value = text::parse_double(line);
      if (!value) {
        report_invalid_number(line);
        continue;
      }
      block[count++] = key_of(*value);
    }
    if (count > 0) {
      sort_keys_to_bits(block.first(count));
      temporary.write_all(reinterpret_cast<const char*>(block.data()), count * sizeof(uint64_t));
    }
    ++buffer_number;
    os::console_print("Buffer %lld sorted (size=%lld).\n", buffer_number,
                      static_cast<long long>(count * sizeof(uint64_t)));
    os::console_flush();
  }
}

}  // namespace kelvane::sort
