// The header-value grammar shared by the readers of this folder: tokens, quoted strings and
// "; name=value" parameter lists, as in Content-Type and Content-Disposition. Pure functions.
#ifndef PLATFORM_URL_MEDIATYPE_INTERNAL_H_
#define PLATFORM_URL_MEDIATYPE_INTERNAL_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

using Params = std::vector<std::pair<std::string, std::string>>;

// The longest boundary a multipart body may have, as its media type's grammar allows: the
// Content-Type's parameter and MultipartForm both refuse a longer one.
inline constexpr std::size_t kMaxBoundary = 70;

std::string ToLower(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Moves `pos` past blanks and tabs.
void SkipBlanks(std::string_view s, std::size_t& pos);

// Reads the token that starts at `pos` and moves `pos` past it; "" when none starts there.
std::string_view ReadToken(std::string_view s, std::size_t& pos);

// Reads the parameter list that fills s[pos..] to the end into `out` (names lower-cased, quoted
// values unquoted). Returns false when it is malformed or names a parameter twice.
bool ParseParams(std::string_view s, std::size_t pos, Params& out);

}  // namespace url

#endif  // PLATFORM_URL_MEDIATYPE_INTERNAL_H_
