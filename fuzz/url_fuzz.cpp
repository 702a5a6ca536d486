// Fuzz target for the URL codecs: query decoding, percent decoding and path cleaning, each
// checked against the properties its contract promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "platform/url/escape.h"
#include "platform/url/path.h"
#include "platform/url/query.h"
#include "tests/support/query_oracle.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// A FormReader fed the text in two pieces keeps what the whole list of pairs gives for its
// keys: the first value of each, and the same error.
void CheckFormReader(std::string_view in, const url::Values& all, const std::string& err) {
  // Distinct keys: "a", and the first two others that the text holds.
  std::string_view keys[3] = {"a"};
  std::size_t n = 1;
  for (const auto& [key, value] : all.pairs()) {
    if (n < 3 && key != keys[0] && (n < 2 || key != keys[1])) keys[n++] = key;
  }
  url::FormReader r(std::span<const std::string_view>(keys, n));
  const std::size_t cut = in.empty() ? 0 : static_cast<unsigned char>(in[0]) % in.size();
  r.Feed(in.substr(0, cut));
  r.Feed(in.substr(cut));
  r.Finish();
  Check(r.error() == err);
  for (std::size_t i = 0; i < n; ++i) {
    Check(r.Get(i) == all.Get(keys[i]) && (r.value(i) != nullptr) == all.Has(keys[i]));
  }
  // The shortcut for plain text takes it exactly when it holds no '%', '+' or ';', and then
  // finds what the reader does.
  std::string_view plain[3];
  const bool taken = url::FindPlainFormValues(in, std::span<const std::string_view>(keys, n),
                                              std::span<std::string_view>(plain, n));
  Check(taken == (in.find_first_of("%+;") == std::string_view::npos));
  if (!taken) return;
  Check(err.empty());
  for (std::size_t i = 0; i < n; ++i) Check(plain[i] == r.Get(i));
}

void CheckQuery(std::string_view in) {
  url::Values v;
  const std::string err = query_oracle::ParseQuery(in, v);
  std::size_t pieces = 0;
  for (std::size_t i = 0; i <= in.size();) {
    std::size_t amp = in.find('&', i);
    if (amp == std::string_view::npos) amp = in.size();
    if (amp > i) ++pieces;
    i = amp + 1;
  }
  Check(v.pairs().size() <= pieces);
  if (Contains(in, ";")) Check(err == url::kErrSemicolon);
  if (err.empty()) Check(v.pairs().size() == pieces);
  if (!err.empty() && err != url::kErrSemicolon) {
    Check(err.rfind("invalid URL escape \"%", 0) == 0);
  }
  CheckFormReader(in, v, err);
}

std::string EscapeAll(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

void CheckUnescape(std::string_view in) {
  for (const url::Encoding mode : {url::Encoding::kPathSegment, url::Encoding::kQueryComponent}) {
    std::string out;
    std::string_view bad;
    if (url::Unescape(in, mode, out, &bad)) {
      std::size_t percents = 0;
      for (const char c : in) percents += c == '%';
      Check(out.size() == in.size() - 2 * percents);
    } else {
      Check(!bad.empty() && bad.size() <= 3 && bad[0] == '%');
      Check(bad.data() >= in.data() && bad.data() + bad.size() <= in.data() + in.size());
    }
    std::string back;
    Check(url::Unescape(EscapeAll(in), mode, back) && back == in);
  }
}

void CheckCleanPath(std::string_view in) {
  const std::string clean = url::CleanPath(in);
  Check(!clean.empty() && clean[0] == '/');
  Check(!Contains(clean, "//") && !Contains(clean, "/./") && !Contains(clean, "/../"));
  Check(clean == "/" || (!EndsWith(clean, "/.") && !EndsWith(clean, "/..")));
  Check(url::CleanPath(clean) == clean);
  if (!in.empty() && in.back() == '/') Check(clean.back() == '/');
  Check(clean.size() <= in.size() + 1);
  // The route table's test for a clean path stands in for this comparison.
  Check(url::IsCleanPath(in) == (clean == in));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckQuery(in);
  CheckUnescape(in);
  CheckCleanPath(in);
  return 0;
}
