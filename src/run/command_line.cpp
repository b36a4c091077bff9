#include "run/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generate/generate_values.h"
#include "os/console.h"
#include "os/file.h"
#include "run/help_text.h"
#include "run/run_options.h"
#include "run/size_settings.h"
#include "run/thread_option.h"
#include "sort/check_files.h"
#include "sort/merge_files.h"
#include "sort/sort_file.h"
#include "text/line_writer.h"

namespace kelvane::run {
namespace {

constexpr int exit_completed = 0;
constexpr int exit_failed = 1;
constexpr int exit_unusable_argument = -2;
constexpr int exit_unusable_sizes = -3;

constexpr std::string_view standard_stream = "-";

// The classic forms take any argument that holds "-m" for the size option.
bool is_size_option(std::string_view argument) {
  return argument.find("-m") != std::string_view::npos;
}

// The forms that take any number of inputs take only an argument that
// begins with "-m", so that a file whose name holds "-m" stays an input.
bool begins_size_option(std::string_view argument) { return argument.starts_with("-m"); }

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
      if (failure.error_number == EMFILE || failure.error_number == ENFILE) {
        // No fault of the file's: the system's limit on open files.
        os::console_print("Error: Too many open files to open %s file %s\n", role, path);
        return exit_failed;
      }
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
    case os::file_action::same_as_output:
      os::console_write("Error: Input and output are the same file\n");
      return exit_unusable_argument;
    case os::file_action::merge_unsorted:
      os::console_print("Error: %s is not sorted at line %lld\n", path,
                        static_cast<long long>(failure.line));
      return exit_failed;
    case os::file_action::check_unsorted:
      // The text as "%s" prints it, up to a NUL byte.
      os::console_print("Error: %s is not sorted at line %lld: %s\n", path,
                        static_cast<long long>(failure.line), failure.text.c_str());
      return exit_failed;
  }
  return exit_failed;
}

// What the command line asks for, once read.
enum class run_mode { sort, merge, check, generate };

struct run_request {
  run_mode mode = run_mode::sort;
  std::vector<std::string> inputs;
  std::optional<std::string> output;
  std::optional<std::string> gold;
  size_settings sizes;
  size_t threads = 1;
  const run_options* options = nullptr;
};

// Why the request cannot run, found before any file is made or emptied.
std::optional<std::string> refusal(const run_request& request) {
  const run_options& options = *request.options;
  if (options.merge && options.check) return "Error: --merge and --check cannot be combined";
  if (options.check && options.output) return "Error: --check writes no output file";
  if (request.mode == run_mode::generate &&
      (options.reverse || options.unique || options.merge || options.check)) {
    return "Error: --reverse, --unique, --merge and --check do not apply to -generate";
  }
  if (std::count(request.inputs.begin(), request.inputs.end(), standard_stream) > 1) {
    return "Error: Standard input is named more than once";
  }
  if (request.output == standard_stream && request.gold == standard_stream) {
    return "Error: Output and gold are the same file";
  }
  if (options.temporary_directory && !os::usable_directory(*options.temporary_directory)) {
    return "Error: Cannot use temporary directory " + *options.temporary_directory;
  }
  return std::nullopt;
}

os::file_handle open_input(const std::string& name) {
  if (name == standard_stream) return os::standard_input(os::file_role::input);
  return os::open_for_reading(name, os::file_role::input);
}

// Created when it does not exist, but emptied only once the run is under
// way: a refused run leaves a file that the user may still want as it was.
// An output that is what standard output has open under another name
// (/dev/stdout, or a file the shell sent it to) takes the console's place
// as "-" does: console text there would be mixed into the data.
os::file_handle open_output(const std::string& name, os::file_role role) {
  if (name == standard_stream) return os::standard_output(role);
  os::file_handle output = os::open_for_writing(name, role);
  if (os::is_standard_output(output)) os::console_to_standard_error(true);
  return output;
}

// The order: the classic one unless an option asks for more than the
// classic forms give.
sort::value_order order_of(const run_options& options) {
  if (options.reverse) return sort::value_order::descending;
  return options.shapes_output() ? sort::value_order::ascending
                                 : sort::value_order::ascending_zeros_tied;
}

text::line_format format_of(const run_options& options) {
  return {options.form.value_or(text::number_form::six_digits),
          options.line_end.value_or(text::line_end::crlf)};
}

int check_sizes(const size_settings& sizes) {
  if (sizes.block_size > sizes.file_size) {
    os::console_write("Error: Block size is greater then file size\n");
    return exit_unusable_sizes;
  }
  if (sizes.block_size < megabyte) {
    os::console_write("Error: Block size must be at least 1MB\n");
    return exit_unusable_sizes;
  }
  return exit_completed;
}

// Opens every input and checks that none is the output, which the run
// would empty or write while reading it.
std::vector<os::file_handle> open_inputs(const run_request& request,
                                         const os::file_handle* output) {
  std::vector<os::file_handle> inputs;
  for (const std::string& name : request.inputs) {
    inputs.push_back(open_input(name));
    if (output != nullptr && os::same_open_file(inputs.back(), *output)) {
      throw os::failure{os::file_role::input, os::file_action::same_as_output, name};
    }
  }
  return inputs;
}

int run_sort(const run_request& request, std::vector<os::file_handle>& inputs,
             os::file_handle& output_file) {
  const run_options& options = *request.options;
  sort::sort_settings settings{request.sizes.file_size, request.sizes.block_size, request.threads};
  settings.output = {order_of(options), options.unique, format_of(options),
                     options.temporary_directory.value_or("")};
  text::line_writer output(output_file);
  // Standard output is the caller's stream, never emptied: it may append.
  const bool to_stream = *request.output == standard_stream;
  std::vector<os::file_handle*> each;
  for (os::file_handle& input : inputs) each.push_back(&input);
  sort::sort_file(each, output, settings, to_stream ? nullptr : &output_file);
  output.flush();
  output_file.close();
  return exit_completed;
}

int run_merge(const run_request& request, std::vector<os::file_handle>& inputs,
              os::file_handle& output_file) {
  const run_options& options = *request.options;
  const bool to_stream = *request.output == standard_stream;
  std::vector<os::file_handle*> runs;
  for (os::file_handle& input : inputs) runs.push_back(&input);
  // Readied to be written again (written over in place, or emptied) as the
  // first line goes out, or at the end when none does, so that a run that
  // fails before has destroyed nothing.
  if (!to_stream) output_file.hold_writes_until([&output_file] { output_file.begin_rewrite(); });
  text::line_writer output(output_file);
  try {
    sort::merge_files(
        runs, output,
        {request.sizes.file_size, request.sizes.block_size, order_of(options), options.unique,
         options.form, options.line_end.value_or(text::line_end::crlf),
         options.temporary_directory.value_or(""), request.threads},
        to_stream ? nullptr : &output_file);
  } catch (const os::failure& failure) {
    // What was written is no sorted result.
    if (failure.action == os::file_action::merge_unsorted && !to_stream) {
      output_file.hold_writes_until(nullptr);
      output_file.make_empty();
    }
    throw;
  }
  output.flush();
  output_file.close();
  return exit_completed;
}

int run_generate(const run_request& request, os::file_handle& output_file) {
  std::optional<os::file_handle> gold;
  if (request.gold) {
    // Checked before the gold file is created, which would empty the output.
    if (*request.gold != standard_stream && os::names_open_file(*request.gold, output_file)) {
      os::console_write("Error: Output and gold are the same file\n");
      return exit_unusable_argument;
    }
    // Created before any value is drawn, so that a bad name wastes no work.
    gold = *request.gold == standard_stream
               ? os::standard_output(os::file_role::gold)
               : os::create_for_writing(*request.gold, os::file_role::gold);
  }
  if (*request.output != standard_stream) output_file.begin_rewrite();
  text::line_writer output(output_file);
  const auto seed = static_cast<uint32_t>(std::time(nullptr));
  generate::generate_values(
      output, gold ? &*gold : nullptr,
      {request.sizes.file_size, request.sizes.block_size, format_of(*request.options)}, seed);
  output_file.close();
  if (gold) gold->close();
  return exit_completed;
}

// Sort or merge, once the output is open.
int run_with_output(const run_request& request, os::file_handle& output_file, bool classic,
                    const char* const* argv, int argc) {
  std::vector<os::file_handle> inputs = open_inputs(request, &output_file);
  if (classic && argc > 3 && !is_size_option(argv[3])) {
    usage();
    return exit_unusable_argument;
  }
  if (const int refused = check_sizes(request.sizes); refused != exit_completed) return refused;
  if (request.mode == run_mode::merge) return run_merge(request, inputs, output_file);
  return run_sort(request, inputs, output_file);
}

// The classic forms, on what is left once the options are out.
int run_classic(run_request& request) {
  const run_options& options = *request.options;
  const int argc = static_cast<int>(options.arguments.size());
  const char* const* argv = options.arguments.data();
  if (argc < 3) {
    usage();
    return exit_failed;
  }
  const bool generate_mode = std::string_view(argv[1]) == "-generate";
  request.mode = generate_mode   ? run_mode::generate
                 : options.merge ? run_mode::merge
                                 : run_mode::sort;
  request.output = argv[2];
  if (generate_mode) {
    if (argc > 3) {
      if (is_size_option(argv[3])) {
        parse_size_option(argv[3], request.sizes);
        if (argc > 4) request.gold = argv[4];
      } else {
        request.gold = argv[3];
        if (argc > 4 && is_size_option(argv[4])) parse_size_option(argv[4], request.sizes);
      }
    }
  } else {
    request.inputs = {argv[1]};
    if (argc > 3 && is_size_option(argv[3])) parse_size_option(argv[3], request.sizes);
  }
  if (const std::optional<std::string> refused = refusal(request)) {
    os::console_print("%s\n", refused->c_str());
    return exit_unusable_argument;
  }
  // A standard stream is compared once it is open (open_inputs).
  if (!generate_mode && request.inputs.front() != standard_stream &&
      *request.output != standard_stream && os::same_existing_file(argv[1], *request.output)) {
    os::console_write("Error: Input and output are the same file\n");
    return exit_unusable_argument;
  }
  os::file_handle output = open_output(*request.output, os::file_role::output);
  if (generate_mode) return run_generate(request, output);
  return run_with_output(request, output, true, argv, argc);
}

// -o FILE and --check: every argument an input or a size option.
int run_listed(run_request& request) {
  const run_options& options = *request.options;
  bool sized = false;
  for (size_t i = 1; i < options.arguments.size(); ++i) {
    const std::string_view argument = options.arguments[i];
    if (!begins_size_option(argument)) {
      request.inputs.emplace_back(argument);
    } else if (sized) {
      os::console_write("Error: More than one size option\n");
      return exit_unusable_argument;
    } else {
      sized = true;
      parse_size_option(argument, request.sizes);
    }
  }
  if (request.inputs.empty()) request.inputs = {std::string(standard_stream)};
  request.mode = options.check ? run_mode::check : options.merge ? run_mode::merge : run_mode::sort;
  request.output = options.output;
  if (const std::optional<std::string> refused = refusal(request)) {
    os::console_print("%s\n", refused->c_str());
    return exit_unusable_argument;
  }
  if (request.mode == run_mode::check) {
    std::vector<os::file_handle> inputs = open_inputs(request, nullptr);
    if (const int refused = check_sizes(request.sizes); refused != exit_completed) return refused;
    std::vector<os::file_handle*> runs;
    for (os::file_handle& input : inputs) runs.push_back(&input);
    sort::check_files(runs, request.sizes.block_size, order_of(options), options.unique,
                      options.temporary_directory.value_or(""));
    return exit_completed;
  }
  os::file_handle output = open_output(*request.output, os::file_role::output);
  return run_with_output(request, output, false, nullptr, 0);
}

// Where the output goes, as far as the command line says before it is read:
// the console gives way to standard error when it is standard output.
bool output_is_standard_output(const run_options& options) {
  if (options.output) return *options.output == standard_stream;
  if (options.check || options.arguments.size() < 3) return false;
  if (std::string_view(options.arguments[2]) == standard_stream) return true;
  // A gold file on standard output.
  return std::string_view(options.arguments[1]) == "-generate" &&
         std::any_of(options.arguments.begin() + 3, options.arguments.end(),
                     [](const char* argument) { return argument == standard_stream; });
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
  const run_options options = take_options(argc, argv);
  os::console_to_standard_error(output_is_standard_output(options));
  if (options.error) {
    os::console_print("%s\n", options.error->c_str());
    return exit_unusable_argument;
  }
  if (options.help || options.version) {
    if (options.help) {
      print_help();
    } else {
      os::console_write("Kelvane " KELVANE_VERSION "\n");
    }
    // The text is the command's whole result: one that did not arrive (a
    // full disk, a closed pipe's reader) is a failure, told on standard
    // error since standard output is where it failed.
    if (const int error = os::console_finish(); error != 0) {
      os::console_to_standard_error(true);
      os::console_print("Error: Cannot write standard output: %s\n", std::strerror(error));
      os::console_flush();
      return exit_failed;
    }
    return exit_completed;
  }
  run_request request;
  request.options = &options;
  request.threads = threads_to_run(options.threads != 0 ? options.threads : default_threads());
  try {
    return options.output || options.check ? run_listed(request) : run_classic(request);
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
