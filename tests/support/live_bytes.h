// Heap accounting for tests that check what a piece of code keeps: this library replaces the
// global operator new and delete of the test binary it is linked into, so every allocation
// (containers, strings, Asio's coroutine frames) is counted. Safe from any thread.
//
// Under a sanitizer the sanitizer's own allocator stays in place and nothing is counted:
// Counting() is false and tests that need the figures skip.
#ifndef TESTS_SUPPORT_LIVE_BYTES_H_
#define TESTS_SUPPORT_LIVE_BYTES_H_

#include <cstddef>

namespace live_bytes {

// Whether allocations are counted in this build.
bool Counting();
// Bytes allocated through operator new and not yet freed (usable sizes, so the allocator's
// rounding counts too).
std::size_t Live();
// The most Live() has been since the last ResetPeak().
std::size_t Peak();
void ResetPeak();

}  // namespace live_bytes

#endif  // TESTS_SUPPORT_LIVE_BYTES_H_
