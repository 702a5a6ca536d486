// Quoting of texts for messages: the double-quoted form with backslash escapes that error
// messages use to show a value exactly, whatever bytes it holds.
#ifndef PLATFORM_TEXT_QUOTE_H_
#define PLATFORM_TEXT_QUOTE_H_

#include <string>
#include <string_view>

namespace text {

// Returns `s` in double quotes. Printable characters stand as themselves (UTF-8 sequences
// included); the quotation mark and the backslash get a backslash; \a \b \f \n \r \t \v have
// their short escapes; other control bytes, DEL and bytes that are not valid UTF-8 are written
// as \xHH; valid characters that are not printable as \uHHHH (or \UHHHHHHHH above U+FFFF).
std::string Quote(std::string_view s);

// Decodes one UTF-8 character at the start of `s` (non-empty). Returns its code point and sets
// `size` to its length; an invalid or truncated sequence, an overlong form or a surrogate gives
// -1 with `size` 1.
int DecodeRune(std::string_view s, int& size);

// Appends the UTF-8 encoding of code point `r` (REQUIRES: 0 <= r <= 0x10FFFF, not a surrogate).
void AppendRune(std::string& out, int r);

// True for code points that messages may show as they are: letters, marks, numbers,
// punctuation, symbols and the ASCII blank. Exact for U+0000 to U+00FF; above that the
// control, format, separator, private-use and noncharacter ranges count as not printable and
// everything else as printable.
bool IsPrint(int r);

}  // namespace text

#endif  // PLATFORM_TEXT_QUOTE_H_
