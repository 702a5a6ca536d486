// FunctionRef as the standard library's function: the same calls, but it holds a copy of the
// callable (which may take memory from the heap) rather than a reference to it.
#ifndef CAL_WINDOWS_ABSL_FUNCTIONAL_FUNCTION_REF_H_
#define CAL_WINDOWS_ABSL_FUNCTIONAL_FUNCTION_REF_H_

#include <functional>

namespace absl {

template <class Signature>
using FunctionRef = std::function<Signature>;

}  // namespace absl

#endif  // CAL_WINDOWS_ABSL_FUNCTIONAL_FUNCTION_REF_H_
