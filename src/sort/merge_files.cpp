#include "sort/merge_files.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

#include "os/console.h"
#include "sort/loser_tree.h"
#include "sort/merge_progress.h"
#include "sort/merge_text_pieces.h"
#include "sort/text_run.h"
#include "threads/pool_with_room.h"

namespace kelvane::sort {
namespace {

// Each input's read buffer: an equal share of the block, and no less than
// a few lines' worth; a line longer than its buffer grows it.
constexpr size_t least_buffer = 4096;

// The one-thread merge's buffers, and some slack, are held while the threads
// start (threads/pool_with_room.h): that merge runs when the attempt on many
// threads gives up or finds no memory of its own, so a capped address space
// must keep room for it.
threads::worker_pool start_pool(size_t threads, size_t one_thread_bytes) {
  return threads::start_pool_with_room(
      threads, [one_thread_bytes](size_t) { return one_thread_bytes + (size_t{2} << 20); });
}

}  // namespace

void merge_files(std::span<os::file_handle* const> inputs, text::line_writer& output,
                 const merge_files_settings& settings, os::file_handle* restartable) {
  os::console_banner("Merging...\n", settings.block_size, settings.file_size);
  os::console_flush();
  if (inputs.empty()) return;
  const size_t buffer =
      std::max(least_buffer, static_cast<size_t>(settings.block_size) / inputs.size());
  // The dots that a merge on many threads printed before it gave up.
  int64_t dotted = 0;
  if (settings.threads > 1 && restartable != nullptr && restartable->is_regular()) {
    threads::worker_pool pool = start_pool(settings.threads, buffer * inputs.size());
    const text_pieces_outcome outcome = merge_text_pieces(inputs, output, settings, pool);
    if (outcome.done) return;
    dotted = outcome.dotted_lines;
    output.discard();
    restartable->start_over();
  }
  // Each input is read as a stream, by the calling thread.
  threads::worker_pool alone(1);
  std::vector<std::unique_ptr<text_run>> runs;
  std::vector<leaf_key> keys;
  for (os::file_handle* input : inputs) {
    runs.push_back(std::make_unique<text_run>(*input, buffer, alone, settings.order, false,
                                              os::file_action::merge_unsorted,
                                              settings.temporary_directory));
    const size_t index = keys.size();
    keys.push_back(runs.back()->next()
                       ? leaf_key{merge_key(runs.back()->bits(), settings.order), index}
                       : used_up_key(index, inputs.size()));
  }
  loser_tree tree(std::move(keys));
  const text::line_format format{settings.form.value_or(text::number_form::six_digits),
                                 settings.end};
  char line[text::value_text_capacity];
  const size_t end_length = text::write_line_end(settings.end, line);
  const std::string_view line_end(line, end_length);
  int64_t written = 0;
  bool any = false;
  double last = 0;
  for (;;) {
    const size_t index = tree.winner();
    text_run& run = *runs[index];
    // A used-up run wins only once every run is used up.
    if (tree.winning_rank() >= inputs.size()) break;
    const double value = std::bit_cast<double>(run.bits());
    if (!(settings.unique && any && value == last)) {
      if (settings.form) {
        output.write_text({line, text::format_value_line(value, line, format)});
      } else {
        if (const std::optional<std::string_view> held = run.held_text()) {
          output.write_line(*held, line_end);
        } else {
          run.copy_text([&](std::string_view part) { output.write_text(part); });
          output.write_text(line_end);
        }
      }
      if (++written % values_per_dot == 0 && written > dotted) print_progress_dot();
      any = true;
      last = value;
    }
    tree.replace_winner(run.next() ? leaf_key{merge_key(run.bits(), settings.order), index}
                                   : used_up_key(index, inputs.size()));
  }
}

}  // namespace kelvane::sort
