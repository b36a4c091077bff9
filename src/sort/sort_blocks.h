// The first phase of a sort run: reads the input's lines, fills the block with
// their values, sorts each full block and appends it to the temporary file as
// one buffer. Empty lines are passed over; lines that are not numbers are
// reported and passed over. The threads of the pool share the converting,
// the sorting and the writing of every block; the console lines come out in
// the order one thread would print them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "os/file.h"
#include "sort/value_order.h"
#include "threads/worker_pool.h"

namespace kelvane::sort {

// inputs are read one after another as one input, each a file of its own
// (so a last line without a line end is a line of its own). block is the
// memory for one block's values, as keys while the block is filled and
// sorted; its size is the capacity. text_buffer is the size of the buffer
// for the input's text. Each buffer is written in the order: a descending
// buffer is the ascending one back to front.
// A long line from a pipe may need a temporary file of its own, in
// temporary_directory (the current one when empty).
void sort_blocks(std::span<os::file_handle* const> inputs, os::file_handle& temporary,
                 std::span<uint64_t> block, threads::worker_pool& pool, size_t text_buffer,
                 value_order order = value_order::ascending_zeros_tied,
                 const std::string& temporary_directory = "");

inline void sort_blocks(os::file_handle& input, os::file_handle& temporary,
                        std::span<uint64_t> block, threads::worker_pool& pool, size_t text_buffer,
                        value_order order = value_order::ascending_zeros_tied) {
  os::file_handle* const inputs[] = {&input};
  sort_blocks(inputs, temporary, block, pool, text_buffer, order);
}

}  // namespace kelvane::sort
