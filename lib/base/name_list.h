#pragma once
// Many file names in one buffer, one after another: a directory of 100,000 names costs
// a few allocations instead of one per name, about one byte per name besides the names
// themselves, and can be scanned as one text. A name is found from its length (one byte:
// a file name has at most 255) and the 32-bit offset of every 64th name.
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

  // Appends name. Throws std::length_error for a name longer than 255 bytes or past
  // 4 GiB of names.
  void add(std::string_view name);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view operator[](size_t i) const {
    size_t at = marks_[i / markEvery];
    for (size_t k = i - i % markEvery; k < i; ++k) at += lengths_[k];
    return {bytes_ + at, lengths_[i]};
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

  // Every name, in order, with nothing between them: one text for a scan over all of
  // them (a match may run across two names).
  std::string_view bytes() const { return {bytes_, used_}; }
  // Gives back the room reserved for growth.
  void shrink();

 private:
  // realloc, not new[]: large blocks then grow in place by remapping, with no copy and
  // no second block alive beside the first, which keeps the peak resident set low.
  static constexpr size_t markEvery = 64;
  char* bytes_ = nullptr;
  std::uint8_t* lengths_ = nullptr;
  std::uint32_t* marks_ = nullptr;  // where names 0, 64, 128 ... start
  size_t used_ = 0, capacity_ = 0;
  size_t count_ = 0, lengthsCapacity_ = 0, marksCapacity_ = 0;
};

}  // namespace base
