#include "platform/httpd/budget.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

namespace httpd {

namespace {

// The number a cgroup file holds, or 0 for "max", for a missing file or for anything else.
std::size_t ReadLimitFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return 0;
  std::size_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

// The smaller of two limits, where 0 is none.
std::size_t Tighter(std::size_t a, std::size_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// The tightest memory limit of the cgroups the process is in and their parents, as far as they
// are visible at /sys/fs/cgroup; 0 when there is none.
std::size_t CgroupMemoryLimit() {
  std::ifstream self("/proc/self/cgroup");
  std::size_t limit = 0;
  std::string line;
  while (std::getline(self, line)) {
    // "ID:CONTROLLERS:PATH"; v2 has an empty controller list, v1 names "memory" among them.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers(line.data() + first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::string root, file;
    if (controllers.empty()) {
      root = "/sys/fs/cgroup";
      file = "/memory.max";
    } else if (controllers.find("memory") != std::string_view::npos) {
      root = "/sys/fs/cgroup/memory";
      file = "/memory.limit_in_bytes";
    } else {
      continue;
    }
    // The path and each of its parents: a limit set higher up holds as well.
    while (true) {
      limit = Tighter(limit, ReadLimitFile(root + path + file));
      if (path.empty() || path == "/") break;
      path.resize(path.rfind('/'));
    }
  }
  // cgroup v1 writes "no limit" as a huge number, near the largest page-aligned value.
  if (limit >= (std::numeric_limits<std::size_t>::max() >> 2)) limit = 0;
  return limit;
}

std::size_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
}

}  // namespace

std::size_t ProcessMemoryLimit() { return Tighter(CgroupMemoryLimit(), PhysicalMemory()); }

std::size_t DefaultBudget() { return std::clamp(ProcessMemoryLimit() / 8, kMinBudget, kMaxBudget); }

MemoryBudget::~MemoryBudget() { DropWaiters(); }

bool MemoryBudget::TryAcquire(std::size_t bytes, const void* holder) {
  locking::MutexLock lock(mu_);
  const bool overdraft = holder != nullptr && holder == overdraft_;
  if (!overdraft && (!waiters_.empty() || bytes > capacity_ - std::min(used_, capacity_))) {
    return false;
  }
  used_ += bytes;
  return true;
}

void MemoryBudget::Charge(std::size_t bytes) {
  locking::MutexLock lock(mu_);
  used_ += bytes;
}

void MemoryBudget::Release(std::size_t bytes, const void* holder) {
  std::vector<std::unique_ptr<Resume>> ready;
  {
    locking::MutexLock lock(mu_);
    used_ -= std::min(bytes, used_);
    if (holder != nullptr && holder == overdraft_) overdraft_ = nullptr;
    ready = GrantWaiters();
  }
  PostAll(std::move(ready));
}

void MemoryBudget::Enqueue(Waiter w) {
  std::vector<std::unique_ptr<Resume>> ready;
  {
    locking::MutexLock lock(mu_);
    waitingHeld_ += w.held;
    waiters_.push_back(std::move(w));
    ready = GrantWaiters();
  }
  PostAll(std::move(ready));
}

std::vector<std::unique_ptr<MemoryBudget::Resume>> MemoryBudget::GrantWaiters() {
  std::vector<std::unique_ptr<Resume>> ready;
  while (!waiters_.empty()) {
    Waiter& w = waiters_.front();
    const bool fits = used_ <= capacity_ && w.bytes <= capacity_ - used_;
    // Every byte held belongs to a waiter: none would come back, so the oldest goes past the
    // budget, and alone.
    const bool stuck = used_ == waitingHeld_ && overdraft_ == nullptr;
    if (!fits && !stuck) break;
    if (!fits) overdraft_ = w.holder;
    used_ += w.bytes;
    waitingHeld_ -= w.held;
    ready.push_back(std::move(w.resume));
    waiters_.pop_front();
  }
  return ready;
}

void MemoryBudget::PostAll(std::vector<std::unique_ptr<Resume>> ready) {
  for (std::unique_ptr<Resume>& r : ready) r->Post();
}

void MemoryBudget::DropWaiters() {
  std::deque<Waiter> dropped;
  {
    locking::MutexLock lock(mu_);
    dropped.swap(waiters_);
    waitingHeld_ = 0;
    overdraft_ = nullptr;
  }
  // Destroyed here, outside the lock: a coroutine's frame may give back a grant as it goes.
}

std::size_t MemoryBudget::used() const {
  locking::MutexLock lock(mu_);
  return used_;
}

std::size_t MemoryBudget::waiting() const {
  locking::MutexLock lock(mu_);
  return waiters_.size();
}

asio::awaitable<void> Grant::GrowTo(std::size_t total, std::size_t alsoHeld) {
  if (total <= bytes_) co_return;
  co_await budget_.Acquire(total - bytes_, bytes_ + alsoHeld, holder_);
  bytes_ = total;
}

void Grant::ChargeTo(std::size_t total) {
  if (total <= bytes_) return;
  budget_.Charge(total - bytes_);
  bytes_ = total;
}

void Grant::Release() {
  if (bytes_ == 0) return;
  budget_.Release(bytes_, holder_);
  bytes_ = 0;
}

}  // namespace httpd
