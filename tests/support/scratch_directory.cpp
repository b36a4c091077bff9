/*
 * Gives a test its own working directory and helpers for the files and console text it checks. The
 * constructor creates the directory and makes it current; the destructor goes back and deletes it.
 * The current directory belongs to the whole process, so nested objects must end in reverse order
 * of creation.
 */
#include "support/scratch_directory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace kelvane::testing {

scratch_directory::scratch_directory() {
  char pattern[] = "/tmp/kelvane-test-XXXXXX";
  // mkdtemp replaces the X characters in pattern itself, which then holds the real path.
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  previous_directory_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

scratch_directory::~scratch_directory() {
  // The overloads taking an error code report failure through it, so a failed cleanup does not
  // throw out of the destructor.
  std::error_code ignored;
  std::filesystem::current_path(previous_directory_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> scratch_directory::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string mask_temporary_name(const std::string& console) {
  // Kelvane-<16 lower-case hex digits>.tmp
  const std::string prefix = "Kelvane-";
  // 8 + 16 + 4 = 28 characters; the length check below keeps the later comparisons inside the
  // text.
  const size_t name_length = prefix.size() + 16 + 4;
  std::string masked;
  size_t at = 0;
  for (;;) {
    const size_t found = console.find(prefix, at);
    const bool is_name =
        found != std::string::npos && found + name_length <= console.size() &&
        console.compare(found + name_length - 4, 4, ".tmp") == 0 &&
        std::all_of(console.begin() + static_cast<std::ptrdiff_t>(found + prefix.size()),
                    console.begin() + static_cast<std::ptrdiff_t>(found + name_length - 4),
                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (found == std::string::npos) break;
    masked.append(console, at, found - at);
    masked += is_name ? "NAME" : prefix;
    // After a bare prefix the search resumes right behind it, so in
    // "Kelvane-Kelvane-0123456789abcdef.tmp" the second name is still found, giving
    // "Kelvane-NAME".
    at = found + (is_name ? name_length : prefix.size());
  }
  masked.append(console, at, std::string::npos);
  return masked;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An empty file gives an empty string; one that cannot be opened throws.
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kelvane::testing
