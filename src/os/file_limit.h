// How many files the process may have open at once.
#pragma once

namespace kelvane::os {

// Raises the soft limit on open files to the hard one: a merge holds every
// input open at once, and the soft limit (often 1024) is a default, not the
// user's choice. Called at start-up; a refusal leaves the limit as it was.
void raise_open_file_limit();

}  // namespace kelvane::os
