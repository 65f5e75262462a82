#pragma once
// Text that holds a secret (an API key). Its buffer is overwritten with zeros
// when it is released, moved from or outgrown, and it is never copied
// implicitly; a short text lives inside the object, so that is wiped too.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include <openssl/crypto.h>

namespace mivo {

class SecureString {
 public:
  SecureString() = default;
  // One allocation of exactly the needed size.
  explicit SecureString(std::string_view text) { append(text); }
  // Takes over the buffer of `s` and wipes whatever stays behind in it.
  static SecureString take(std::string& s) {
    SecureString out;
    out.s_ = std::move(s);
    wipe(s);
    return out;
  }

  SecureString(const SecureString&) = delete;
  SecureString& operator=(const SecureString&) = delete;
  SecureString(SecureString&& o) noexcept : s_(std::move(o.s_)) { wipe(o.s_); }
  SecureString& operator=(SecureString&& o) noexcept {
    if (this != &o) {
      wipe(s_);
      s_ = std::move(o.s_);
      wipe(o.s_);
    }
    return *this;
  }
  ~SecureString() { wipe(s_); }

  // Grows by moving into a new buffer and wiping the old one.
  void reserve(std::size_t n) {
    if (n <= s_.capacity()) return;
    std::string bigger;
    bigger.reserve(n);
    bigger.append(s_);
    wipe(s_);
    s_.swap(bigger);
    wipe(bigger);
  }
  void append(std::string_view text) {
    if (s_.size() + text.size() > s_.capacity()) reserve(std::max(s_.size() + text.size(), 2 * s_.capacity()));
    s_.append(text);
  }
  void push_back(char c) { append(std::string_view(&c, 1)); }

  std::string_view view() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  friend bool operator==(const SecureString& a, std::string_view b) { return a.view() == b; }

  // Zeroes the whole capacity of `s` and empties it.
  static void wipe(std::string& s) {
    OPENSSL_cleanse(s.data(), s.capacity());
    s.clear();
  }

 private:
  std::string s_;
};

}  // namespace mivo
