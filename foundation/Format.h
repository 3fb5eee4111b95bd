#pragma once
// "%1%"-style formatting. Values are rendered by the rules of the log
// statements: booleans as true/false, 8-bit integers as numbers, wide text as
// UTF-8, error codes by their message, enumerations through their printers,
// null shared pointers as "std::shared_ptr<T>(nullptr)".

#include <boost/core/demangle.hpp>
#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <charconv>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace format_detail {

// One piece of a parsed format text: literal characters, then optionally a
// value.
struct Segment {
  std::size_t literalBegin;  // into the format text
  std::size_t literalSize;
  int argument;  // 0-based value index after the literal, -1 for none
};

// Splits a text made only of "%N%" placeholders, "%%" and other characters
// into segments; argumentCount is the highest placeholder number. False for
// a text with any other directive (or a malformed one), which only
// Boost.Format itself can handle.
bool ParsePlaceholders(std::string_view text, std::vector<Segment>& segments, int& argumentCount);

void AppendUtf8(std::string& out, std::wstring_view text);
void AppendDouble(std::string& out, double value);

template <class T, class = void>
struct HasStreamOperator : std::false_type {};
template <class T>
struct HasStreamOperator<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class T>
void AppendValue(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += value;
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    out.append(value.data(), value.size());
  } else if constexpr (std::is_same_v<T, char>) {
    out += value;
  } else if constexpr (std::is_same_v<T, std::wstring>) {
    AppendUtf8(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    // signed/unsigned char are 8-bit integers here: print the number.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
  } else if constexpr (std::is_floating_point_v<T>) {
    AppendDouble(out, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, boost::system::error_code> || std::is_same_v<T, std::error_code>) {
    out += value.message();
  } else if constexpr (IsSharedPtr<T>::value) {
    if (value) {
      AppendValue(out, *value);
    } else {
      out += "std::shared_ptr<";
      out += boost::core::demangle(typeid(typename T::element_type).name());
      out += ">(nullptr)";
    }
  } else if constexpr (std::is_base_of_v<std::exception, T>) {
    out += value.what();
  } else if constexpr (HasStreamOperator<T>::value) {
    std::ostringstream os;
    os << value;
    out += os.str();
  } else if constexpr (std::is_enum_v<T>) {
    // An enumeration without a printer of its own: its type name and number.
    out += boost::core::demangle(typeid(T).name());
    out += '(';
    AppendValue(out, static_cast<std::underlying_type_t<T>>(value));
    out += ')';
  } else {
    static_assert(HasStreamOperator<T>::value, "no rendering for this log value type");
  }
}

}  // namespace format_detail

// Builds a text from a format text with "%N%" placeholders and the values
// fed one after another. Malformed text, too many or too few values are
// reported by throwing Boost.Format's errors. Texts with other Boost.Format
// directives are handed to Boost.Format itself.
class Format {
 public:
  explicit Format(std::string text);
  Format(const Format&) = delete;
  Format& operator=(const Format&) = delete;
  ~Format();

  template <class T>
  Format& operator%(const T& value) {
    std::string rendered;
    format_detail::AppendValue(rendered, value);
    Feed(std::move(rendered));
    return *this;
  }
  Format& operator%(const char* value) { return *this % std::string(value ? value : ""); }
  Format& operator%(const wchar_t* value) { return *this % std::wstring(value ? value : L""); }

  const std::string& str();
  const char* c_str() { return str().c_str(); }

 private:
  using Segment = format_detail::Segment;

  void Feed(std::string rendered);

  std::string format_;
  std::vector<Segment> segments_;
  std::vector<std::string> values_;
  int argumentCount_ = 0;
  std::optional<boost::format> fallback_;
  bool done_ = false;
  std::string text_;
};
