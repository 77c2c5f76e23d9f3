#pragma once
// Many short texts in one buffer, found by 32-bit offsets: a directory of 100,000 names
// costs a few allocations instead of one per name, and can be scanned as one text.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class NameList {
 public:
  NameList() = default;
  NameList(std::initializer_list<std::string_view> names);
  NameList(const std::vector<std::string>& names);  // NOLINT: a list of names is a list of names
  NameList(NameList&& other) noexcept;
  NameList& operator=(NameList&& other) noexcept;
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;
  ~NameList();

  // Appends name, which must hold no NUL. Throws std::length_error past 4 GiB of names.
  void add(std::string_view name);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view operator[](size_t i) const {
    return {bytes_ + starts_[i], starts_[i + 1] - starts_[i] - 1};
  }
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    Iterator() = default;
    Iterator(const NameList* list, size_t i) : list_(list), i_(i) {}
    std::string_view operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const NameList* list_ = nullptr;
    size_t i_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, count_}; }

  // Every name followed by a NUL, in order: one text for a scan over all of them.
  std::string_view bytes() const { return {bytes_, used_}; }
  // Gives back the room reserved for growth.
  void shrink();

 private:
  // realloc, not new[]: large blocks then grow in place by remapping, with no copy and
  // no second block alive beside the first, which keeps the peak resident set low.
  char* bytes_ = nullptr;
  std::uint32_t* starts_ = nullptr;  // count_ + 1 values once anything was added
  size_t used_ = 0, capacity_ = 0;
  size_t count_ = 0, startsCapacity_ = 0;
};

}  // namespace base
