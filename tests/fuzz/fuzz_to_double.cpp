// to_double against std::istringstream >> double: the same lines accepted,
// the same bits returned.
#include <cstring>
#include <string>

#include "fuzz/fuzz_target.h"
#include "support/reference.h"
#include "text/to_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto expected = kelvane::testing::reference_to_double(text);
  const auto actual = kelvane::text::parse_double(text);
  FUZZ_CHECK(expected.has_value() == actual.has_value());
  if (expected) FUZZ_CHECK(kelvane::testing::same_bits(*expected, *actual));
  return 0;
}
