#include "run/command_line.h"

#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "generate/generate_values.h"
#include "os/console.h"
#include "os/file.h"
#include "run/size_settings.h"
#include "sort/merge_buffers.h"
#include "sort/sort_file.h"
#include "text/line_writer.h"

namespace kelvane::run {
namespace {

constexpr int exit_completed = 0;
constexpr int exit_failed = 1;
constexpr int exit_unusable_argument = -2;
constexpr int exit_unusable_sizes = -3;

bool is_size_option(std::string_view argument) {
  return argument.find("-m") != std::string_view::npos;
}

// Every failure that a run can meet after its arguments were accepted ends
// here, as one message and an exit code.
int report_file_failure(const os::file_failure& failure) {
  using os::file_action;
  using os::file_role;
  const char* path = failure.path.c_str();
  switch (failure.role) {
    case file_role::temporary:
      switch (failure.action) {
        case file_action::make_unique_name:
          os::console_write("Error occurred creating unique filename.\n");
          return exit_failed;
        case file_action::create:
          os::console_print("Error: Cannot create temporary file %s\n", path);
          return exit_failed;
        case file_action::read:
          os::console_print("Error: Cannot read temporary file %s\n", path);
          return exit_failed;
        case file_action::write:
          os::console_print("Error: Cannot write temporary file %s\n", path);
          return exit_failed;
      }
      break;
    case file_role::input:
      os::console_print("Error: Cannot read input file %s\n", path);
      return exit_failed;
    case file_role::output:
      os::console_print("Error: Cannot write output file %s\n", path);
      return exit_failed;
    case file_role::gold:
      if (failure.action == file_action::create) {
        os::console_print("Invalid gold file %s\n", path);
        return exit_unusable_argument;
      }
      os::console_print("Error: Cannot write gold file %s\n", path);
      return exit_failed;
  }
  return exit_failed;
}

// Runs a mode's work and turns what it throws into a message and exit code.
template <typename Work>
int run_reporting_failures(Work&& work) {
  try {
    work();
    return exit_completed;
  } catch (const os::file_failure& failure) {
    return report_file_failure(failure);
  } catch (const sort::too_many_buffers& failure) {
    os::console_print(
        "Error: Too many buffers to merge: %lld buffers of a %lld byte block leave no room for "
        "their windows\n",
        static_cast<long long>(failure.buffers), static_cast<long long>(failure.block_size));
    return exit_failed;
  } catch (const std::bad_alloc&) {
    os::console_write("Error: Not enough memory\n");
    return exit_failed;
  }
}

int run_sort_mode(int argc, const char* const* argv, os::file_handle& output_file) {
  const std::string input_name = argv[1];
  std::optional<os::file_handle> input = os::open_for_reading(input_name, os::file_role::input);
  if (!input) {
    os::console_write("Invalid input file ");
    os::console_write(input_name);
    return exit_unusable_argument;
  }
  size_settings settings;
  if (argc > 3) {
    if (!is_size_option(argv[3])) {
      usage();
      return exit_unusable_argument;
    }
    parse_size_option(argv[3], settings);
  }
  if (settings.block_size > settings.file_size) {
    os::console_write("Error: Block size is greater then file size\n");
    return exit_unusable_sizes;
  }
  if (settings.block_size < megabyte) {
    os::console_write("Error: Block size must be at least 1MB\n");
    return exit_unusable_sizes;
  }
  return run_reporting_failures([&] {
    text::line_writer output(output_file);
    sort::sort_file(*input, output, {settings.file_size, settings.block_size});
    output.flush();
    output_file.close();
  });
}

int run_generate_mode(int argc, const char* const* argv, os::file_handle& output_file) {
  size_settings settings;
  std::optional<std::string> gold_name;
  if (argc > 3) {
    if (is_size_option(argv[3])) {
      parse_size_option(argv[3], settings);
      if (argc > 4) gold_name = argv[4];
    } else {
      gold_name = argv[3];
      if (argc > 4 && is_size_option(argv[4])) parse_size_option(argv[4], settings);
    }
  }
  std::optional<os::file_handle> gold;
  if (gold_name) {
    // Checked before the gold file is created, which would empty the output.
    if (os::names_open_file(*gold_name, output_file)) {
      os::console_write("Error: Output and gold are the same file\n");
      return exit_unusable_argument;
    }
    // Created before any value is drawn, so that a bad name wastes no work.
    gold = os::create_for_writing(*gold_name, os::file_role::gold);
    if (!gold) return report_file_failure({os::file_role::gold, os::file_action::create, *gold_name, 0});
  }
  return run_reporting_failures([&] {
    text::line_writer output(output_file);
    const auto seed = static_cast<uint32_t>(std::time(nullptr));
    generate::generate_values(output, gold ? &*gold : nullptr,
                              {settings.file_size, settings.block_size}, seed);
    output_file.close();
    if (gold) gold->close();
  });
}

}  // namespace

void usage() {
  os::console_write("Sort file of doubles (eachy doble located in new string)\n");
  os::console_write(
      "If -generate flag is set then the random doubles will be generated in output file\n");
  os::console_write(
      "Usage: Kelvane (<input file name> <output file name> |(-generate <output file name> "
      "[<gold file name for sorted vector>]) [-m<file size in MB>:<block size in MB>]\n\n");
}

int run_command_line(int argc, const char* const* argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    os::console_write("Kelvane " KELVANE_VERSION "\n");
    return exit_completed;
  }
  if (argc < 3) {
    usage();
    return exit_failed;
  }
  const bool generate_mode = std::string_view(argv[1]) == "-generate";
  const std::string output_name = argv[2];
  // Opening the output empties it, so a sort into its own input must be
  // refused before anything is opened.
  if (!generate_mode && os::same_existing_file(argv[1], output_name)) {
    os::console_write("Error: Input and output are the same file\n");
    return exit_unusable_argument;
  }
  std::optional<os::file_handle> output =
      os::create_for_writing(output_name, os::file_role::output);
  if (!output) {
    os::console_write("Invalid output file ");
    os::console_write(output_name);
    os::console_write("\n");
    return exit_unusable_argument;
  }
  return generate_mode ? run_generate_mode(argc, argv, *output)
                       : run_sort_mode(argc, argv, *output);
}

}  // namespace kelvane::run
