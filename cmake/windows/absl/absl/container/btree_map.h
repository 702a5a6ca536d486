// btree_map as an ordered map of the standard library: the same order and lookups, one node per
// element.
#ifndef CAL_WINDOWS_ABSL_CONTAINER_BTREE_MAP_H_
#define CAL_WINDOWS_ABSL_CONTAINER_BTREE_MAP_H_

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace absl {

template <class Key, class Value, class Compare = std::less<Key>,
          class Alloc = std::allocator<std::pair<const Key, Value>>>
using btree_map = std::map<Key, Value, Compare, Alloc>;

}  // namespace absl

#endif  // CAL_WINDOWS_ABSL_CONTAINER_BTREE_MAP_H_
