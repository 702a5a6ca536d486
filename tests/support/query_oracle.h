// The plain reading of a query string or url-encoded form: every pair decoded into a list, the
// error found on the way. It keeps the whole list, which the service's readers never do; tests
// and fuzz targets hold url::FormReader (and the readers beside it) against it. A pure
// function, safe from any thread.
#ifndef TESTS_SUPPORT_QUERY_ORACLE_H_
#define TESTS_SUPPORT_QUERY_ORACLE_H_

#include <string>
#include <string_view>

#include "platform/url/values.h"

namespace query_oracle {

// Decodes `query` (without its leading "?") as url::FormReader's contract describes and
// appends all its pairs to `out`, bad pairs left out. Returns "" when every pair was read,
// else the error text that url::FormReader gives for the same text.
std::string ParseQuery(std::string_view query, url::Values& out);

}  // namespace query_oracle

#endif  // TESTS_SUPPORT_QUERY_ORACLE_H_
