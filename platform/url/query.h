// Decoding of query strings and of url-encoded form bodies (the same format) into Values. A
// pure function, safe from any thread.
#ifndef PLATFORM_URL_QUERY_H_
#define PLATFORM_URL_QUERY_H_

#include <string>
#include <string_view>

#include "platform/url/values.h"

namespace url {

inline constexpr std::string_view kErrSemicolon = "invalid semicolon separator in query";

// Decodes `query` (without its leading "?") and appends its pairs to `out`.
// The text is split at "&" into pairs and each pair at its first "=" (no "=" gives the empty
// value); empty pairs are skipped; keys and values are percent-decoded with '+' read as a blank.
// A bad pair is dropped while the others stay, and decoding always goes on to the end:
//   - a pair holding ";" anywhere sets the error kErrSemicolon, replacing any earlier error (a
//     separator this format does not have, so the sender meant something else);
//   - a pair with a malformed escape in its key or value sets the error "invalid URL escape "
//     followed by the escape quoted by text::Quote (as in invalid URL escape "%zz"), but only
//     when no error was set before.
// Returns "" when every pair was read, else the error text.
std::string ParseQuery(std::string_view query, Values& out);

}  // namespace url

#endif  // PLATFORM_URL_QUERY_H_
