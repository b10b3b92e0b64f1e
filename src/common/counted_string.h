#ifndef ECHOFORGE_COMMON_COUNTED_STRING_H_
#define ECHOFORGE_COMMON_COUNTED_STRING_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace echoforge {

// Text of at most N characters, as the products store it behind a length
// byte. A longer text is cut to N without a message. Comparison is exact:
// upper and lower case differ and nothing is trimmed.
template <std::size_t N>
class CountedString {
 public:
  static constexpr std::size_t kCapacity = N;

  CountedString() = default;
  CountedString(std::string_view text) { Assign(text); }  // NOLINT: cuts like a store

  void Assign(std::string_view text) { value_.assign(text.substr(0, N)); }
  void RemoveFirst() { value_.erase(0, 1); }

  std::string_view view() const { return value_; }
  const std::string& str() const { return value_; }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }
  char front() const { return value_.front(); }

  friend bool operator==(const CountedString& a, const CountedString& b) {
    return a.value_ == b.value_;
  }

 private:
  std::string value_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_COUNTED_STRING_H_
