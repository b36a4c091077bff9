// Files that a terminating signal must not leave behind.
//
// The names of live temporary files sit in slots that the signal handler can
// read whichever thread the signal reaches: a std::thread, a pool's worker
// or the main thread, since no thread needs a mask of its own for this. A
// slot is claimed by one atomic exchange, and the thread that creates a file
// holds the terminating signals (pthread_sigmask) from the claim until the
// slot says whether the file exists, so that the handler never runs on that
// thread in between; a handler on any other thread waits the few
// instructions until it says. Once a signal is being handled no new slot is
// claimed, so nothing is created behind the handler's back.
#pragma once

namespace kelvane::os {

// Makes every terminating signal that the parent did not set to be ignored
// remove the registered files and then end the process by that same signal,
// and makes SIGXFSZ ignored, so that a write past the file-size limit fails
// and is reported. Called at start-up, before anything is written and before
// any thread starts; later calls do nothing.
void install_cleanup_handlers();

// While descriptor is set here (-1: none), a terminating signal first cuts
// that file at its offset, before it removes the registered files.
void cut_on_signal(int descriptor);
// Every write of that file starts with this. Once a signal is ending the
// process it does not return, so that no write comes after the cut.
void before_writing_cut_file();

struct registered_file {
  int descriptor;  // -1 when creation failed, with errno set
  int slot;
};

// Creates a file by create(name), which returns a descriptor or -1 with errno
// set, with its name registered for removal from the moment it exists.
// Fails with EMFILE when every slot is taken and with ENAMETOOLONG for a name
// longer than a slot holds. Once a signal is ending the process it creates
// nothing and does not return.
registered_file create_registered(const char* name, int (*create)(const char* name));

// Removes the registered file by remove(name) and frees its slot.
void remove_registered(int slot, int (*remove)(const char* name));

}  // namespace kelvane::os
