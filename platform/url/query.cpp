/*
 * Cuts the fed text at "&" and hands each whole pair to ReadPair, straight from the piece when it
 * lies inside one, else joined up in pending_. Feed cannot tell that the last pair is over, so
 * Finish must follow the last Feed: "a=1&b" then "=2" leaves "b=2" in pending_ until then.
 */
#include "platform/url/query.h"

#include "platform/text/quote.h"
#include "platform/url/escape.h"

namespace url {

FormReader::FormReader(std::span<const std::string_view> keys) : keys_(keys), left_(keys.size()) {}

std::size_t FormReader::held() const {
  std::size_t n = pending_.capacity() + key_.capacity();
  for (const std::string& v : values_) n += v.capacity();
  return n;
}

void FormReader::Feed(std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t amp = piece.find('&');
    if (amp == std::string_view::npos) {
      pending_.append(piece);  // the pair goes on in the next piece
      return;
    }
    if (pending_.empty()) {
      ReadPair(piece.substr(0, amp));
    } else {
      pending_.append(piece.substr(0, amp));
      ReadPair(pending_);
      pending_.clear();
    }
    piece.remove_prefix(amp + 1);
  }
}

void FormReader::Finish() {
  ReadPair(pending_);
  // Swapping with a fresh string gives up the buffer, so held() no longer counts it.
  std::string().swap(pending_);
}

// One pair, as the contract says; a pair of no key that is still wanted is only checked for
// the errors it would set.
void FormReader::ReadPair(std::string_view pair) {
  if (pair.empty()) return;
  if (pair.find(';') != std::string_view::npos) {
    error_ = kErrSemicolon;
    return;
  }
  const std::size_t eq = pair.find('=');
  // Without "=", eq is npos and substr takes the whole pair as the key.
  const std::string_view rawKey = pair.substr(0, eq);
  const std::string_view rawValue =
      eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
  std::string_view bad;
  if (!ValidEscapes(rawKey, &bad) || !ValidEscapes(rawValue, &bad)) {
    if (error_.empty()) error_ = "invalid URL escape " + text::Quote(bad);
    return;
  }
  // Comes after the checks above, so a bad pair still sets its error once all keys are found.
  if (left_ == 0) return;
  Unescape(rawKey, Encoding::kQueryComponent, key_);
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (found_[i] || key_ != keys_[i]) continue;
    Unescape(rawValue, Encoding::kQueryComponent, values_[i]);
    found_[i] = true;
    --left_;
    break;
  }
}

}  // namespace url
