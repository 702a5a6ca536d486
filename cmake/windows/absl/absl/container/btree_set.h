// btree_set as an ordered set of the standard library: the same order and lookups, one node per
// element.
#ifndef CAL_WINDOWS_ABSL_CONTAINER_BTREE_SET_H_
#define CAL_WINDOWS_ABSL_CONTAINER_BTREE_SET_H_

#include <functional>
#include <memory>
#include <set>

namespace absl {

template <class Key, class Compare = std::less<Key>, class Alloc = std::allocator<Key>>
using btree_set = std::set<Key, Compare, Alloc>;

}  // namespace absl

#endif  // CAL_WINDOWS_ABSL_CONTAINER_BTREE_SET_H_
