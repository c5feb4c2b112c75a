#include "zizo/platform/memory.hpp"

#include <malloc.h>
#include <sched.h>

#include <algorithm>

namespace zizo::platform {
namespace {

constexpr int kMiB = 1024 * 1024;

// A sync page's reply, its parsed body and the database's result are a few
// MiB each, made and dropped on every page. glibc mmaps blocks above its
// threshold and trims a heap's free top past another, so each page faulted
// all of that memory in afresh, which costs dearly on a virtual machine (a
// snapshot ran four times slower). 32 MiB is the ceiling glibc's own moving
// threshold reaches, and more than a page's largest block.
constexpr int kMmapThreshold = 32 * kMiB;
// A heap keeps up to this much free at its top: room for a page's buffers
// over and above what the server holds while it answers.
constexpr int kTrimThreshold = 64 * kMiB;
// A heap grows by this much more than it needs at once, and keeps this much
// when it does give memory back.
constexpr int kTopPad = 16 * kMiB;

// One arena per core this process may run on (taskset, a container's cpuset):
// no more threads than that allocate at once, and each arena can keep its
// own kTrimThreshold, so glibc's default of eight per core could hold on to
// gigabytes once the pools' threads have each served a page. At least four:
// with two, a first copy on two cores ran a fifth slower, its fetching
// threads and the pools' queueing on the arenas' locks.
int arenas() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  return std::max(4, cores);
}

}  // namespace

void keep_freed_memory() {
  ::mallopt(M_ARENA_MAX, arenas());
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  ::mallopt(M_TOP_PAD, kTopPad);
}

}  // namespace zizo::platform
