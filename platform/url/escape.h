// Percent decoding of the escaped parts of a URL (a path segment, a query key or value). Pure
// functions, safe from any thread; the result goes to a string the caller owns.
#ifndef PLATFORM_URL_ESCAPE_H_
#define PLATFORM_URL_ESCAPE_H_

#include <string>
#include <string_view>

namespace url {

// Which part of a URL a text comes from; the parts differ only in how '+' reads.
enum class Encoding {
  kPathSegment,     // '+' stays '+'
  kQueryComponent,  // '+' reads as a blank (the form encoding of a space)
};

// Whether every '%' of `s` starts a well-formed escape (two hex digits follow it). When not,
// *badEscape (when given) is set to the first malformed one, as Unescape reports it.
bool ValidEscapes(std::string_view s, std::string_view* badEscape = nullptr);

// Decodes %XX escapes (hex digits of either case) in `s` into `out`, replacing what `out` held;
// for kQueryComponent '+' also reads as a blank. Any other byte, escaped or not, is copied as it
// is: the result may hold any bytes, NUL and invalid UTF-8 included.
// Returns true on success. On a malformed escape (a '%' not followed by two hex digits) returns
// false, `out` is unspecified, and *badEscape (when given) is set to the escape: at most three
// bytes of `s` starting at the '%' (so it views `s`).
bool Unescape(std::string_view s, Encoding mode, std::string& out,
              std::string_view* badEscape = nullptr);

}  // namespace url

#endif  // PLATFORM_URL_ESCAPE_H_
