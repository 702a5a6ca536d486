// FlagSet is a command-line option parser for signed 64-bit integer options. It owns the values
// of the options it declares; the pointers it hands out stay valid for its life. Not safe for
// concurrent use: a program declares and parses on one thread, then only reads the values.
//
// Arguments are read one at a time:
//   - one that doesn't begin with a dash, or a dash alone, ends parsing (it and the rest are
//     left alone, silently); two dashes alone end parsing and are dropped;
//   - "-name value", "--name value", "-name=value" and "--name=value" set an option; without
//     an equals sign the next argument is the value, whatever it looks like;
//   - "-h" and "-help" (with one or two dashes) ask for help unless declared as options;
//   - a repeated option keeps its last value.
// A value is an integer literal: an optional sign, then 0x/0X (hex), 0o/0O (octal), 0b/0B
// (binary), a leading 0 (octal) or decimal digits; single underscores may separate digits
// (and follow a two-letter base prefix); no blanks; within the signed 64-bit range.
#ifndef PLATFORM_FLAG_FLAG_H_
#define PLATFORM_FLAG_FLAG_H_

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace flag {

class FlagSet {
 public:
  // `programName` opens the usage text ("Usage of NAME:").
  explicit FlagSet(std::string programName);

  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Declares an integer option and returns where its value lives, `defaultValue` until Parse
  // sets it; the pointer stays valid for the FlagSet's life.
  // REQUIRES: `name` is not empty, doesn't begin with a dash, holds no equals sign and isn't
  // declared yet (a second declaration returns the first one's pointer and changes nothing).
  std::int64_t* Int64(std::string name, std::int64_t defaultValue, std::string usage);

  enum class Result { kOk, kHelp, kError };

  // Parses `args`, the arguments after the program's name, setting the options they name.
  // kOk: parsing ended normally. kHelp: -h or -help came before any fault. kError: the fault
  // described by error(); options before it keep what they were set to.
  Result Parse(std::span<const std::string_view> args);

  // The message of the last kError, one line without its line feed; empty otherwise. Forms:
  //   bad flag syntax: ARG
  //   flag provided but not defined: -NAME
  //   flag needs an argument: -NAME
  //   invalid value "VALUE" for flag -NAME: parse error   (or: value out of range)
  const std::string& error() const { return error_; }

  // The usage text: "Usage of NAME:" and two lines per option in name order,
  // "  -port int" and "    \tHTTP server port (default 8080)"; every line ends in a line feed.
  std::string Usage() const;

 private:
  struct Option {
    std::int64_t value;
    std::int64_t defaultValue;
    std::string usage;
  };

  // Reads the option starting at args[i]; advances `i` past a separate value.
  Result ParseOne(std::span<const std::string_view> args, std::size_t& i);

  std::string programName_;
  std::map<std::string, Option, std::less<>> options_;  // nodes never move: values stay put
  std::string error_;
};

}  // namespace flag

#endif  // PLATFORM_FLAG_FLAG_H_
