// Hex digits, as percent escapes, chunk sizes and JSON's \u escapes write them. Pure functions,
// safe from any thread.
#ifndef PLATFORM_TEXT_HEX_H_
#define PLATFORM_TEXT_HEX_H_

namespace text {

// The value of the hex digit `c` (either letter case), or -1.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace text

#endif  // PLATFORM_TEXT_HEX_H_
