#include "text/powers_of_ten.h"

#include <cstdio>
#include <cstdlib>

namespace kelvane::text {

long double power_table[most_power_of_ten - least_power_of_ten + 1];

namespace {

struct fill_table {
  fill_table() {
    for (int k = least_power_of_ten; k <= most_power_of_ten; ++k) {
      char text[16];
      std::snprintf(text, sizeof text, "1e%d", k);
      // The C library's strtold rounds correctly.
      power_table[k - least_power_of_ten] = std::strtold(text, nullptr);
    }
  }
};

const fill_table filled;

}  // namespace
}  // namespace kelvane::text
