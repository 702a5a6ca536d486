#include <algorithm>

#include "platform/httpd/httpd.h"
#include "platform/httpd/token.h"

namespace httpd {
namespace {

// Cleared fields kept for reuse; a request rarely sets more, or longer ones.
constexpr std::size_t kMaxSpare = 32;
constexpr std::size_t kMaxSpareBytes = 256;

}  // namespace

std::string_view Header::Get(std::string_view name) const {
  // While fields are viewed there are no owned ones.
  if (viewed_.viewing()) return viewed_.Get(name);
  for (const auto& [n, v] : fields_) {
    if (EqualFold(n, name)) return v;
  }
  return {};
}

bool Header::Has(std::string_view name) const {
  if (viewed_.viewing()) return viewed_.Has(name);
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) return true;
  }
  return false;
}

void Header::Set(std::string_view name, std::string_view value) {
  Own();
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const auto& f) { return EqualFold(f.first, name); });
  if (it == fields_.end()) {
    Add(name, value);
    return;
  }
  it->first.assign(name);
  it->second.assign(value);
  fields_.erase(std::remove_if(it + 1, fields_.end(),
                               [&](const auto& f) { return EqualFold(f.first, name); }),
                fields_.end());
}

void Header::Add(std::string_view name, std::string_view value) {
  Own();
  if (spare_.empty()) {
    fields_.emplace_back(name, value);
    return;
  }
  std::pair<std::string, std::string> f = std::move(spare_.back());
  spare_.pop_back();
  f.first.assign(name);
  f.second.assign(value);
  fields_.push_back(std::move(f));
}

void Header::Del(std::string_view name) {
  Own();
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const auto& f) { return EqualFold(f.first, name); }),
                fields_.end());
}

const std::vector<std::pair<std::string, std::string>>& Header::fields() const {
  Own();
  return fields_;
}

void Header::Clear() {
  viewed_ = FieldLines();
  for (auto& f : fields_) {
    if (spare_.size() >= kMaxSpare) break;
    if (f.first.capacity() > kMaxSpareBytes || f.second.capacity() > kMaxSpareBytes) continue;
    spare_.push_back(std::move(f));
  }
  fields_.clear();
}

void Header::Trim() {
  Clear();
  if (fields_.capacity() > kMaxSpare)
    std::vector<std::pair<std::string, std::string>>().swap(fields_);
}

void Header::View(const FieldLines& lines) {
  Clear();
  viewed_ = lines;
}

void Header::Own() const {
  if (!viewed_.viewing()) return;
  for (const auto& [n, v] : viewed_) fields_.emplace_back(n, v);
  viewed_ = FieldLines();
}

}  // namespace httpd
