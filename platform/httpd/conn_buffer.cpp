/*
 * Growing, shrinking and dropping the head all bring the unread bytes to offset zero, so views
 * taken earlier may go stale.
 */
#include "platform/httpd/conn_buffer.h"

#include <algorithm>
#include <cstring>

namespace httpd {

std::size_t ConnBuffer::Take(std::span<char> out) {
  const std::size_t n = std::min(out.size(), end_ - pos_);
  std::memcpy(out.data(), data_ + pos_, n);
  pos_ += n;
  return n;
}

void ConnBuffer::DropHead() {
  const std::size_t n = end_ - pos_;
  if (n > 0 && pos_ > 0) std::memmove(data_, data_ + pos_, n);
  head_ = pos_ = 0;
  end_ = n;
}

void ConnBuffer::Reserve(std::size_t minCap) {
  if (cap_ < minCap) MoveTo(minCap);
}

void ConnBuffer::NextRequest() {
  const std::size_t left = end_ - pos_;
  // With a capacity of 8192, 3000 unread bytes shrink the buffer to 4096, while 5000 keep it,
  // since twice 5000 exceeds 8192.
  if (data_ != inline_ && cap_ > std::max(kConnFirstHeapBytes, 2 * left)) {
    MoveTo(left);
  } else {
    DropHead();
  }
}

void ConnBuffer::MoveTo(std::size_t minCap) {
  const std::size_t n = end_ - pos_;
  if (minCap <= kConnInlineBytes) {
    if (data_ != inline_) {
      std::memcpy(inline_, data_ + pos_, n);
      heap_.reset();
      data_ = inline_;
      cap_ = kConnInlineBytes;
    } else if (pos_ > 0) {
      std::memmove(inline_, inline_ + pos_, n);
    }
  } else {
    const std::size_t cap = std::max(kConnFirstHeapBytes, minCap);
    auto heap = std::make_unique<char[]>(cap);
    // Copied before heap_ is replaced below, because that frees the old block, which data_ may
    // still point into.
    std::memcpy(heap.get(), data_ + pos_, n);
    heap_ = std::move(heap);
    data_ = heap_.get();
    cap_ = cap;
  }
  head_ = pos_ = 0;
  end_ = n;
}

}  // namespace httpd
