// Feeds the option parser argument lists made from the input split at NUL bytes, and checks
// that its answer agrees with itself: an error exactly when it says so, of a known form, and
// integer values that match a plain reading of decimal literals.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flag/flag.h"

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool KnownError(std::string_view e) {
  return StartsWith(e, "bad flag syntax: -") || StartsWith(e, "flag provided but not defined: -") ||
         StartsWith(e, "flag needs an argument: -") || StartsWith(e, "invalid value \"");
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// A literal of an optional sign and decimal digits, which from_chars reads the same way (but
// for a leading zero, which makes it octal, and a plus sign, which from_chars refuses).
bool PlainDecimal(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void CheckArguments(const std::vector<std::string_view>& args) {
  flag::FlagSet set("fuzz");
  set.Int64("port", 8080, "HTTP server port");
  set.Int64("n", 0, "count");
  const std::string usage = set.Usage();
  const flag::FlagSet::Result result = set.Parse(args);
  if (result == flag::FlagSet::Result::kError) {
    Check(KnownError(set.error()));
  } else {
    Check(set.error().empty());
  }
  Check(set.Usage() == usage);
}

void CheckLiteral(std::string_view text) {
  flag::FlagSet set("fuzz");
  std::int64_t* port = set.Int64("port", 8080, "HTTP server port");
  const std::string arg = "-port=" + std::string(text);
  const std::vector<std::string_view> args = {arg};
  const flag::FlagSet::Result result = set.Parse(args);
  if (!PlainDecimal(text)) return;
  std::int64_t want = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), want);
  if (ec == std::errc()) {
    Check(result == flag::FlagSet::Result::kOk && *port == want);
  } else {
    Check(result == flag::FlagSet::Result::kError && set.error().ends_with(": value out of range"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  for (std::size_t start = 0;;) {
    const std::size_t nul = input.find('\0', start);
    args.push_back(input.substr(start, nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  CheckArguments(args);
  CheckLiteral(args[0]);
  return 0;
}
