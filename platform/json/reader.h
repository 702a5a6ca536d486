// The JSON reader, in two steps that keep apart what can fail on syntax and what can fail on
// meaning:
//   1. FirstValueReader takes a byte stream in pieces, checks the syntax of its first JSON
//      value as the bytes come and tells when that value is complete; it keeps the value's
//      bytes (and never more than those plus one piece while it reads) and looks at nothing
//      after them.
//   2. DecodeRecord fills a flat record of integer and string fields from such a value.
// Neither recurses: nesting is tracked with an explicit stack, at most kMaxDepth levels deep,
// so hostile input can't exhaust the call stack. A FirstValueReader belongs to one caller (not
// safe for concurrent use); DecodeRecord keeps no state.
//
// The grammar is RFC 8259's, with white space being blank, tab, carriage return and line feed.
// Error texts are meant to be shown to the client as they are:
//   EOF              the stream ended before anything but white space;
//   unexpected EOF   the stream ended inside the value;
//   invalid character 'C' CONTEXT
//                    the byte C can't come here. C is shown as the code point of the same
//                    number (0x80-0xFF being U+0080-U+00FF) in single quotes: printable
//                    characters as they are, \a \b \f \n \r \t \v \\ as those escapes, other
//                    control characters as \xHH, the other non-printable ones as \u00HH; the
//                    apostrophe as '\'' and the quotation mark as '"'. CONTEXT is one of:
//                      looking for beginning of value
//                      looking for beginning of object key string
//                      after object key
//                      after object key:value pair
//                      after array element
//                      in string literal                  (a raw control byte below 0x20)
//                      in string escape code
//                      in \u hexadecimal character escape
//                      in numeric literal
//                      after decimal point in numeric literal
//                      in exponent of numeric literal
//                      in literal true (expecting 'r')    (and so on for true, false, null)
//                      exceeded max depth                 (the byte that opens one level too
//                                                          many)
#ifndef PLATFORM_JSON_READER_H_
#define PLATFORM_JSON_READER_H_

#include <absl/container/inlined_vector.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace json {

// The deepest nesting of arrays and objects that is accepted.
inline constexpr std::size_t kMaxDepth = 10000;

// FirstValueReader finds the end of the first JSON value of a byte stream fed in pieces,
// checking its syntax as it goes. Bytes after the first value are never looked at.
//
// A number at the top level ends at the first byte that can't continue it (which is not part
// of the value: "123abc" gives 123, "01" gives 0) or at the end of the stream; any other value
// is complete at its last byte. White space before the value is skipped and not kept.
class FirstValueReader {
 public:
  enum class Status { kMore, kDone, kError };

  // What value() keeps of the first value.
  enum class Keep {
    kAll,  // every byte
    // The arrays and objects nested in the first value are kept empty ("[]", "{}"), so a
    // body of millions of nested values costs the bytes of its first level only. DecodeRecord
    // reads such a value as it reads the whole one: it looks at nested values' kinds only.
    kFirstLevel,
  };

  explicit FirstValueReader(Keep keep = Keep::kAll) : keep_(keep) {}
  FirstValueReader(const FirstValueReader&) = delete;
  FirstValueReader& operator=(const FirstValueReader&) = delete;

  // Reads the next piece of the stream (it may be empty). kMore: the value isn't complete yet,
  // feed more or Finish. kDone: the value is complete; the rest of `chunk` is left alone.
  // kError: a syntax error, told by error(). Once kDone or kError, the status stays as it is
  // and further pieces are ignored. `chunk` need not outlive the call.
  Status Feed(std::string_view chunk);

  // Tells that the stream has ended. kDone when the value is complete (a top-level number
  // ends here); else kError with "EOF" (nothing but white space came) or "unexpected EOF".
  // After kDone or kError it returns that status again.
  Status Finish();

  // The bytes of memory the reader keeps: the value so far and the stack of open containers.
  std::size_t held() const { return value_.capacity() + stack_.capacity() * sizeof(Frame); }

  // The error text when the status is kError; empty otherwise.
  const std::string& error() const { return error_; }

  // The bytes of the complete first value when the status is kDone, without surrounding
  // white space (and with nested containers emptied for Keep::kFirstLevel); valid until the
  // reader is destroyed. Empty otherwise.
  std::string_view value() const {
    return status_ == Status::kDone ? std::string_view(value_.data(), value_.size())
                                    : std::string_view();
  }

 private:
  // Where the scanner stands; one of the state values in reader.cpp.
  enum class State : std::uint8_t;
  // What the byte just scanned did.
  enum class Step : std::uint8_t;
  // What an open array or object waits for next.
  enum class Frame : std::uint8_t { kObjectKey, kObjectValue, kArrayValue };

  void Append(std::string_view bytes);
  inline void Elide(std::string_view chunk, std::size_t i, std::size_t& begin);
  Step Scan(unsigned char c);
  Step BeginValue(unsigned char c);
  Step BeginKey(unsigned char c);
  Step EndValue(unsigned char c);
  Step InString(unsigned char c);
  Step InStringEscape(unsigned char c);
  Step InUnicodeEscape(unsigned char c);
  Step InNumber(unsigned char c);
  Step InLiteral(unsigned char c);
  Step ValueComplete();
  Step Open(unsigned char c, Frame frame, State next);
  Step Fail(unsigned char c, std::string_view context);

  Keep keep_;
  bool eliding_ = false;  // inside a nested container, whose bytes are not kept
  Status status_ = Status::kMore;
  State state_{};         // the first state: a value is due
  bool started_ = false;  // a byte other than white space has come
  // The open arrays and objects, innermost last, and the value's bytes so far. Both are kept in
  // place up to the sizes that ordinary requests need, so reading one allocates nothing: with
  // other changes, allocations per creation 4.6 -> 1.6 and 285 instructions less
  // (bench/RESULTS.md, "Instructions per request, change by change", 10867b0). The sizes 32 and
  // 256 themselves are not measured.
  absl::InlinedVector<Frame, 32> stack_;
  std::string_view literal_;    // the literal being read (true, false, null)
  std::size_t literalPos_ = 0;  // how many of its bytes have come
  int hexLeft_ = 0;             // hexadecimal digits still due in a \u escape
  absl::InlinedVector<char, 256> value_;
  std::string error_;
};

// One field of a record that DecodeRecord fills: the record's JSON key and where its value
// goes, either a signed 64-bit integer or a string.
// REQUIRES: exactly one target is set; `key` is ASCII.
struct Field {
  std::string_view key;
  std::int64_t* intTarget = nullptr;
  std::string* stringTarget = nullptr;
};

// Decodes `value`, a complete and syntactically valid JSON value as FirstValueReader gives it,
// into `fields`. Returns "" or the error of the first value of the wrong kind in document
// order; reading goes on past such a value, so later fields are still filled.
//
// null, whether the whole value or a field's, changes nothing. Any other whole value must be an
// object. Its keys are unescaped and matched to the fields' keys: an exact match wins, else the
// first field whose key is equal ignoring letter case (simple case folding: besides the ASCII
// letters, U+017F folds to 's' and U+212A to 'k'). Keys that match no field are skipped with
// their values. When a key repeats, the last value that isn't null wins.
//   - An integer field takes a number written without fraction or exponent that fits in 64
//     bits (-0 is 0).
//   - A string field takes a string. The escapes \" \\ \/ \b \f \n \r \t \uXXXX are decoded; a
//     surrogate pair of \u escapes makes one character and any other surrogate gives U+FFFD;
//     each byte that isn't part of valid UTF-8 gives U+FFFD.
// Errors read "json: cannot unmarshal FOUND into field RECORD.KEY of type int64" (or string),
// or, for a whole value that isn't an object, "json: cannot unmarshal FOUND into value of type
// RECORD", where FOUND is string, bool, array, object, or "number " and the number as written;
// KEY is the field's key, however the value spelt it.
// Input that isn't a valid value gives an unspecified result, but is read safely.
std::string DecodeRecord(std::string_view value, std::string_view recordName,
                         std::span<const Field> fields);

// A shortcut for the usual request body, to try before the two steps above: when `text` begins
// (after white space) with a complete object whose keys and string values are ASCII without
// control bytes or escapes, whose numbers are integers without fraction or exponent that fit
// in 64 bits, and whose values are each null, of the kind its field takes, or of no field,
// fills `fields` exactly as FirstValueReader followed by DecodeRecord would and returns true.
// Otherwise returns false and changes nothing, and the two steps give the answer, errors
// included. What follows the object is not looked at. At most 8 fields.
// The fuzz target fuzz/json_fuzz.cpp (CheckShortcut) keeps the two readers in agreement: on every
// input this one declines or fills the record as the two steps do.
bool DecodeSimpleRecord(std::string_view text, std::span<const Field> fields);

}  // namespace json

#endif  // PLATFORM_JSON_READER_H_
