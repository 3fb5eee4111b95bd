/*
 * Reads and writes the typed settings of one XML element through the tree its Helper gives, and
 * loads, parses and saves whole documents. Text becomes a value in FromText (bool through
 * BoolTranslator, numbers through ParseUnsigned), and a value becomes text in ToText. Convert
 * turns a failed read into ptree_bad_data holding the element's text, which DescribeReadError
 * later quotes. Get writes a missing default back through Set, so Changed fires on reads too.
 * LoadFromFile bounds and reads the file, and LoadFromString swaps in the parsed tree only after
 * parsing succeeded.
 */
#include "foundation/GenericConfigBase.h"

#include <boost/core/demangle.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>
#include <typeinfo>

#include "foundation/Log.h"
#include "foundation/XmlTreeReader.h"

namespace Orx::Common {

namespace pt = boost::property_tree;

namespace {

// The six characters std::isspace accepts in the "C" locale, tested without the locale or the
// signedness of char.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool EqualsTrueIgnoringCase(const std::string& text) {
  static constexpr char kTrue[] = "TRUE";
  // Only ASCII lowercase letters are folded, so "True" and "tRuE" match, while a text of any other
  // length, such as " TRUE", reads as false.
  if (text.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kTrue[i]) return false;
  }
  return true;
}

// Decimal text with white space around it, as stream extraction reads it,
// except that a minus sign is refused: extraction would wrap "-1" to the
// type's maximum, a port of 65535 nobody asked for.
template <class T>
std::optional<T> ParseUnsigned(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  // One leading '+' is allowed, but a '-' is never skipped: "-1" reaches the digit loop with no
  // digit and gives nothing.
  if (i < text.size() && text[i] == '+') ++i;
  const std::size_t firstDigit = i;
  unsigned long long value = 0;
  constexpr unsigned long long kMax = std::numeric_limits<T>::max();
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    // Checked after each digit, so value is at most kMax before it is multiplied. For unsigned
    // short, "70000" stops at 70000 > 65535. For the types instantiated here, value*10+9 stays far
    // inside unsigned long long.
    if (value > kMax) return std::nullopt;
    ++i;
  }
  // A text with no digits at all, such as "", "  " or "+", gives nothing.
  if (i == firstDigit) return std::nullopt;
  while (i < text.size() && IsSpace(text[i])) ++i;
  // Anything left after the trailing white space, such as "80x" or "8 0", refuses the whole text.
  if (i != text.size()) return std::nullopt;
  return static_cast<T>(value);
}

template <class T>
std::optional<T> FromText(const std::string& text) {
  if constexpr (std::is_same_v<T, bool>) {
    // Only the empty text fails to convert to bool; "yes" reads as false.
    boost::optional<bool> value = GenericConfigBase::BoolTranslator().get_value(text);
    if (!value) return std::nullopt;
    return *value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return text;
  } else {
    return ParseUnsigned<T>(text);
  }
}

template <class T>
std::string ToText(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    // put_value returns a text for both inputs, "TRUE" or "FALSE".
    return *GenericConfigBase::BoolTranslator().put_value(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else {
    // Numbers are written in plain decimal, which ParseUnsigned reads back.
    return std::to_string(value);
  }
}

template <class T>
T Convert(const pt::ptree& node) {
  std::optional<T> value = FromText<T>(node.data());
  if (!value) {
    // The element's own text becomes the exception's data, which DescribeReadError quotes.
    throw pt::ptree_bad_data(
        std::string("conversion of data to type \"") + boost::core::demangle(typeid(T).name()) + "\" failed",
        node.data());
  }
  return *value;
}

}  // namespace

boost::optional<bool> GenericConfigBase::BoolTranslator::get_value(const std::string& text) const {
  // Empty text gives no value, which Convert reports as a failed conversion.
  if (text.empty()) return boost::none;
  return EqualsTrueIgnoringCase(text);
}

boost::optional<std::string> GenericConfigBase::BoolTranslator::put_value(bool value) const {
  return std::string(value ? "TRUE" : "FALSE");
}

GenericConfigBase::GenericConfigBase(std::unique_ptr<Helper> helper) : helper_(std::move(helper)) {}

GenericConfigBase::~GenericConfigBase() = default;

template <class T>
T GenericConfigBase::Get(std::string key, const T& defaultValue) {
  // The key is split on '.': "net.port" finds the child port of the child net. A conversion error
  // propagates from here before anything is written.
  if (boost::optional<pt::ptree&> node = Tree().get_child_optional(pt::ptree::path_type(key, '.'))) {
    return Convert<T>(*node);
  }
  // A missing key is filled with the default, so the next read finds it. Changed fires, and a
  // manager that is not read-only answers it by saving the file.
  Set<T>(std::move(key), defaultValue);
  return defaultValue;
}

template <class T>
std::optional<T> GenericConfigBase::GetOrReport(std::string key, const T& defaultValue, const char* consequence) {
  // Only ptree_error and its kinds are caught; other exceptions pass to the caller.
  try {
    return Get<T>(key, defaultValue);
  } catch (const pt::ptree_error& e) {
    ReportUnusable(key, e, consequence);
    return std::nullopt;
  }
}

void GenericConfigBase::ReportUnusable(const std::string& key, const std::exception& error, const char* consequence) {
  Log(LogLevel_Error, "Unusable setting %1%; %2%", DescribeReadError(key, error), consequence);
}

unsigned short GenericConfigBase::RefusePortZero(const std::string& key, unsigned short port) const {
  if (port != 0) return port;
  // The element exists here: GetRequired throws for a missing key, and Get writes its default
  // first, so get_child finds it.
  throw pt::ptree_bad_data("port 0 is no fixed port: the system would choose one at random, which no peer can reach",
                           Tree().get_child(pt::ptree::path_type(key, '.')).data());
}

unsigned short GenericConfigBase::GetRequiredPort(std::string key) {
  return RefusePortZero(key, GetRequired<unsigned short>(key));
}

std::optional<unsigned short> GenericConfigBase::GetPortOrReport(std::string key, unsigned short defaultValue,
                                                                 const char* consequence) {
  try {
    // A default of 0 is refused too, after Get has already written it back.
    return RefusePortZero(key, Get<unsigned short>(key, defaultValue));
  } catch (const pt::ptree_error& e) {
    ReportUnusable(key, e, consequence);
    return std::nullopt;
  }
}

std::string GenericConfigBase::DescribeReadError(const std::string& key, const std::exception& error) {
  std::string text = "\"" + key + "\"";
  // Key "net.port" holding "abc" gives "\"net.port\" holds \"abc\" (...)". Other errors give only
  // the quoted key and what().
  if (const auto* bad = dynamic_cast<const pt::ptree_bad_data*>(&error)) {
    try {
      // The data is held as boost::any; a bad_data whose data is not a std::string just leaves out
      // the "holds" part.
      text += " holds \"" + bad->data<std::string>() + "\"";
    } catch (const boost::bad_any_cast&) {
    }
  }
  return text + " (" + error.what() + ")";
}

template <class T>
T GenericConfigBase::GetRequired(std::string key) {
  // Reads through the const tree, so unlike Get it writes nothing and never fires Changed.
  const pt::ptree& tree = Tree();
  boost::optional<const pt::ptree&> node = tree.get_child_optional(pt::ptree::path_type(key, '.'));
  if (!node) throw pt::ptree_bad_path("No such node (" + key + ")", pt::ptree::path_type(key, '.'));
  return Convert<T>(*node);
}

template <class T>
void GenericConfigBase::Set(std::string key, const T& value) {
  // put() replaces the first node on the path, or appends every missing one.
  Tree().put(pt::ptree::path_type(key, '.'), ToText(value));
  // Changed carries the value as T, not as its text: an unsigned short 80 rather than "80".
  Changed(key, boost::any(value));
}

// The templates are defined only in this file, so these four types are the only ones other files
// can link against.
template bool GenericConfigBase::Get<bool>(std::string, const bool&);
template unsigned int GenericConfigBase::Get<unsigned int>(std::string, const unsigned int&);
template unsigned short GenericConfigBase::Get<unsigned short>(std::string, const unsigned short&);
template std::string GenericConfigBase::Get<std::string>(std::string, const std::string&);
template std::optional<bool> GenericConfigBase::GetOrReport<bool>(std::string, const bool&, const char*);
template std::optional<unsigned int> GenericConfigBase::GetOrReport<unsigned int>(std::string, const unsigned int&,
                                                                                   const char*);
template std::optional<unsigned short> GenericConfigBase::GetOrReport<unsigned short>(std::string,
                                                                                       const unsigned short&,
                                                                                       const char*);
template bool GenericConfigBase::GetRequired<bool>(std::string);
template unsigned int GenericConfigBase::GetRequired<unsigned int>(std::string);
template unsigned short GenericConfigBase::GetRequired<unsigned short>(std::string);
template std::string GenericConfigBase::GetRequired<std::string>(std::string);
template void GenericConfigBase::Set<bool>(std::string, const bool&);
template void GenericConfigBase::Set<unsigned int>(std::string, const unsigned int&);
template void GenericConfigBase::Set<unsigned short>(std::string, const unsigned short&);
template void GenericConfigBase::Set<std::string>(std::string, const std::string&);

std::string GenericConfigBase::GetAttribute(std::string name) const {
  // The '\0' separator keeps "<xmlattr>" a single path step; property_tree's XML reader stores
  // attributes under that child.
  boost::optional<const pt::ptree&> attributes = Tree().get_child_optional(pt::ptree::path_type("<xmlattr>", '\0'));
  // An element with no attributes and a missing attribute both give the empty text.
  if (!attributes) return "";
  boost::optional<const pt::ptree&> attribute = attributes->get_child_optional(pt::ptree::path_type(name, '.'));
  return attribute ? attribute->data() : std::string();
}

bool GenericConfigBase::LoadFromFile(std::wstring path) {
  const std::filesystem::path file(path);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  // Only a regular file: reading a FIFO would wait for a writer.
  if (ec || !std::filesystem::is_regular_file(status)) return false;
  // The UTF-8 name is used only in error messages.
  const std::u8string name8 = file.u8string();
  const std::string name(name8.begin(), name8.end());
  // A file far larger than any settings (a damaged or sparse one) is refused
  // before it is read: reading it whole took the memory and the time of
  // the service's start.
  const std::string bound = std::to_string(kMaxFileOctets);
  // A size that cannot be read (ec set) does not refuse the file; the read loop below still
  // enforces the bound.
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (!ec && size > kMaxFileOctets) {
    throw pt::xml_parser_error("the file holds " + std::to_string(size) + " octets, more than the " + bound +
                                   " a settings file may hold; it is not read",
                               name, 0);
  }
  // A file that exists but cannot be read is reported as not loaded, rather
  // than replacing the settings with an empty tree.
  std::ifstream in(file);
  if (!in.is_open()) return false;
  std::string content;
  char chunk[4096];
  // The last read stops short at end of file and fails, but gcount still holds what it got, so
  // that partial chunk is appended before the break below.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    content.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Checked after each chunk, so at most 4096 octets past the bound are held before the throw.
    if (content.size() > kMaxFileOctets) {
      throw pt::xml_parser_error("the file grew past the " + bound + " octets a settings file may hold while it was read",
                                 name, 0);
    }
    if (!in) break;
  }
  // A read error, unlike end of file, reports the file as not loaded and leaves the tree
  // unchanged.
  if (in.bad()) return false;
  try {
    LoadFromString(std::move(content));
  } catch (const pt::xml_parser_error& e) {
    // The parser read a text, not the file: whoever reports the error
    // should be able to say which file it is.
    throw pt::xml_parser_error(e.message(), name, e.line());
  }
  return true;
}

void GenericConfigBase::LoadFromString(std::string xml) {
  pt::ptree parsed = ReadXmlTree(std::move(xml), kMaxNesting);
  // The tree is replaced only after parsing succeeded; the swap also replaces this element's own
  // text and attributes.
  Tree().swap(parsed);
}

std::string GenericConfigBase::ToString() const {
  std::ostringstream out;
  // One tab per level, under an XML declaration that names utf-8.
  pt::write_xml(out, Tree(), pt::xml_writer_make_settings<std::string>('\t', 1, "utf-8"));
  return out.str();
}

bool GenericConfigBase::SaveToFile(std::wstring path) const {
  // The text is built before the file is opened and truncated.
  const std::string text = ToString();
  // Nothing but a regular file (or none) is written: opening a FIFO would wait for a reader.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(std::filesystem::path(path), ec);
  // A status error leaves exists false, so a path that cannot be examined is still tried.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return false;
  std::ofstream out(std::filesystem::path(path), std::ios::out | std::ios::trunc);
  if (!out.is_open()) return false;
  out << text;
  out.flush();
  // The flush comes first, so a write error still held in the buffer shows in the returned state.
  return static_cast<bool>(out);
}

void GenericConfigBase::PostLoad() {
  struct ClearOnExit {
    bool& flag;
    ~ClearOnExit() { flag = false; }
  } clear{loading_};
  // The guard clears loading_ even when OnLoaded throws, so IsLoading is true only while OnLoaded
  // runs.
  loading_ = true;
  OnLoaded();
}

}  // namespace Orx::Common
