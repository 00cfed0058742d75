#ifndef NATJOIN_PLATFORM_SIDE_THREAD_H_
#define NATJOIN_PLATFORM_SIDE_THREAD_H_

#include <functional>

// Runs `here` on this thread and, at the same time, `beside` on a second
// thread when `threads` is 2 or more (one after the other otherwise); returns
// once both are done. An exception that either throws is thrown again here
// after both are done, the one from `here` first.
//
// The second thread starts with the interrupting signals held back and never
// takes them, so that the handler that removes the run's files only ever runs
// on this thread, between its changes to the record of those files.
void run_beside(int threads, const std::function<void()>& here,
                const std::function<void()>& beside);

#endif  // NATJOIN_PLATFORM_SIDE_THREAD_H_
