// What the two readers of a record (DecodeRecord in record.cpp, DecodeSimpleRecord in
// simple_record.cpp) share, so that both match keys to fields in the same way. Private to this
// folder.
#ifndef PLATFORM_JSON_RECORD_INTERNAL_H_
#define PLATFORM_JSON_RECORD_INTERNAL_H_

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/json/reader.h"
#include "platform/text/quote.h"

namespace json::internal {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline char ToLowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 'a' - 'A') : c;
}

// Whether the unescaped `key` equals the ASCII `name` under simple case folding.
inline bool EqualFold(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  for (const char n : name) {
    if (i >= key.size()) return false;
    int size;
    const int r = text::DecodeRune(key.substr(i), size);
    i += static_cast<std::size_t>(size);
    const char want = ToLowerASCII(n);
    if (r >= 0 && r < 0x80) {
      if (ToLowerASCII(static_cast<char>(r)) != want) return false;
    } else if (!(r == 0x017F && want == 's') && !(r == 0x212A && want == 'k')) {
      return false;
    }
  }
  return i == key.size();
}

// The field whose key is `key`, else the first whose key equals it ignoring case; or nullptr.
inline const Field* FindField(std::span<const Field> fields, std::string_view key) {
  for (const Field& f : fields) {
    if (f.key == key) return &f;
  }
  for (const Field& f : fields) {
    if (EqualFold(key, f.key)) return &f;
  }
  return nullptr;
}

}  // namespace json::internal

#endif  // PLATFORM_JSON_RECORD_INTERNAL_H_
