// Scratch lends a string kept between uses for building one text at a time: a log line, an
// answer's body. The string is the caller's, usually a function's thread_local, so that a text
// of the usual size costs no allocation; it is emptied when lent, and given back to the heap
// when the loan ends if it grew past `keptCapacity`, so that a thread keeps only a small buffer
// whatever one text needed.
//
// The kept string belongs to one thread: look it up in a plain function rather than across a
// coroutine's suspension, which may resume on another thread.
#ifndef PLATFORM_TEXT_SCRATCH_H_
#define PLATFORM_TEXT_SCRATCH_H_

#include <cstddef>
#include <string>

namespace text {

class Scratch {
 public:
  Scratch(std::string& kept, std::size_t keptCapacity) : text_(kept), keptCapacity_(keptCapacity) {
    text_.clear();
  }
  ~Scratch() {
    if (text_.capacity() > keptCapacity_) std::string().swap(text_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The lent string, empty at first; valid until the loan ends.
  std::string& text() { return text_; }

 private:
  std::string& text_;
  const std::size_t keptCapacity_;
};

}  // namespace text

#endif  // PLATFORM_TEXT_SCRATCH_H_
