// WipedText's buffer handling: every buffer it releases, on growth as on
// destruction, is wiped first in a way the compiler cannot drop.
#include "util/wiped_text.h"

#include <cstring>
#include <new>

#include "platform/heap_block.h"

namespace kelvo {

void wipe_bytes(void* data, std::size_t size) noexcept {
  platform::wipe_memory(data, size);
}

void wipe_string(std::string& text) noexcept {
  // Grow the size to the capacity first so the bytes past the end (left from
  // earlier, longer contents) are wiped too.
  text.resize(text.capacity());
  wipe_bytes(text.data(), text.size());
  text.clear();
}

WipedText::WipedText(std::string_view text) {
  reserve(text.size());
  if (!text.empty()) std::memcpy(data_, text.data(), text.size());
  size_ = text.size();
}

WipedText::~WipedText() { clear(); }

WipedText::WipedText(WipedText&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

WipedText& WipedText::operator=(WipedText&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

WipedText WipedText::take(std::string& source) {
  WipedText result(source);
  wipe_string(source);
  return result;
}

void WipedText::clear() noexcept {
  if (data_ != nullptr) {
    wipe_bytes(data_, capacity_);
    ::operator delete(data_, capacity_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void WipedText::reserve(std::size_t capacity) {
  if (capacity <= capacity_ || capacity == 0) return;
  char* grown = static_cast<char*>(::operator new(capacity));
  if (size_ != 0) std::memcpy(grown, data_, size_);
  const std::size_t keep = size_;
  clear();
  data_ = grown;
  size_ = keep;
  capacity_ = capacity;
}

void WipedText::push_back(char c) {
  if (size_ == capacity_) reserve(capacity_ < 32 ? 32 : capacity_ * 2);
  data_[size_++] = c;
}

void WipedText::pop_back() noexcept {
  if (size_ != 0) data_[--size_] = '\0';
}

}  // namespace kelvo
