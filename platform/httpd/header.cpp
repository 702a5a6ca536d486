/*
 * Keeps a response's fields in a flat list scanned in order, and recycles the strings of cleared
 * fields. Clear moves small ones from fields_ to spare_, Add takes them back from there, and Set
 * goes through Add for a new name. While frozen_ is set, lookups still work but the edits return
 * before touching either list.
 */
#include <algorithm>

#include "platform/httpd/httpd.h"
#include "platform/httpd/limits.h"
#include "platform/httpd/token.h"

namespace httpd {

std::string_view Header::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (EqualFold(n, name)) return v;
  }
  return {};
}

bool Header::Has(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) return true;
  }
  return false;
}

void Header::Set(std::string_view name, std::string_view value) {
  if (frozen_) return;
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const auto& f) { return EqualFold(f.first, name); });
  if (it == fields_.end()) {
    Add(name, value);
    return;
  }
  it->first.assign(name);
  it->second.assign(value);
  // Starts past the entry just written, which matches the name too and would otherwise be erased.
  fields_.erase(std::remove_if(it + 1, fields_.end(),
                               [&](const auto& f) { return EqualFold(f.first, name); }),
                fields_.end());
}

void Header::Add(std::string_view name, std::string_view value) {
  if (frozen_) return;
  if (spare_.empty()) {
    fields_.emplace_back(name, value);
    return;
  }
  std::pair<std::string, std::string> f = std::move(spare_.back());
  spare_.pop_back();
  // assign replaces the old text but keeps the string's storage, so a value that fits needs no
  // allocation.
  f.first.assign(name);
  f.second.assign(value);
  fields_.push_back(std::move(f));
}

void Header::Del(std::string_view name) {
  if (frozen_) return;
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const auto& f) { return EqualFold(f.first, name); }),
                fields_.end());
}

void Header::Clear() {
  if (frozen_) return;
  for (auto& f : fields_) {
    // Fields past the cap stay in fields_, as large ones do, and are destroyed by the clear below.
    if (spare_.size() >= kKeptSpareFields) break;
    const bool small =
        f.first.capacity() <= kKeptSpareFieldBytes && f.second.capacity() <= kKeptSpareFieldBytes;
    if (!small) continue;
    spare_.push_back(std::move(f));
  }
  fields_.clear();
}

void Header::Trim() {
  if (frozen_) return;
  Clear();
  // clear() keeps the vector's capacity, so a long list's storage is swapped into a temporary that
  // frees it.
  if (fields_.capacity() > kKeptFields)
    std::vector<std::pair<std::string, std::string>>().swap(fields_);
}

}  // namespace httpd
