// The process's descriptors: the limit it runs with, and a shortage told
// apart from other failures.
#pragma once

#include <cstdint>

namespace ky {

// True for EMFILE and ENFILE: this process, or the whole system, has no
// descriptor left.
bool IsDescriptorShortage(int error);

// Raises the soft limit on open descriptors to the hard one (a service
// starts with a soft limit of 1024, far below what a busy server holds).
// Returns the soft limit in force afterwards; 0 when it cannot be read.
uint64_t RaiseDescriptorLimit();

// The soft limit as last read (by RaiseDescriptorLimit, ReadDescriptorLimit
// or on first use; UINT64_MAX: none; 0: unreadable). No system call after
// the first: it suits the request path. Any thread.
uint64_t DescriptorLimit();
// Reads the soft limit again (it may have been changed from outside, as
// prlimit does), for DescriptorLimit to answer from now on. A system call:
// for rare moments, such as a shortage.
uint64_t ReadDescriptorLimit();

}  // namespace ky
