// Merging adjacent sorted runs of an array into one sorted array, in place: the runs are merged
// in pairs, round after round, the merges of one round on threads of their own (on the calling
// thread when no thread can be started), through one buffer of half the array at most, so that
// memory grows by no more than that. Equal items may end in any order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace sorted_runs_detail {

// Merges [first, middle) and [middle, last), both sorted, through buffer, which has room for the
// shorter of them. The shorter run goes to the buffer; the merge then fills the places from the
// side it left, so that it never overwrites what it has yet to read.
template <typename T>
void MergeTwo(T* first, T* middle, T* last, T* buffer) {
  if (middle - first <= last - middle) {
    T* const bufferEnd = std::copy(first, middle, buffer);
    T* left = buffer;
    T* right = middle;
    T* out = first;
    while (left < bufferEnd && right < last) *out++ = *right < *left ? *right++ : *left++;
    std::copy(left, bufferEnd, out);
  } else {
    T* const bufferEnd = std::copy(middle, last, buffer);
    T* left = middle;
    T* right = bufferEnd;
    T* out = last;
    while (left > first && right > buffer) *--out = *(right - 1) < *(left - 1) ? *--left : *--right;
    std::copy_backward(buffer, right, out);
  }
}

}  // namespace sorted_runs_detail

// items holds sorted runs that end at runEnds (ascending, the last at items.size()); afterwards
// it is sorted. buffer is resized to what the merges need and may be reused between calls. T is
// copied with its assignment, which must not throw.
template <typename T>
void MergeSortedRuns(std::vector<T>& items, std::vector<std::size_t> runEnds,
                     std::vector<T>& buffer) {
  buffer.resize(items.size() / 2 + 1);
  while (runEnds.size() > 1) {
    std::vector<std::size_t> merged;
    std::vector<std::thread> threads;
    std::size_t begin = 0;
    T* spare = buffer.data();
    for (std::size_t run = 0; run < runEnds.size(); run += 2) {
      if (run + 1 < runEnds.size()) {
        T* const first = items.data() + begin;
        T* const middle = items.data() + runEnds[run];
        T* const last = items.data() + runEnds[run + 1];
        try {
          threads.emplace_back([=] { sorted_runs_detail::MergeTwo(first, middle, last, spare); });
        } catch (const std::system_error&) {
          sorted_runs_detail::MergeTwo(first, middle, last, spare);
        }
        // The shorter runs of one round together take half the array at most.
        spare += std::min(middle - first, last - middle);
        begin = runEnds[run + 1];
      } else {
        begin = runEnds[run];
      }
      merged.push_back(begin);
    }
    for (std::thread& thread : threads) thread.join();
    runEnds = std::move(merged);
  }
}
