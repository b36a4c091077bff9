// Writes a file of distinct, uniformly random doubles in varied texts, so that
// reading and writing cannot lean on repeats: both signs, magnitudes from
// 1e-300 to 1e300, 1 to 17 significant digits, some with leading blanks,
// LF line ends. Usage: kelvane_varied_numbers FILE BYTES [SEED]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_set>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE BYTES [SEED]\n", argv[0]);
    return 2;
  }
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const long long bytes = std::atoll(argv[2]);
  std::mt19937_64 random(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20261222);
  std::uniform_real_distribution<double> exponent(-300, 300);
  std::unordered_set<double> seen;
  long long written = 0;
  char text[64];
  while (written < bytes) {
    const double value = (random() % 2 ? -1.0 : 1.0) * std::pow(10.0, exponent(random));
    const int digits = static_cast<int>(1 + random() % 17);
    const char* blanks = random() % 10 == 0 ? "  " : "";
    const int length = std::snprintf(text, sizeof text, "%s%.*g\n", blanks, digits, value);
    // Distinct as read back, not only as drawn.
    if (!seen.insert(std::strtod(text, nullptr)).second) continue;
    if (std::fwrite(text, 1, static_cast<size_t>(length), out) != static_cast<size_t>(length)) {
      std::perror(argv[1]);
      return 1;
    }
    written += length;
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
