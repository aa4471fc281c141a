// Sorting a list that is nearly in order, stably and with no memory of its own: each item moves
// back past the items before it that must follow it (an insertion sort), as long as the moves
// stay within a budget of a few per item; once the budget is spent, std::stable_sort sorts the
// whole list. Any stable sort gives the one order in which equal items keep their order in the
// list, and an item only ever moves past items it is strictly less than, so the result is
// std::stable_sort's exactly. The cost is linear in the items and their moves, and never more
// than the budget beyond std::stable_sort's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// less is a strict weak ordering, as std::stable_sort takes it.
template <typename T, typename Less>
void StableSortNearlySorted(std::vector<T>& items, Less less, std::size_t movesPerItem = 16) {
  std::size_t movesLeft = movesPerItem * items.size();
  for (std::size_t next = 1; next < items.size(); ++next) {
    if (!less(items[next], items[next - 1])) continue;
    T item = std::move(items[next]);
    std::size_t place = next;
    do {
      if (movesLeft == 0) {
        items[place] = std::move(item);
        std::stable_sort(items.begin(), items.end(), less);
        return;
      }
      --movesLeft;
      items[place] = std::move(items[place - 1]);
      --place;
    } while (place > 0 && less(item, items[place - 1]));
    items[place] = std::move(item);
  }
}
