// The JSON writer's two primitives: a text as a quoted JSON string and a signed 64-bit integer
// in decimal, appended to a caller's string or written at a caller's pointer (for a caller that
// formats many values into room it has made, such as a long answer's events). They keep no
// state and are safe to call from any number of threads at once on distinct buffers.
//
// Strings are escaped so that the output is valid UTF-8 that is also safe to embed in HTML:
//   - `"` and `\` get a backslash; backspace, form feed, line feed, carriage return and tab are
//     \b \f \n \r \t; other bytes below 0x20 are \u00XX with lowercase hexadecimal digits;
//   - `<`, `>` and `&` are \u003c, \u003e and \u0026; U+2028 and U+2029 are \u2028 and \u2029
//     (they end lines in script sources);
//   - each byte that is not part of a valid UTF-8 sequence is \ufffd, one per byte;
//   - everything else, the apostrophe and DEL included, is copied as it is.
#ifndef PLATFORM_JSON_WRITER_H_
#define PLATFORM_JSON_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace json {

// Appends `s` to `out` as a JSON string, quotation marks included. Any bytes are accepted.
void AppendString(std::string& out, std::string_view s);

// Appends `v` to `out` in decimal, with a leading minus sign when negative.
void AppendInt(std::string& out, std::int64_t v);

// The most bytes one byte of a string takes escaped: \u00XX, or \ufffd for a byte of no valid
// sequence.
inline constexpr std::size_t kEscapedByteBound = 6;
// The most bytes a string of `bytes` bytes takes as a JSON string: each byte at its longest
// escape, and the quotation marks.
constexpr std::size_t StringBound(std::size_t bytes) { return kEscapedByteBound * bytes + 2; }
// The most bytes of an integer's text: 19 digits and the sign.
inline constexpr std::size_t kIntBound = 20;

// Writes `s` at `to` as AppendString appends it, and returns the end of what it wrote.
// REQUIRES: `to` has room for StringBound(s.size()) bytes.
char* WriteString(char* to, std::string_view s);

// Whether WriteString surely writes `s` as it is between its quotation marks: true when `s` is
// ASCII and none of its bytes is escaped. (A text with other UTF-8 characters may be written as
// it is too; this says false for it.) For a caller that keeps texts and writes them many times,
// such as the store's titles: it asks once, and then writes with WriteStringAsIs.
bool WrittenAsIs(std::string_view s);

// Writes `s` at `to` between quotation marks, as it is, and returns the end of what it wrote:
// what WriteString writes for it. REQUIRES: WrittenAsIs(s); `to` has room for s.size() + 2
// bytes.
char* WriteStringAsIs(char* to, std::string_view s);

// Writes `v` at `to` as AppendInt appends it, and returns the end of what it wrote.
// REQUIRES: `to` has room for kIntBound bytes.
char* WriteInt(char* to, std::int64_t v);

}  // namespace json

#endif  // PLATFORM_JSON_WRITER_H_
