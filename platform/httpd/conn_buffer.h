// ConnBuffer: the bytes a connection has read and not yet used, in one buffer kept across its
// requests. It is small and inline, enough for the usual request, and taken from the heap only
// while a request needs more, so an idle connection costs little. Private to the engine.
//
// The bytes it holds, in order:
//   [0, head)    the head of the request being served (the Request views it; empty otherwise)
//   [head, pos)  body bytes already taken
//   [pos, end)   what is unread: the head being read, or the body and what follows it
//   [end, cap)   room for the next read
// Growing moves the bytes, so it happens only while no head is kept. One buffer
// belongs to one connection; it is not safe for concurrent use, nor movable.
#ifndef PLATFORM_HTTPD_CONN_BUFFER_H_
#define PLATFORM_HTTPD_CONN_BUFFER_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "platform/httpd/limits.h"

namespace httpd {

class ConnBuffer {
 public:
  ConnBuffer() = default;
  ConnBuffer(const ConnBuffer&) = delete;
  ConnBuffer& operator=(const ConnBuffer&) = delete;

  std::string_view unread() const { return {data_ + pos_, end_ - pos_}; }
  // The unread bytes, writable: a decoder may write its output over its input.
  std::span<char> unreadInPlace() { return {data_ + pos_, end_ - pos_}; }
  // Where the next read goes; Filled(n) then adds its n bytes to what is unread.
  std::span<char> room() { return {data_ + end_, cap_ - end_}; }
  void Filled(std::size_t n) { end_ += n; }
  bool full() const { return end_ == cap_; }
  std::size_t capacity() const { return cap_; }

  // Copies unread bytes into `out`, as many as both hold, and takes them; returns the count.
  std::size_t Take(std::span<char> out);
  // Takes `n` unread bytes without copying them. REQUIRES: n <= unread().size().
  void Skip(std::size_t n) { pos_ += n; }
  // Keeps the first `size` unread bytes as the head of the request being served.
  // REQUIRES: no head is kept, size <= unread().size().
  void KeepHead(std::size_t size) { head_ = pos_ = size; }
  // Drops the body bytes taken, so that the next read lands right after the head.
  // REQUIRES: nothing is unread.
  void RewindToHead() { pos_ = end_ = head_; }
  // Drops the head and what was taken: the unread bytes move to the front.
  void DropHead();
  // Drops everything.
  void Clear() { head_ = pos_ = end_ = 0; }

  // Makes the buffer at least `minCap` bytes. REQUIRES: no head is kept.
  void Reserve(std::size_t minCap);
  // Readies the buffer for the next request: drops the head and what was taken, and gives back
  // a heap buffer that a large request left behind once the unread bytes no longer need it.
  void NextRequest();

 private:
  // Moves the unread bytes to the front of a buffer of at least `minCap` bytes: the inline one
  // when it is enough, else a new one from the heap.
  void MoveTo(std::size_t minCap);

  char* data_ = inline_;  // inline_ or heap_
  std::size_t cap_ = kConnInlineBytes;
  std::size_t head_ = 0;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::unique_ptr<char[]> heap_;
  char inline_[kConnInlineBytes];
};

}  // namespace httpd

#endif  // PLATFORM_HTTPD_CONN_BUFFER_H_
