// WipedText: the one container for the access code. It owns a heap buffer
// that is overwritten with zero bytes over its whole allocated size whenever
// the value is destroyed or replaced, so no stale copy of the code stays in
// freed memory. Copying is explicit (`clone`); moving transfers the buffer.
// Not synchronised: one owner at a time, like any value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo {

class WipedText {
 public:
  WipedText() noexcept = default;
  explicit WipedText(std::string_view text);
  ~WipedText();

  WipedText(WipedText&& other) noexcept;
  WipedText& operator=(WipedText&& other) noexcept;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;

  // Takes the text of `source` and wipes `source`'s whole buffer.
  static WipedText take(std::string& source);

  // An independent copy with its own buffer.
  WipedText clone() const { return WipedText(view()); }

  std::string_view view() const noexcept { return {data_, size_}; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Wipes and releases the buffer; the value becomes empty.
  void clear() noexcept;

  // Appends one byte, growing (and wiping the old buffer) as needed.
  void push_back(char c);
  void pop_back() noexcept;

 private:
  void reserve(std::size_t capacity);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites `size` bytes at `data` with zeros in a way the optimiser keeps.
void wipe_bytes(void* data, std::size_t size) noexcept;

// Wipes the whole buffer of `text` (its capacity, not only its size) and empties it.
void wipe_string(std::string& text) noexcept;

}  // namespace kelvo
