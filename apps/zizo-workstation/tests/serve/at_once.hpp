#pragma once
// Two like requests sent at the same moment, for the routes that let one
// through and refuse the other at once.

#include <algorithm>
#include <future>
#include <utility>

namespace zizo::workstation {

// The two answers of `send` run twice at once, the lower status first.
template <class Send>
auto sent_twice_at_once(Send send) {
  auto first = std::async(std::launch::async, send);
  auto second = std::async(std::launch::async, send);
  auto a = first.get();
  auto b = second.get();
  if (b.status < a.status) std::swap(a, b);
  return std::pair(std::move(a), std::move(b));
}

}  // namespace zizo::workstation
