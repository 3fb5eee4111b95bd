#include "foundation/XmlTreeReader.h"

#include <boost/property_tree/xml_parser.hpp>

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Utf8Text.h"

namespace Orx::Common {

namespace pt = boost::property_tree;

namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A digit of a character reference; hexadecimal letters count in decimal
// references too, as they always have in these files.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Finds the line of a place in the text as it was given, for error messages.
class Lines {
 public:
  explicit Lines(const std::string& original) : original_(original) {}
  unsigned long At(std::size_t offset) const {
    offset = std::min(offset, original_.size());
    return static_cast<unsigned long>(
        1 + std::count(original_.begin(), original_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
  }
  [[noreturn]] void Fail(const std::string& message, std::size_t offset) const {
    throw pt::xml_parser_error(message, "", At(offset));
  }

 private:
  const std::string& original_;
};

// Whether the start tag whose name begins at `nameAt` ends in "/>"; a '>'
// outside quotes ends it.
bool WrittenSelfClosing(const std::string& xml, std::size_t nameAt) {
  char quote = 0;
  for (std::size_t i = nameAt; i < xml.size(); ++i) {
    if (quote != 0) {
      if (xml[i] == quote) quote = 0;
    } else if (xml[i] == '"' || xml[i] == '\'') {
      quote = xml[i];
    } else if (xml[i] == '>') {
      return xml[i - 1] == '/';
    }
  }
  return false;
}

class Converter {
 public:
  Converter(const char* buffer, const Lines& lines) : buffer_(buffer), lines_(lines) {}

  // An attribute value: references expanded, white space kept.
  std::string AttributeValue(const char* raw) const { return Expand(raw, false); }

  // A text between two pieces of markup: leading white space dropped, runs
  // of white space made one space, then one trailing space dropped.
  std::string Text(const char* raw) const {
    while (IsXmlSpace(*raw)) ++raw;
    if (*raw == '\0') return {};
    std::string text = Expand(raw, true);
    if (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

 private:
  std::size_t OffsetOf(const char* p) const { return static_cast<std::size_t>(p - buffer_); }

  void AppendCodePoint(std::string& out, unsigned long code, const char* at) const {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x110000) {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      lines_.Fail("invalid numeric character entity", OffsetOf(at));
    }
  }

  std::string Expand(const char* src, bool collapseSpace) const {
    static constexpr struct {
      std::string_view name;
      char value;
    } kEntities[] = {{"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&gt;", '>'}, {"&lt;", '<'}};
    std::string out;
    out.reserve(std::strlen(src));
    while (*src != '\0') {
      if (*src == '&') {
        const auto named = std::find_if(std::begin(kEntities), std::end(kEntities), [src](const auto& e) {
          return std::strncmp(src, e.name.data(), e.name.size()) == 0;
        });
        if (named != std::end(kEntities)) {
          out += named->value;
          src += named->name.size();
          continue;
        }
        if (src[1] == '#') {
          const char* const start = src;
          const bool hex = src[2] == 'x';
          src += hex ? 3 : 2;
          // Wraps as the number it is kept in does; only the final value counts.
          unsigned long code = 0;
          for (int digit; (digit = DigitValue(*src)) >= 0; ++src) {
            code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
          }
          AppendCodePoint(out, code, start);
          if (*src != ';') lines_.Fail("expected ;", OffsetOf(src));
          ++src;
          continue;
        }
      }
      if (collapseSpace && IsXmlSpace(*src)) {
        out += ' ';
        while (IsXmlSpace(*src)) ++src;
        continue;
      }
      out += *src++;
    }
    return out;
  }

  const char* buffer_;
  const Lines& lines_;
};

// Whether a text that holds NUL bytes is UTF-16: a byte order mark, or its
// first characters each with one byte NUL (ASCII in UTF-16 without a mark).
bool LooksLikeUtf16(std::string_view text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
  const std::size_t pairs = std::min<std::size_t>(text.size() / 2, 32);
  if (pairs == 0) return false;
  bool little = true;
  bool big = true;
  for (std::size_t i = 0; i < pairs; ++i) {
    const char first = text[2 * i];
    const char second = text[2 * i + 1];
    little = little && first != '\0' && second == '\0';
    big = big && first == '\0' && second != '\0';
  }
  return little || big;
}

// Whether a text holds more than `bound` elements, attributes and comments:
// start tags, each attribute's '=' outside its quotes, and comments, counted
// before the parse, whose nodes take memory too. End tags, CDATA, document
// types and processing instructions are passed over as the parser passes
// them. Where the text is too deep, or holds a construct this count does not
// know, it gives up and leaves the fault to the parse and the tree, which
// say where it is.
bool HoldsMoreEntriesThan(std::string_view xml, std::size_t bound, std::size_t maxNesting) {
  std::size_t count = 0;
  std::size_t depth = 0;
  std::size_t i = 0;
  // Past `end` from i, outside quotes when asked; false when it never comes.
  const auto skipPast = [&](std::string_view end) {
    const std::size_t at = xml.find(end, i);
    i = at == std::string_view::npos ? xml.size() : at + end.size();
    return at != std::string_view::npos;
  };
  while (count <= bound) {
    i = xml.find('<', i);
    if (i == std::string_view::npos) return false;
    const std::string_view rest = xml.substr(i);
    if (rest.starts_with("<!--")) {
      ++count;
      i += 4;
      if (!skipPast("-->")) return false;
    } else if (rest.starts_with("<![CDATA[")) {
      if (!skipPast("]]>")) return false;
    } else if (rest.starts_with("<?")) {
      if (!skipPast("?>")) return false;
    } else if (rest.starts_with("<!DOCTYPE")) {
      // Its internal subset may hold '>' in quotes and in its brackets.
      char quote = 0;
      int brackets = 0;
      for (i += 9; i < xml.size(); ++i) {
        const char c = xml[i];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++brackets;
        } else if (c == ']') {
          --brackets;
        } else if (c == '>' && brackets <= 0) {
          break;
        }
      }
    } else if (rest.starts_with("<!")) {
      return false;  // unknown to this count: the parse judges it
    } else if (rest.starts_with("</")) {
      if (depth > 0) --depth;
      if (!skipPast(">")) return false;
    } else {
      ++count;
      char quote = 0;
      for (++i; i < xml.size(); ++i) {
        const char c = xml[i];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=') {
          ++count;
        } else if (c == '>') {
          break;
        }
      }
      if (i < xml.size() && xml[i - 1] != '/' && ++depth > maxNesting) return false;  // the tree says so
    }
  }
  return true;
}

}  // namespace

pt::ptree ReadXmlTree(std::string xml, std::size_t maxNesting) {
  const Lines lines(xml);
  // XML text holds no NUL. A file that does is not UTF-8 text (UTF-16, or
  // damaged): stopping at its first NUL, as a C string would, passed a
  // file beginning with one for empty settings.
  if (const std::size_t nul = xml.find('\0'); nul != std::string::npos) {
    lines.Fail(LooksLikeUtf16(xml) ? "the text is UTF-16, not UTF-8 (it holds NUL bytes)"
                                   : "the text holds a NUL byte (at octet " + std::to_string(nul) +
                                         "): it is not UTF-8 text",
               nul);
  }
  // Text in another encoding (Latin-1, a Windows code page) would be taken
  // octet for octet: a value it holds would be read as something else.
  if (const std::size_t bad = FirstInvalidUtf8(xml); bad != std::string::npos) {
    lines.Fail("the text is not UTF-8 (octet " + std::to_string(bad) + " is not part of a UTF-8 character)", bad);
  }
  // Bounded before the parse, whose nodes take memory too.
  if (HoldsMoreEntriesThan(xml, kMaxXmlTreeEntries, maxNesting)) {
    lines.Fail("the text holds more than " + std::to_string(kMaxXmlTreeEntries) +
                   " elements, attributes and comments, more than settings may hold",
               0);
  }
  // pugixml parses in place and keeps the last character of its buffer for
  // itself; a trailing space keeps the text's own last character in play.
  std::string buffer = xml + ' ';

  pugi::xml_document document;
  // Entities, line ends and white space are left alone here and handled
  // below; top-level text is kept so that it can be refused.
  const unsigned int options = pugi::parse_cdata | pugi::parse_comments | pugi::parse_fragment;
  const pugi::xml_parse_result parsed =
      document.load_buffer_inplace(buffer.data(), buffer.size(), options, pugi::encoding_utf8);
  // pugixml keeps the part it parsed before an error: that part is converted
  // first, so that the first fault of the text is the one reported (deep
  // nesting that is never closed is refused as too deep, not as unclosed).
  const Converter convert(buffer.data(), lines);
  const auto offsetOf = [&buffer](const char* p) { return static_cast<std::size_t>(p - buffer.data()); };

  pt::ptree root;
  // The tree each open element's children go into; the root's first.
  std::vector<pt::ptree*> open{&root};
  pugi::xml_node node = document.first_child();
  while (node) {
    pt::ptree& parent = *open.back();
    bool descend = false;
    switch (node.type()) {
      case pugi::node_element: {
        // An empty element written "<e/>" opens no level: it may sit just
        // below the limit, as it always could.
        if (open.size() > maxNesting && !WrittenSelfClosing(xml, offsetOf(node.name()))) {
          lines.Fail("elements are nested deeper than " + std::to_string(maxNesting) + " levels",
                     offsetOf(node.name()));
        }
        pt::ptree& element = parent.push_back(std::make_pair(std::string(node.name()), pt::ptree()))->second;
        if (node.first_attribute()) {
          pt::ptree& attributes =
              element.push_back(std::make_pair(pt::xml_parser::xmlattr<std::string>(), pt::ptree()))->second;
          for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            attributes.push_back(std::make_pair(std::string(a.name()), pt::ptree(convert.AttributeValue(a.value()))));
          }
        }
        if (node.first_child()) {
          open.push_back(&element);
          descend = true;
        }
        break;
      }
      case pugi::node_pcdata:
        if (open.size() == 1) {
          const char* text = node.value();
          while (IsXmlSpace(*text)) ++text;
          lines.Fail("expected <", offsetOf(text));
        }
        parent.data() += convert.Text(node.value());
        break;
      case pugi::node_cdata:
        parent.data() += node.value();
        break;
      case pugi::node_comment:
        parent.push_back(std::make_pair(pt::xml_parser::xmlcomment<std::string>(), pt::ptree(node.value())));
        break;
      default:
        break;
    }
    if (descend) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      if (node.type() == pugi::node_element) {
        open.pop_back();
      } else {
        node = pugi::xml_node();
      }
    }
    if (node) node = node.next_sibling();
  }
  if (!parsed) lines.Fail(parsed.description(), static_cast<std::size_t>(parsed.offset));
  return root;
}

}  // namespace Orx::Common
