// InlinedVector as the standard library's vector: the same interface, but its elements are
// always on the heap (the inline capacity N is not kept).
#ifndef CAL_WINDOWS_ABSL_CONTAINER_INLINED_VECTOR_H_
#define CAL_WINDOWS_ABSL_CONTAINER_INLINED_VECTOR_H_

#include <cstddef>
#include <memory>
#include <vector>

namespace absl {

template <class T, std::size_t N, class Alloc = std::allocator<T>>
using InlinedVector = std::vector<T, Alloc>;

}  // namespace absl

#endif  // CAL_WINDOWS_ABSL_CONTAINER_INLINED_VECTOR_H_
