// MultipartForm: a reader of multipart/form-data request bodies that collects the form's fields.
// It does no I/O on the network: the caller pushes the body in as it arrives, in pieces of any
// size, and asks for the fields once the body has ended. Parts that carry a file are read to
// their end, so the body's shape is checked as for any part, but no byte of their content is
// kept, in memory or anywhere else: nothing reads it.
//
// One MultipartForm reads one body and is used by one thread at a time.
//
// Body layout: "--BOUNDARY" lines separate the parts and "--BOUNDARY--" ends the last one; line
// ends are CRLF, and a bare LF is taken as well. Bytes before the first boundary line and after
// the last are ignored. Each part opens with MIME headers up to a blank line; its
// Content-Disposition (form-data; name="..."; filename="...") tells what it is:
//   - no form-data disposition, or no name (or an empty one): the part is skipped;
//   - a name and no filename: a field, whose value goes into values();
//   - a name and a filename (or filename*): a file, whose content is passed over.
// The body is malformed when it ends before the final boundary line, when a boundary line goes
// on with anything but blanks before its line end, when a line of the content begins with the
// boundary line (which the sender's choice of boundary must rule out), or when a part's header
// line is not "Name: value" or a folded continuation.
//
// Limits, so that a hostile body can't make the reader hold more than about maxMemory + 10 MiB:
// at most kMaxParts parts (file parts count), at most kMaxHeaderBytes of headers per part
// (file parts' too); field values and part headers together at most maxMemory +
// kFieldAllowance bytes. A body beyond a limit is refused like a malformed one. A file part's
// content counts against no limit, since none of it is held: besides the field values, the
// form holds the current part's header lines and a buffer of the input, which is the size of
// the largest piece fed plus, between pieces, an unfinished header line or the last bytes of a
// part held back while they may begin a boundary line (a line end, two dashes and the
// boundary: at most 73 bytes).
#ifndef PLATFORM_URL_MULTIPART_H_
#define PLATFORM_URL_MULTIPART_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/values.h"

namespace url {

class MultipartForm {
 public:
  static constexpr int kMaxParts = 1000;
  static constexpr std::size_t kMaxHeaderBytes = 10000;
  static constexpr std::int64_t kFieldAllowance = std::int64_t{10} << 20;

  // Reads a body whose parts are separated by `boundary` (the Content-Type's parameter, 1 to 70
  // bytes; any other length makes the body read as malformed). `maxMemory` bounds the field
  // values and part headers as told above (a negative value counts as 0).
  MultipartForm(std::string boundary, std::int64_t maxMemory);

  MultipartForm(const MultipartForm&) = delete;
  MultipartForm& operator=(const MultipartForm&) = delete;

  // Reads the next piece of the body. Returns false once the body has proved malformed or too
  // large; the caller then stops feeding and uses no values. REQUIRES: Finish() not called yet.
  bool Feed(std::string_view chunk);

  // Marks the end of the body. True when the whole body was well-formed and within the limits;
  // on false values() is empty.
  bool Finish();

  // Keeps, of the fields, only the first of each of `names` (which must outlive the form): a
  // reader that asks for those alone gets what it would get from all of them, and a body of
  // many parts costs no list. The others are still read and counted against the limits.
  // REQUIRES: called before the first Feed.
  void KeepOnly(std::span<const std::string_view> names) { keep_ = names; }

  // The fields, in body order. Complete only once Finish() gave true; empty after a failure.
  const Values& values() const { return values_; }

  // The bytes of memory the form keeps now: its input buffer, the current part's headers and
  // field value, and the fields kept; never a file part's content.
  std::size_t held() const;

 private:
  enum class State {
    kPreamble,      // before the first boundary line
    kDelimiterEnd,  // just after "--BOUNDARY": the final "--" or the line's padding follows
    kPadding,       // blanks up to the end of a boundary line
    kHeaders,       // a part's header lines
    kContent,       // a part's content, up to the next boundary line
    kEpilogue,      // after the final boundary line
    kFailed,
  };
  // A file part is skipped like a part without a name: its content is only scanned.
  enum class PartKind { kSkipped, kField };

  bool Step();
  bool StepPreamble(std::string_view in);
  bool StepDelimiterEnd(std::string_view in);
  bool StepPadding(std::string_view in);
  bool StepHeaders(std::string_view in);
  bool StepContent(std::string_view in);
  bool EnterPart();
  bool StartContent();
  void SortPart(std::string_view disposition);
  bool TakeContent(std::string_view bytes);
  void EndPart();
  bool CountHeaderBytes(std::size_t n);
  bool Kept(std::string_view name) const;
  bool Fail();

  std::string delimiter_;  // "\n--" + boundary: a boundary line with the line end before it
  std::int64_t maxMemory_;
  State state_ = State::kPreamble;
  std::string buf_;  // bytes fed and not yet consumed, from pos_ on
  std::size_t pos_ = 0;
  std::size_t scanned_ = 0;  // bytes from pos_ on known to hold no line end (in kHeaders)

  int parts_ = 0;
  std::size_t partHeaderBytes_ = 0;
  std::vector<std::string> headerLines_;  // the current part's, folded lines joined
  PartKind kind_ = PartKind::kSkipped;
  std::string name_;   // the current part's name
  std::string value_;  // the current field's value so far

  std::int64_t fieldBytes_ = 0;             // field values and part headers of all parts so far
  std::span<const std::string_view> keep_;  // empty: every field is kept
  Values values_;
};

}  // namespace url

#endif  // PLATFORM_URL_MULTIPART_H_
