#pragma once

// Limits the system puts on this process.

namespace skyloft::platform {

// Raises the soft limit of open descriptors to the hard one. Desktop sessions start programs
// with a soft limit of 1,024 and a far higher hard one; nothing of this program needs a
// descriptor per add-on, but what it runs inside (the web view, libraries) may hold many.
// Called once at start, before any thread. Never fails: the limit is left as it is when it
// cannot be read or changed.
void raise_open_file_limit();

}  // namespace skyloft::platform
