// A fresh directory under /tmp that a test works in and that is removed with
// everything in it afterwards. While it lives it is the current directory,
// since that is where sort runs put their temporary file.
#pragma once

#include <string>
#include <vector>

namespace kelvane::testing {

class scratch_directory {
 public:
  scratch_directory();
  ~scratch_directory();
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
  std::string previous_directory_;
};

// Console text with the random temporary file name replaced by NAME.
std::string mask_temporary_name(const std::string& console);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

}  // namespace kelvane::testing
