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

NameList::NameList(NameList&& other) noexcept { *this = std::move(other); }

NameList& NameList::operator=(NameList&& other) noexcept {
  if (this != &other) {
    std::free(bytes_);
    std::free(lengths_);
    std::free(marks_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    lengths_ = std::exchange(other.lengths_, nullptr);
    marks_ = std::exchange(other.marks_, nullptr);
    used_ = std::exchange(other.used_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    count_ = std::exchange(other.count_, 0);
    lengthsCapacity_ = std::exchange(other.lengthsCapacity_, 0);
    marksCapacity_ = std::exchange(other.marksCapacity_, 0);
  }
  return *this;
}

NameList::~NameList() {
  std::free(bytes_);
  std::free(lengths_);
  std::free(marks_);
}

void NameList::add(std::string_view name) {
  if (name.size() > 255) throw std::length_error("NameList: a name longer than 255 bytes");
  const size_t end = used_ + name.size();
  if (end > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("NameList: more than 4 GiB of names");
  bytes_ = grow(bytes_, capacity_, end);
  lengths_ = grow(lengths_, lengthsCapacity_, count_ + 1);
  if (count_ % markEvery == 0) {
    marks_ = grow(marks_, marksCapacity_, count_ / markEvery + 1);
    marks_[count_ / markEvery] = static_cast<std::uint32_t>(used_);
  }
  if (!name.empty()) std::memcpy(bytes_ + used_, name.data(), name.size());
  lengths_[count_++] = static_cast<std::uint8_t>(name.size());
  used_ = end;
}

void NameList::shrink() {
  if (count_ == 0) return;
  if (void* b = std::realloc(bytes_, std::max<size_t>(used_, 1))) {
    bytes_ = static_cast<char*>(b);
    capacity_ = std::max<size_t>(used_, 1);
  }
  if (void* l = std::realloc(lengths_, count_)) {
    lengths_ = static_cast<std::uint8_t*>(l);
    lengthsCapacity_ = count_;
  }
}

}  // namespace base
