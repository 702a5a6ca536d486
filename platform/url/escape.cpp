/*
 * Checks and decodes percent escapes from left to right, stopping at the first malformed one,
 * which both functions report as a view cut from the input.
 */
#include "platform/url/escape.h"

#include "platform/text/hex.h"

namespace url {

using text::HexValue;

bool ValidEscapes(std::string_view s, std::string_view* badEscape) {
  for (std::size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 3)) {
    if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
      if (badEscape != nullptr) *badEscape = s.substr(i, 3);
      return false;
    }
  }
  return true;
}

bool Unescape(std::string_view s, Encoding mode, std::string& out, std::string_view* badEscape) {
  const bool plusIsBlank = mode == Encoding::kQueryComponent;
  // Up to the first byte that changes, the text is copied in one piece.
  std::size_t i = 0;
  while (i < s.size() && s[i] != '%' && !(s[i] == '+' && plusIsBlank)) ++i;
  out.assign(s.data(), i);
  if (i == s.size()) return true;
  // Decoding never lengthens the text, since an escape's three bytes become one, so one
  // reservation is enough.
  out.reserve(s.size());
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // A digit past the end counts as -1, so a cut-off escape fails like a non-hex one.
      const int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        if (badEscape != nullptr) *badEscape = s.substr(i, 3);
        return false;
      }
      // For "%2f" hi is 2 and lo is 15, giving 47, the '/'. The decoded byte is not examined
      // again, so "%2541" yields "%41".
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

}  // namespace url
