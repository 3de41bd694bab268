#pragma once
// The ends of a run that come from outside: every signal whose default action
// ends the process (on Windows, closing the console, logging off, shutting
// down). Used by the platform's own files only: the terminal gives the step
// that puts itself back, the bulletin's writer holds the ends while it puts
// the new bulletin in and names a file it made that must not be left behind.
#include <string>

namespace zental::platform {

// From now on every such signal (those ignored so far stay ignored) goes
// through one handler: it puts the terminal back, removes the file this run
// made and has not filled, and ends the process as the signal would have;
// during a commit it waits for the commit's end. A fault of the program itself
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS from the kernel, or its
// own abort) ends it at once, after the same steps, by the handler that was
// there before (the default, or a sanitizer's). Called again, does nothing.
void watch_ending_signals();

// The step that puts the terminal back; async-signal-safe. Nullptr: none.
void set_terminal_restore(void (*restore)());

// Between the two, an ending signal waits; one that came meanwhile ends the
// process when the commit is over (the first of them, if several came).
void hold_ending_signals();
void release_ending_signals();

// A file this run made (entry `name` in the folder open as `folder_fd`, which
// is taken over): any end of the run that is caught, and the normal end of
// the process, remove it while it is still that file, until forgotten.
void note_created_file(int folder_fd, const std::string& name, unsigned long long device, unsigned long long inode);
// The file is filled (or taken away): nothing to remove any more.
void forget_created_file();
// Removes the noted file now, when it is still the one made, and forgets it.
// True when the open file `device`/`inode` was the noted one.
bool remove_created_file(unsigned long long device, unsigned long long inode);

// Lets `signal_number` through again (POSIX only: a handler that passes its
// signal on unblocks it first).
void unblock_signal(int signal_number);

}  // namespace zental::platform
