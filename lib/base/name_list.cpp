#include "base/name_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace base {
namespace {

template <class T>
T* grow(T* block, size_t& capacity, size_t needed) {
  if (needed <= capacity) return block;
  size_t next = std::max<size_t>({needed, capacity * 2, 4096 / sizeof(T)});
  void* moved = std::realloc(block, next * sizeof(T));
  if (moved == nullptr) throw std::bad_alloc();
  capacity = next;
  return static_cast<T*>(moved);
}

}  // namespace

NameList::NameList(std::initializer_list<std::string_view> names) {
  for (auto name : names) add(name);
}

NameList::NameList(const std::vector<std::string>& names) {
  for (const auto& name : names) add(name);
}

NameList::NameList(NameList&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      starts_(std::exchange(other.starts_, nullptr)),
      used_(std::exchange(other.used_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      count_(std::exchange(other.count_, 0)),
      startsCapacity_(std::exchange(other.startsCapacity_, 0)) {}

NameList& NameList::operator=(NameList&& other) noexcept {
  if (this != &other) {
    std::free(bytes_);
    std::free(starts_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    starts_ = std::exchange(other.starts_, nullptr);
    used_ = std::exchange(other.used_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    count_ = std::exchange(other.count_, 0);
    startsCapacity_ = std::exchange(other.startsCapacity_, 0);
  }
  return *this;
}

NameList::~NameList() {
  std::free(bytes_);
  std::free(starts_);
}

void NameList::add(std::string_view name) {
  const size_t end = used_ + name.size() + 1;
  if (end > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("NameList: more than 4 GiB of names");
  bytes_ = grow(bytes_, capacity_, end);
  starts_ = grow(starts_, startsCapacity_, count_ + 2);
  if (count_ == 0) starts_[0] = 0;
  std::memcpy(bytes_ + used_, name.data(), name.size());
  bytes_[end - 1] = '\0';
  used_ = end;
  starts_[++count_] = static_cast<std::uint32_t>(end);
}

void NameList::shrink() {
  if (count_ == 0) return;
  if (void* b = std::realloc(bytes_, used_)) {
    bytes_ = static_cast<char*>(b);
    capacity_ = used_;
  }
  if (void* s = std::realloc(starts_, (count_ + 1) * sizeof(std::uint32_t))) {
    starts_ = static_cast<std::uint32_t*>(s);
    startsCapacity_ = count_ + 1;
  }
}

}  // namespace base
