// Media types: reading the value of a Content-Type header ("text/plain; charset=utf-8") into its
// type and parameters, and the two questions the form readers ask of it. Pure functions, safe
// from any thread; results are the caller's copies.
#ifndef PLATFORM_URL_MEDIATYPE_H_
#define PLATFORM_URL_MEDIATYPE_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

struct MediaType {
  std::string type;  // "type/subtype", lower-cased, parameters stripped
  std::vector<std::pair<std::string, std::string>> params;  // names lower-cased, values as sent
                                                            // (quoted strings unquoted)

  // The value of parameter `name` (lower case), or nullopt.
  std::optional<std::string_view> Param(std::string_view name) const;
};

// Reads `contentType` as a media type: type "/" subtype (both tokens), then any number of
// "; name=value" parameters whose value is a token or a quoted string (backslash escapes undone).
// Blanks and tabs may stand around the whole, around ";" and around "="; empty parameters
// (";;", a trailing ";") are allowed. Returns nullopt when the text is malformed: a missing or
// empty part, a byte that a token can't hold, an unterminated quoted string, a parameter without
// "=" or value, or a parameter name given twice (letter case aside), since two values leave its
// meaning unknown.
std::optional<MediaType> ParseMediaType(std::string_view contentType);

// True when the type of `contentType` (the text before any ";", blanks trimmed) is
// application/x-www-form-urlencoded in any letter case; the parameters, whatever they hold,
// play no part.
bool IsUrlEncodedForm(std::string_view contentType);

// The boundary of a multipart/form-data body: the `boundary` parameter when `contentType` is a
// well-formed media type of type multipart/form-data (any letter case) and the boundary holds 1
// to 70 bytes; else nullopt.
std::optional<std::string> MultipartFormBoundary(std::string_view contentType);

}  // namespace url

#endif  // PLATFORM_URL_MEDIATYPE_H_
