// Values: the decoded pairs of a query string or form, in the order they came. A plain value
// type with no locking: one request's thread fills it and reads it. Get and pairs() hand out
// views into the Values, valid until it is changed or destroyed.
#ifndef PLATFORM_URL_VALUES_H_
#define PLATFORM_URL_VALUES_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

// An ordered multimap of decoded keys to values: a key may come several times, and the pairs
// keep the order of Add. Keys compare byte for byte.
class Values {
 public:
  using Pair = std::pair<std::string, std::string>;

  void Add(std::string key, std::string value) {
    pairs_.emplace_back(std::move(key), std::move(value));
  }

  // The first value added under `key`, or "" when there is none (an empty value looks the
  // same; Has tells them apart).
  std::string_view Get(std::string_view key) const {
    const auto it = Find(key);
    return it == pairs_.end() ? std::string_view() : std::string_view(it->second);
  }

  bool Has(std::string_view key) const { return Find(key) != pairs_.end(); }

  // Every pair in the order added.
  const std::vector<Pair>& pairs() const { return pairs_; }

  void clear() { pairs_.clear(); }

 private:
  std::vector<Pair>::const_iterator Find(std::string_view key) const {
    return std::find_if(pairs_.begin(), pairs_.end(),
                        [key](const Pair& p) { return p.first == key; });
  }

  std::vector<Pair> pairs_;
};

}  // namespace url

#endif  // PLATFORM_URL_VALUES_H_
