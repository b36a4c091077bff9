/*
 * Splits the command line into options, which set fields of a run_options, and the remaining
 * arguments, kept in their order for the caller to interpret. One pass over argv sends each option
 * to read_long or read_short, and both fetch values through value_of, which may consume the
 * following argument. Problems are not thrown: the first one is stored as a message and reading
 * goes on to the end. Combinations of options are not judged here.
 */
#include "run/run_options.h"

#include <string_view>
#include <utility>

#include "run/thread_option.h"

namespace kelvane::run {
namespace {

// A long option's name and, after "=", its value.
struct long_option {
  // Both views point into argv's own text, so nothing is copied until a value is stored.
  std::string_view name;
  std::optional<std::string_view> value;
};

// Splits at the first "=", so "--output=a=b" gives "a=b". "--output=" gives an empty value, which
// value_of treats differently from no value at all.
long_option split_long_option(std::string_view argument) {
  const size_t equals = argument.find('=');
  if (equals == std::string_view::npos) return {argument, std::nullopt};
  return {argument.substr(0, equals), argument.substr(equals + 1)};
}

// Good for one read(), which moves the result out of options_.
class option_reader {
 public:
  option_reader(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  run_options read() {
    // The program's name keeps index 0, so the other arguments start at 1, as the callers that
    // index this list expect. The list holds argv's pointers, so argv must outlive the result.
    options_.arguments.push_back(argv_[0]);
    bool options_ended = false;
    for (index_ = 1; index_ < argc_; ++index_) {
      const std::string_view argument = argv_[index_];
      if (options_ended) {
        options_.arguments.push_back(argv_[index_]);
      } else if (argument == "--") {
        // Tested before the "--" prefix, which would otherwise send it to read_long as an unknown
        // option. From here on even "--merge" is a plain argument.
        options_ended = true;
      } else if (argument.starts_with("--")) {
        read_long(split_long_option(argument));
      } else if (argument.starts_with("-o") || argument.starts_with("-T")) {
        read_short(argument);
      } else {
        // Size options, "-generate" and a lone "-" land here too, and are told apart by the
        // caller.
        options_.arguments.push_back(argv_[index_]);
      }
    }
    return std::move(options_);
  }

 private:
  void fail(std::string message) {
    // The first of an error, --help and --version wins: "--help --bogus" prints the help, "--bogus
    // --help" reports the unknown option.
    if (!options_.error && !options_.help && !options_.version) options_.error = std::move(message);
  }

  // The value of an option that needs one: after "=", or the next argument.
  std::optional<std::string> value_of(const long_option& option, std::string_view what) {
    if (option.value) {
      // An empty value is still returned after the error, so the caller may fail again; that later
      // message is dropped because the first is kept.
      if (option.value->empty())
        fail("Error: Option " + std::string(option.name) + " needs " + std::string(what));
      return std::string(*option.value);
    }
    if (index_ + 1 >= argc_) {
      fail("Error: Option " + std::string(option.name) + " needs " + std::string(what));
      return std::nullopt;
    }
    // Moves the index that read() loops on, so the value is not read again as an argument. It is
    // taken whatever it looks like: "-o --merge" names the file "--merge".
    return std::string(argv_[++index_]);
  }

  void set_output(std::optional<std::string> file) {
    if (!file) return;
    // Built before the assignment below, while the earlier name is still there to be quoted.
    if (options_.output)
      fail("Error: More than one output file: " + *options_.output + " and " + *file);
    options_.output = std::move(file);
  }

  void set_directory(std::optional<std::string> directory) {
    // Unlike the output, a repeated directory is no error: the last one given counts.
    if (directory) options_.temporary_directory = std::move(directory);
  }

  // One of two named values, or a message naming both.
  template <typename Value>
  void choose(const std::optional<std::string>& given, std::string_view what,
              const std::pair<std::string_view, Value> (&names)[2], std::optional<Value>& set) {
    // Without a value there is nothing to match, and value_of has already recorded the error.
    if (!given) return;
    for (const auto& [named, value] : names) {
      if (*given == named) {
        set = value;
        return;
      }
    }
    fail("Error: Invalid " + std::string(what) + " " + *given + " (" + std::string(names[0].first) +
         " or " + std::string(names[1].first) + ")");
  }

  void flag(const long_option& option, bool& set) {
    if (option.value) {
      fail("Error: Option " + std::string(option.name) + " takes no value");
      return;
    }
    set = true;
  }

  void read_long(const long_option& option) {
    const std::string name(option.name);
    if (name == "--threads") {
      // Only the "=" form, as it always was: "--threads N" would take a
      // file name for the count.
      const std::optional<size_t> count =
          option.value ? parse_thread_count(*option.value) : std::nullopt;
      // A bare "--threads" ends here as well, with an empty count in the message.
      if (!count) {
        fail("Error: Invalid thread count " + std::string(option.value.value_or("")));
        return;
      }
      options_.threads = *count;
    } else if (name == "--output") {
      set_output(value_of(option, "a file name"));
    } else if (name == "--temporary-directory") {
      set_directory(value_of(option, "a directory"));
    } else if (name == "--format") {
      choose(value_of(option, "a format"), "format",
             {{"six", text::number_form::six_digits}, {"shortest", text::number_form::shortest}},
             options_.form);
    } else if (name == "--line-end") {
      choose(value_of(option, "a line end"), "line end",
             {{"crlf", text::line_end::crlf}, {"lf", text::line_end::lf}}, options_.line_end);
    } else if (name == "--reverse") {
      flag(option, options_.reverse);
    } else if (name == "--unique") {
      flag(option, options_.unique);
    } else if (name == "--merge") {
      flag(option, options_.merge);
    } else if (name == "--check") {
      flag(option, options_.check);
    } else if (name == "--help") {
      if (!options_.error && !options_.version) options_.help = true;
    } else if (name == "--version") {
      if (!options_.error && !options_.help) options_.version = true;
    } else {
      fail("Error: Unknown option " + name);
    }
  }

  // -oFILE, -o FILE, -TDIR, -T DIR.
  void read_short(std::string_view argument) {
    // "-ofile" splits into "-o" and "file"; a bare "-o" has no value, so value_of takes the next
    // argument. No "=" is looked for: "-o=x" names the file "=x".
    const long_option option{argument.substr(0, 2), argument.size() > 2
                                                        ? std::optional(argument.substr(2))
                                                        : std::nullopt};
    if (argument[1] == 'o') {
      set_output(value_of(option, "a file name"));
    } else {
      set_directory(value_of(option, "a directory"));
    }
  }

  int argc_;
  const char* const* argv_;
  int index_ = 0;
  run_options options_;
};

}  // namespace

run_options take_options(int argc, const char* const* argv) {
  return option_reader(argc, argv).read();
}

}  // namespace kelvane::run
