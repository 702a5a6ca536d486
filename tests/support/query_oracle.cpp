/*
 * Cuts the query at each "&", decodes each non-empty piece and appends it to the caller's list,
 * carrying on past bad pieces so that later good ones are still collected. One error text survives
 * the loop.
 */
#include "tests/support/query_oracle.h"

#include "platform/text/quote.h"
#include "platform/url/escape.h"
#include "platform/url/query.h"

namespace query_oracle {
namespace {

// Decodes one "key=value" pair into `out`. Returns "" or the escape error's text.
std::string DecodePair(std::string_view pair, url::Values& out) {
  std::string_view rawKey = pair;
  std::string_view rawValue;
  // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c", and "a" alone gets an empty
  // value.
  if (const std::size_t eq = pair.find('='); eq != std::string_view::npos) {
    rawKey = pair.substr(0, eq);
    rawValue = pair.substr(eq + 1);
  }
  std::string key;
  std::string value;
  std::string_view bad;
  if (!url::Unescape(rawKey, url::Encoding::kQueryComponent, key, &bad) ||
      !url::Unescape(rawValue, url::Encoding::kQueryComponent, value, &bad)) {
    return "invalid URL escape " + text::Quote(bad);
  }
  out.Add(std::move(key), std::move(value));
  return "";
}

}  // namespace

std::string ParseQuery(std::string_view query, url::Values& out) {
  std::string err;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    if (pair.find(';') != std::string_view::npos) {
      // A semicolon error replaces whatever was found before, while an escape error is kept only
      // if `err` is still empty.
      err = url::kErrSemicolon;
      continue;
    }
    std::string pairErr = DecodePair(pair, out);
    if (!pairErr.empty() && err.empty()) err = std::move(pairErr);
  }
  return err;
}

}  // namespace query_oracle
