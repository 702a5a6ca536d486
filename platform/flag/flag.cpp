#include "platform/flag/flag.h"

#include <optional>
#include <utility>

#include "platform/text/quote.h"

namespace flag {
namespace {

enum class IntFault { kNone, kSyntax, kRange };

struct IntResult {
  std::int64_t value;
  IntFault fault;
};

constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // of the most negative value

// The value of `c` as a digit of bases up to 36, or -1.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

// Strips a two-letter base prefix (0x, 0o, 0b in either case) from `s` and returns the base;
// otherwise a leading 0 means octal (the 0 stays as a digit) and anything else decimal.
int TakeBase(std::string_view& s) {
  if (s.size() < 2 || s[0] != '0') return 10;
  if (s.size() >= 3) {
    const char letter = static_cast<char>(s[1] | 0x20);
    const int base = letter == 'x' ? 16 : letter == 'o' ? 8 : letter == 'b' ? 2 : 0;
    if (base != 0) {
      s.remove_prefix(2);
      return base;
    }
  }
  return 8;
}

// Reads an integer literal. Syntax is checked over the whole text before range, so a long
// malformed literal is a syntax fault, not a range one.
IntResult ParseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return {0, IntFault::kSyntax};
  const std::size_t before = s.size();
  const unsigned base = static_cast<unsigned>(TakeBase(s));
  const std::uint64_t limit = negative ? kMaxMagnitude : kMaxMagnitude - 1;
  // An underscore needs a digit, or a base prefix, right before it and a digit right after.
  bool underscoreMayFollow = s.size() != before;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (const char c : s) {
    if (c == '_') {
      if (!underscoreMayFollow) return {0, IntFault::kSyntax};
      underscoreMayFollow = false;
      continue;
    }
    const int digit = DigitValue(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return {0, IntFault::kSyntax};
    underscoreMayFollow = true;
    const auto d = static_cast<std::uint64_t>(digit);
    if (overflow || magnitude > (limit - d) / base) {
      overflow = true;
    } else {
      magnitude = magnitude * base + d;
    }
  }
  if (!underscoreMayFollow) return {0, IntFault::kSyntax};  // a trailing underscore
  if (overflow) return {0, IntFault::kRange};
  return {static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude), IntFault::kNone};
}

}  // namespace

FlagSet::FlagSet(std::string programName) : programName_(std::move(programName)) {}

std::int64_t* FlagSet::Int64(std::string name, std::int64_t defaultValue, std::string usage) {
  auto [it, inserted] =
      options_.try_emplace(std::move(name), Option{defaultValue, defaultValue, std::move(usage)});
  return &it->second.value;
}

FlagSet::Result FlagSet::Parse(std::span<const std::string_view> args) {
  error_.clear();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") return Result::kOk;
    const Result result = ParseOne(args, i);
    if (result != Result::kOk) return result;
  }
  return Result::kOk;
}

FlagSet::Result FlagSet::ParseOne(std::span<const std::string_view> args, std::size_t& i) {
  const std::string_view arg = args[i];
  std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    error_ = "bad flag syntax: ";
    error_ += arg;
    return Result::kError;
  }
  std::optional<std::string_view> value;
  if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  const auto option = options_.find(name);
  if (option == options_.end()) {
    if (name == "h" || name == "help") return Result::kHelp;
    error_ = "flag provided but not defined: -";
    error_ += name;
    return Result::kError;
  }
  if (!value) {
    if (i + 1 == args.size()) {
      error_ = "flag needs an argument: -";
      error_ += name;
      return Result::kError;
    }
    value = args[++i];
  }
  const IntResult parsed = ParseInt64(*value);
  if (parsed.fault != IntFault::kNone) {
    error_ = "invalid value " + text::Quote(*value) + " for flag -";
    error_ += name;
    error_ += parsed.fault == IntFault::kSyntax ? ": parse error" : ": value out of range";
    return Result::kError;
  }
  option->second.value = parsed.value;
  return Result::kOk;
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + programName_ + ":\n";
  for (const auto& [name, option] : options_) {
    out += "  -" + name + " int\n";
    out += "    \t" + option.usage + " (default " + std::to_string(option.defaultValue) + ")\n";
  }
  return out;
}

}  // namespace flag
