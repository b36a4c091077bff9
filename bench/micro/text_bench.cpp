// ns per line for reading a number and ns per value for writing one: the
// tool's conversions against the string stream, snprintf and bare
// std::from_chars / std::to_chars.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <locale>
#include <sstream>

#include "bench_data.h"
#include "text/to_double.h"
#include "text/value_text.h"
#ifdef KELVANE_HAVE_FAST_FLOAT
#include <fast_float/fast_float.h>
#endif

namespace {

using kelvane::bench::generated_texts;
using kelvane::bench::varied_texts;

// Both sets are built on the first call, whichever shape it asks for, and later calls only pick
// one. The callers fetch them before their timed loops, so building stays out of the measurement.
// The count 1 << 16 is a power of two, which the index masks below rely on.
const std::vector<std::string>& texts(int shape) {
  static const std::vector<std::string> generated = generated_texts(1 << 16);
  static const std::vector<std::string> varied = varied_texts(1 << 16);
  return shape == 0 ? generated : varied;
}

template <typename Convert>
void run_reading(benchmark::State& state, Convert convert) {
  const auto& lines = texts(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(convert(lines[i]));
    // Wraps without a division or a branch: with 65536 lines, 65535 + 1 masked by 65535 is 0. A
    // size that is not a power of two would leave entries out.
    i = (i + 1) & (lines.size() - 1);
  }
  state.SetLabel(state.range(0) == 0 ? "generated" : "varied");
}

void to_double_tool(benchmark::State& state) {
  run_reading(state, [](const std::string& line) { return *kelvane::text::parse_double(line); });
}

void to_double_string_stream(benchmark::State& state) {
  run_reading(state, [](const std::string& line) {
    std::istringstream stream(line);
    // The classic locale fixes '.' as the decimal point whatever the global locale is. The stream
    // is constructed and imbued once per line, so both steps count in the time.
    stream.imbue(std::locale::classic());
    double value = 0;
    stream >> value;
    return value;
  });
}

void to_double_bare_from_chars(benchmark::State& state) {
  run_reading(state, [](const std::string& line) {
    double value = 0;
    std::from_chars(line.data(), line.data() + line.size(), value);
    return value;
  });
}

#ifdef KELVANE_HAVE_FAST_FLOAT
void to_double_bare_fast_float(benchmark::State& state) {
  run_reading(state, [](const std::string& line) {
    double value = 0;
    fast_float::from_chars(line.data(), line.data() + line.size(), value);
    return value;
  });
}
BENCHMARK(to_double_bare_fast_float)->Arg(0)->Arg(1);
#endif

BENCHMARK(to_double_tool)->Arg(0)->Arg(1);
BENCHMARK(to_double_bare_from_chars)->Arg(0)->Arg(1);
BENCHMARK(to_double_string_stream)->Arg(0)->Arg(1);

template <typename Format>
void run_writing(benchmark::State& state, Format format) {
  // The texts are parsed back before the loop, so that the timing covers formatting and no
  // reading.
  const std::vector<double> values = kelvane::bench::values_of(texts(1));
  char out[64];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format(values[i], out));
    benchmark::ClobberMemory();
    i = (i + 1) & (values.size() - 1);
  }
  state.SetLabel("varied");
}

void value_line_tool(benchmark::State& state) {
  run_writing(state,
              [](double value, char* out) { return kelvane::text::format_value_line(value, out); });
}

void value_line_snprintf(benchmark::State& state) {
  run_writing(state, [](double value, char* out) {
    return static_cast<size_t>(std::snprintf(out, 64, "%g\n", value));
  });
}

void value_line_bare_to_chars(benchmark::State& state) {
  run_writing(state, [](double value, char* out) {
    // Precision 6 in general form gives the digits of %g, but no newline or terminator is added:
    // 0.5 yields 3 bytes here and 4 in the snprintf variant.
    return static_cast<size_t>(
        std::to_chars(out, out + 64, value, std::chars_format::general, 6).ptr - out);
  });
}

BENCHMARK(value_line_tool);
BENCHMARK(value_line_bare_to_chars);
BENCHMARK(value_line_snprintf);

}  // namespace
