// Descriptors 0, 1 and 2 belong to the console. A process started with one of
// them closed would hand that number to the next file it opens, and console
// text would then land in that file.
#pragma once

namespace kelvane::os {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the tool opens can take one; what would go there is then lost, as
// whoever closed it asked. False when /dev/null cannot be opened.
bool open_closed_standard_descriptors();

// Whether the descriptor was closed when open_closed_standard_descriptors()
// ran: what the tool writes to it is lost.
bool was_closed_at_start(int descriptor);

}  // namespace kelvane::os
