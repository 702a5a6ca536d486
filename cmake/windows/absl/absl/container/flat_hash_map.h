// flat_hash_map as the standard library's hash map: the same lookups, one node per element.
#ifndef CAL_WINDOWS_ABSL_CONTAINER_FLAT_HASH_MAP_H_
#define CAL_WINDOWS_ABSL_CONTAINER_FLAT_HASH_MAP_H_

#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

namespace absl {

template <class Key, class Value, class Hash = std::hash<Key>, class Eq = std::equal_to<Key>,
          class Alloc = std::allocator<std::pair<const Key, Value>>>
using flat_hash_map = std::unordered_map<Key, Value, Hash, Eq, Alloc>;

}  // namespace absl

#endif  // CAL_WINDOWS_ABSL_CONTAINER_FLAT_HASH_MAP_H_
