#include "platform/json/reader.h"

#include "platform/text/quote.h"

namespace json {

enum class FirstValueReader::State : std::uint8_t {
  kBeginValue,         // a value is due
  kBeginValueOrEmpty,  // after '[': a value or ']'
  kBeginKeyOrEmpty,    // after '{': a key or '}'
  kBeginKey,           // after ',' in an object: a key
  kEndValue,           // after a value inside an array or object
  kInString,
  kInStringEscape,   // after a backslash
  kInUnicodeEscape,  // after \u, hexLeft_ digits to go
  kNegative,         // after '-'
  kZero,             // after the integer part "0": a fraction, an exponent or the end may follow
  kIntDigits,        // inside an integer part that began with 1-9
  kDot,              // after '.'
  kFraction,         // inside the fraction's digits
  kExponentMark,     // after 'e' or 'E'
  kExponentSign,     // after the exponent's sign
  kExponent,         // inside the exponent's digits
  kLiteral,          // inside true, false or null
};

enum class FirstValueReader::Step : std::uint8_t {
  kContinue,
  kDoneBefore,  // the value ended just before this byte
  kDoneAfter,   // the value ended with this byte
  kFail,
};

namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The bytes a string can hold that need no look: not a control byte, quotation mark or
// backslash.
bool IsPlainStringByte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// A byte as error texts show it: the code point of the same number, quoted as a character.
std::string QuoteByte(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string utf8;
  text::AppendRune(utf8, c);
  std::string quoted = text::Quote(utf8);
  quoted.front() = '\'';
  quoted.back() = '\'';
  return quoted;
}

}  // namespace

void FirstValueReader::Append(std::string_view bytes) {
  value_.insert(value_.end(), bytes.begin(), bytes.end());
}

FirstValueReader::Status FirstValueReader::Feed(std::string_view chunk) {
  if (status_ != Status::kMore) return status_;
  std::size_t i = 0;
  if (!started_) {
    while (i < chunk.size() && IsSpace(static_cast<unsigned char>(chunk[i]))) ++i;
    if (i == chunk.size()) return status_;
    started_ = true;
  }
  std::size_t begin = i;  // where the run of bytes to keep begins
  for (; i < chunk.size(); ++i) {
    if (state_ == State::kInString) {
      while (i < chunk.size() && IsPlainStringByte(static_cast<unsigned char>(chunk[i]))) ++i;
      if (i == chunk.size()) break;
    }
    const std::size_t depth = stack_.size();
    switch (Scan(static_cast<unsigned char>(chunk[i]))) {
      case Step::kContinue:
        if (keep_ == Keep::kFirstLevel && depth != stack_.size()) Elide(chunk, i, begin);
        break;
      case Step::kDoneBefore:
        Append(chunk.substr(begin, i - begin));
        return status_ = Status::kDone;
      case Step::kDoneAfter:
        Append(chunk.substr(begin, i + 1 - begin));
        return status_ = Status::kDone;
      case Step::kFail:
        decltype(value_)().swap(value_);
        return status_ = Status::kError;
    }
  }
  if (!eliding_) Append(chunk.substr(begin));
  return status_;
}

// The bracket at chunk[i] opened or closed a container, and only the first level is kept: the
// bracket that opens a nested container ends the run of kept bytes that begins at `begin`; the
// one that closes it begins the next. Inline, so that it stays in Feed's loop: as a call it cost
// the reader 2.3% more instructions on a body of small nested containers.
inline void FirstValueReader::Elide(std::string_view chunk, std::size_t i, std::size_t& begin) {
  if (!eliding_ && stack_.size() == 2) {
    Append(chunk.substr(begin, i + 1 - begin));
    eliding_ = true;
  } else if (eliding_ && stack_.size() == 1) {
    begin = i;
    eliding_ = false;
  }
}

FirstValueReader::Status FirstValueReader::Finish() {
  if (status_ != Status::kMore) return status_;
  const bool numberCanEnd = state_ == State::kZero || state_ == State::kIntDigits ||
                            state_ == State::kFraction || state_ == State::kExponent;
  if (started_ && stack_.empty() && numberCanEnd) return status_ = Status::kDone;
  error_ = started_ ? "unexpected EOF" : "EOF";
  decltype(value_)().swap(value_);
  return status_ = Status::kError;
}

FirstValueReader::Step FirstValueReader::Scan(unsigned char c) {
  switch (state_) {
    case State::kBeginValue:
      return BeginValue(c);
    case State::kBeginValueOrEmpty:
      if (c == ']') return EndValue(c);
      return BeginValue(c);
    case State::kBeginKeyOrEmpty:
      if (c == '}') {
        stack_.back() = Frame::kObjectValue;
        return EndValue(c);
      }
      return BeginKey(c);
    case State::kBeginKey:
      return BeginKey(c);
    case State::kEndValue:
      return EndValue(c);
    case State::kInString:
      return InString(c);
    case State::kInStringEscape:
      return InStringEscape(c);
    case State::kInUnicodeEscape:
      return InUnicodeEscape(c);
    case State::kLiteral:
      return InLiteral(c);
    default:
      return InNumber(c);
  }
}

FirstValueReader::Step FirstValueReader::BeginValue(unsigned char c) {
  if (IsSpace(c)) return Step::kContinue;
  switch (c) {
    case '{':
      return Open(c, Frame::kObjectKey, State::kBeginKeyOrEmpty);
    case '[':
      return Open(c, Frame::kArrayValue, State::kBeginValueOrEmpty);
    case '"':
      state_ = State::kInString;
      return Step::kContinue;
    case '-':
      state_ = State::kNegative;
      return Step::kContinue;
    case '0':
      state_ = State::kZero;
      return Step::kContinue;
    case 't':
      literal_ = "true";
      break;
    case 'f':
      literal_ = "false";
      break;
    case 'n':
      literal_ = "null";
      break;
    default:
      if (c >= '1' && c <= '9') {
        state_ = State::kIntDigits;
        return Step::kContinue;
      }
      return Fail(c, "looking for beginning of value");
  }
  literalPos_ = 1;
  state_ = State::kLiteral;
  return Step::kContinue;
}

FirstValueReader::Step FirstValueReader::Open(unsigned char c, Frame frame, State next) {
  if (stack_.size() >= kMaxDepth) return Fail(c, "exceeded max depth");
  stack_.push_back(frame);
  state_ = next;
  return Step::kContinue;
}

FirstValueReader::Step FirstValueReader::BeginKey(unsigned char c) {
  if (IsSpace(c)) return Step::kContinue;
  if (c != '"') return Fail(c, "looking for beginning of object key string");
  state_ = State::kInString;
  return Step::kContinue;
}

// A value (or key) has just ended inside an array or object, or a top-level number ended at
// `c`: what may follow depends on the innermost open array or object.
FirstValueReader::Step FirstValueReader::EndValue(unsigned char c) {
  if (stack_.empty()) return Step::kDoneBefore;
  state_ = State::kEndValue;
  if (IsSpace(c)) return Step::kContinue;
  switch (stack_.back()) {
    case Frame::kObjectKey:
      if (c != ':') return Fail(c, "after object key");
      stack_.back() = Frame::kObjectValue;
      state_ = State::kBeginValue;
      return Step::kContinue;
    case Frame::kObjectValue:
      if (c == ',') {
        stack_.back() = Frame::kObjectKey;
        state_ = State::kBeginKey;
        return Step::kContinue;
      }
      if (c != '}') return Fail(c, "after object key:value pair");
      break;
    case Frame::kArrayValue:
      if (c == ',') {
        state_ = State::kBeginValue;
        return Step::kContinue;
      }
      if (c != ']') return Fail(c, "after array element");
      break;
  }
  stack_.pop_back();
  return ValueComplete();
}

// A value other than a number has just ended with the byte scanned.
FirstValueReader::Step FirstValueReader::ValueComplete() {
  if (stack_.empty()) return Step::kDoneAfter;
  state_ = State::kEndValue;
  return Step::kContinue;
}

FirstValueReader::Step FirstValueReader::InString(unsigned char c) {
  if (c == '"') return ValueComplete();
  if (c == '\\') {
    state_ = State::kInStringEscape;
    return Step::kContinue;
  }
  if (c < 0x20) return Fail(c, "in string literal");
  return Step::kContinue;
}

FirstValueReader::Step FirstValueReader::InStringEscape(unsigned char c) {
  switch (c) {
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case '\\':
    case '/':
    case '"':
      state_ = State::kInString;
      return Step::kContinue;
    case 'u':
      state_ = State::kInUnicodeEscape;
      hexLeft_ = 4;
      return Step::kContinue;
    default:
      return Fail(c, "in string escape code");
  }
}

FirstValueReader::Step FirstValueReader::InUnicodeEscape(unsigned char c) {
  if (!IsHexDigit(c)) return Fail(c, "in \\u hexadecimal character escape");
  if (--hexLeft_ == 0) state_ = State::kInString;
  return Step::kContinue;
}

// Numbers: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, ended by the first byte that can't
// continue them once they are complete.
FirstValueReader::Step FirstValueReader::InNumber(unsigned char c) {
  switch (state_) {
    case State::kNegative:
      if (c == '0') {
        state_ = State::kZero;
      } else if (c >= '1' && c <= '9') {
        state_ = State::kIntDigits;
      } else {
        return Fail(c, "in numeric literal");
      }
      return Step::kContinue;
    case State::kIntDigits:
      if (IsDigit(c)) return Step::kContinue;
      [[fallthrough]];
    case State::kZero:
      if (c == '.') {
        state_ = State::kDot;
        return Step::kContinue;
      }
      if (c == 'e' || c == 'E') {
        state_ = State::kExponentMark;
        return Step::kContinue;
      }
      return EndValue(c);
    case State::kDot:
      if (!IsDigit(c)) return Fail(c, "after decimal point in numeric literal");
      state_ = State::kFraction;
      return Step::kContinue;
    case State::kFraction:
      if (IsDigit(c)) return Step::kContinue;
      if (c == 'e' || c == 'E') {
        state_ = State::kExponentMark;
        return Step::kContinue;
      }
      return EndValue(c);
    case State::kExponentMark:
      if (c == '+' || c == '-') {
        state_ = State::kExponentSign;
        return Step::kContinue;
      }
      [[fallthrough]];
    case State::kExponentSign:
      if (!IsDigit(c)) return Fail(c, "in exponent of numeric literal");
      state_ = State::kExponent;
      return Step::kContinue;
    default:  // kExponent
      if (IsDigit(c)) return Step::kContinue;
      return EndValue(c);
  }
}

FirstValueReader::Step FirstValueReader::InLiteral(unsigned char c) {
  const auto want = static_cast<unsigned char>(literal_[literalPos_]);
  if (c != want) {
    return Fail(c, "in literal " + std::string(literal_) + " (expecting " + QuoteByte(want) + ")");
  }
  if (++literalPos_ == literal_.size()) return ValueComplete();
  return Step::kContinue;
}

FirstValueReader::Step FirstValueReader::Fail(unsigned char c, std::string_view context) {
  error_ = "invalid character ";
  error_ += QuoteByte(c);
  error_ += ' ';
  error_ += context;
  return Step::kFail;
}

}  // namespace json
