#include "run/command_line.h"

#include <ctime>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "generate/generate_values.h"
#include "os/console.h"
#include "os/file.h"
#include "run/size_settings.h"
#include "run/thread_option.h"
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

const char* role_name(os::file_role role) {
  switch (role) {
    case os::file_role::input:
      return "input";
    case os::file_role::output:
      return "output";
    case os::file_role::gold:
      return "gold";
    case os::file_role::temporary:
      return "temporary";
  }
  return "";
}

// Every failure that a run can meet, from a file named on the command line
// that cannot be used to a write that fails deep inside the merge, ends here
// as one message and an exit code.
int report_failure(const os::failure& failure) {
  const char* path = failure.path.c_str();
  const char* role = role_name(failure.role);
  switch (failure.action) {
    case os::file_action::open:
    case os::file_action::create:
      if (failure.role != os::file_role::temporary) {
        // A file named on the command line that cannot be used: an argument
        // error. The input's message has no line end.
        os::console_print("Invalid %s file %s%s", role, path,
                          failure.role == os::file_role::input ? "" : "\n");
        return exit_unusable_argument;
      }
      os::console_print("Error: Cannot create %s file %s\n", role, path);
      return exit_failed;
    case os::file_action::read:
      os::console_print("Error: Cannot read %s file %s\n", role, path);
      return exit_failed;
    case os::file_action::write:
      os::console_print("Error: Cannot write %s file %s\n", role, path);
      return exit_failed;
    case os::file_action::make_unique_name:
      os::console_write("Error occurred creating unique filename.\n");
      return exit_failed;
    case os::file_action::merge:
      os::console_print(
          "Error: Too many buffers to merge: %lld buffers of a %lld byte block leave no room for "
          "their windows\n",
          static_cast<long long>(failure.runs), static_cast<long long>(failure.block_size));
      return exit_failed;
  }
  return exit_failed;
}

int run_sort_mode(int argc, const char* const* argv, os::file_handle& output_file, size_t threads) {
  os::file_handle input = os::open_for_reading(argv[1], os::file_role::input);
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
  text::line_writer output(output_file);
  sort::sort_file(input, output, {settings.file_size, settings.block_size, threads}, &output_file);
  output.flush();
  output_file.close();
  return exit_completed;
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
  }
  output_file.make_empty();
  text::line_writer output(output_file);
  const auto seed = static_cast<uint32_t>(std::time(nullptr));
  generate::generate_values(output, gold ? &*gold : nullptr,
                            {settings.file_size, settings.block_size}, seed);
  output_file.close();
  if (gold) gold->close();
  return exit_completed;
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

int run_command_line(int full_argc, const char* const* full_argv) {
  const thread_choice choice = take_thread_option(full_argc, full_argv);
  if (choice.invalid) {
    os::console_print("Error: Invalid thread count %s\n", choice.invalid->c_str());
    return exit_unusable_argument;
  }
  const int argc = static_cast<int>(choice.arguments.size());
  const char* const* argv = choice.arguments.data();
  const size_t threads = threads_to_run(choice.threads != 0 ? choice.threads : default_threads());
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
  if (!generate_mode && os::same_existing_file(argv[1], output_name)) {
    os::console_write("Error: Input and output are the same file\n");
    return exit_unusable_argument;
  }
  try {
    // Created here when it does not exist, but emptied only once the run has
    // passed every test of its arguments: a refused run leaves a file that
    // the user may still want as it was.
    os::file_handle output = os::open_for_writing(output_name, os::file_role::output);
    return generate_mode ? run_generate_mode(argc, argv, output)
                         : run_sort_mode(argc, argv, output, threads);
  } catch (const os::failure& failure) {
    return report_failure(failure);
  } catch (const std::bad_alloc&) {
    os::console_write("Error: Not enough memory\n");
    return exit_failed;
  } catch (const std::exception& error) {
    // A system error of the library's own (a lock, say), from any thread.
    os::console_print("Error: %s\n", error.what());
    return exit_failed;
  }
}

}  // namespace kelvane::run
