// StoredTitle is how the store keeps an event's title: 20 bytes that hold a title of up to 19
// bytes in place and a longer one on the heap. std::string keeps only 15 bytes in place in 32,
// so an ordinary title would cost it a second allocation as well; with millions of events that
// is most of the store's memory. 20 bytes and no alignment of its own, so that beside a 64-bit
// ID and a 32-bit day it fills a 32-byte entry (service.cpp).
//
// It also keeps whether the title is written in a JSON answer as it is (json::WrittenAsIs), asked
// once when the title is stored, so that an answer of many events copies each such title
// without looking at its bytes again: that look was the largest part of writing a long answer
// (bench/RESULTS.md, "Titles known to need no escaping").
//
// A StoredTitle owns its bytes; copies are deep, and a moved-from title is empty. Any bytes may
// be kept, NUL included. Not synchronised: the store guards its titles with its own lock.
#ifndef INTERNAL_CALENDAR_TITLE_INTERNAL_H_
#define INTERNAL_CALENDAR_TITLE_INTERNAL_H_

#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/json/writer.h"

namespace calendar {

class StoredTitle {
 public:
  explicit StoredTitle(std::string_view text) {
    const char asIs = json::WrittenAsIs(text) ? kAsIs : 0;
    if (text.size() <= kInlineMax) {
      std::memcpy(bytes_, text.data(), text.size());
      bytes_[kTag] = static_cast<char>(text.size() | asIs);
      return;
    }
    char* data = new char[text.size()];
    std::memcpy(data, text.data(), text.size());
    const std::size_t size = text.size();
    std::memcpy(bytes_, &data, sizeof data);
    std::memcpy(bytes_ + sizeof data, &size, sizeof size);
    bytes_[kTag] = static_cast<char>(kOnHeap | asIs);
  }
  StoredTitle(const StoredTitle& other) : StoredTitle(other.view()) {}
  StoredTitle(StoredTitle&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[kTag] = 0;
  }
  // Copy-and-swap: a copy is made before anything of this title is let go.
  StoredTitle& operator=(StoredTitle other) noexcept {
    char mine[kSize];
    std::memcpy(mine, bytes_, kSize);
    std::memcpy(bytes_, other.bytes_, kSize);
    std::memcpy(other.bytes_, mine, kSize);
    return *this;
  }
  ~StoredTitle() {
    if (onHeap()) delete[] heapData();
  }

  std::string_view view() const {
    if (onHeap()) return {heapData(), heapSize()};
    return {bytes_, static_cast<std::size_t>(bytes_[kTag] & kInlineSize)};
  }
  // Whether json::WrittenAsIs(view()).
  bool writtenAsIs() const { return (bytes_[kTag] & kAsIs) != 0; }

 private:
  static constexpr std::size_t kSize = 20;
  static constexpr std::size_t kTag = kSize - 1;
  static constexpr std::size_t kInlineMax = kTag;
  // The tag's bits: the size of a title in place, whether it is on the heap instead, and
  // whether it is written as it is.
  static constexpr char kInlineSize = 0x1F;
  static constexpr char kOnHeap = 0x20;
  static constexpr char kAsIs = 0x40;
  static_assert(kInlineMax <= kInlineSize, "the size in place fits its bits");

  bool onHeap() const { return (bytes_[kTag] & kOnHeap) != 0; }
  char* heapData() const {
    char* data;
    std::memcpy(&data, bytes_, sizeof data);
    return data;
  }
  std::size_t heapSize() const {
    std::size_t size;
    std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
    return size;
  }

  // In place: the text, then its length in the last byte. On the heap: the data pointer and the
  // size, then kOnHeap in the last byte. Either way kAsIs may be set in the last byte too. Bytes
  // are copied in and out with memcpy, so no object of one kind is read through another, and none
  // needs to be aligned.
  static_assert(sizeof(char*) + sizeof(std::size_t) < kTag, "the heap form fits before the tag");
  char bytes_[kSize] = {};
};

}  // namespace calendar

#endif  // INTERNAL_CALENDAR_TITLE_INTERNAL_H_
