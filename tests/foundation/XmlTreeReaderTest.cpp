#include "foundation/XmlTreeReader.h"

#include <gtest/gtest.h>

#include <boost/property_tree/info_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace pt = boost::property_tree;
using Orx::Common::ReadXmlTree;

constexpr std::size_t kLimit = 256;

// The tree as Boost's own reader builds it, the form the settings have always
// been read in; nothing when it refuses the text.
std::optional<pt::ptree> BoostTree(const std::string& xml) {
  std::istringstream in(xml);
  pt::ptree tree;
  try {
    pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
  } catch (const pt::xml_parser_error&) {
    return std::nullopt;
  }
  return tree;
}

std::string Show(const pt::ptree& tree) {
  std::ostringstream out;
  pt::write_info(out, tree);
  return out.str();
}

std::string Nested(std::size_t depth, const std::string& inner) {
  std::string xml;
  for (std::size_t i = 0; i < depth; ++i) xml += "<e a='" + std::to_string(i) + "'>";
  xml += inner;
  for (std::size_t i = 0; i < depth; ++i) xml += "</e>";
  return xml;
}

TEST(XmlTreeReaderTest, BuildsTheTreeBoostsReaderBuilt) {
  struct Case {
    const char* name;
    std::string xml;
  };
  const Case cases[] = {
      {"a settings file",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       "<!-- written by hand -->\n"
       "<Orx Version=\"2\">\n"
       "\t<OrxId>12</OrxId>\n"
       "\t<Transports>\n"
       "\t\t<unicast_server_address>localhost</unicast_server_address>\n"
       "\t\t<unicast_udp_port>7999</unicast_udp_port>\n"
       "\t\t<udp_multicast_address>239.254.42.96</udp_multicast_address>\n"
       "\t</Transports>\n"
       "\t<Systems>\n"
       "\t\t<System Type=\"KYX\" Name=\"north side\"><Key>1</Key><Enabled>TRUE</Enabled></System>\n"
       "\t\t<!-- <System Type=\"JOV\"/> -->\n"
       "\t\t<System Type='JOV'/>\n"
       "\t</Systems>\n"
       "</Orx>\n"},
      {"the same with CRLF line ends and a byte order mark",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<Orx>\r\n  <Name>two\r\n  lines</Name>\r\n"
       "  <System Type=\"a\r\nb\"/>\r\n</Orx>\r\n"},
      {"white space in texts", "<a>  x \t\n y  <b> in  b </b>  z  <c/>\t</a>"},
      {"texts beside comments, CDATA and instructions",
       "<a> one <!-- c1 --> two <![CDATA[  raw  <b>&amp;  ]]> three <?pi x?> four </a>"},
      {"predefined entities and character references",
       "<a>&amp;&lt;&gt;&quot;&apos; &#65;&#x42;&#x20AC;&#128512; &#1a; &nbsp; & &amp</a>"},
      {"references that make white space", "<a>&#32;x&#10; &#32;</a><b>x &#32;</b><c>&#32;</c>"},
      {"attribute values",
       "<a k=\"&lt;1&gt; &amp; 'q' &#x41;\" l='\"2\"  \t x ' m=\"\" n=\"line\nbreak\" o = \"spaced\" p=\"a>b<c\"/>"},
      {"twin attributes and elements", "<a k=\"1\" k=\"2\"><b>1</b><b>2</b><b/></a>"},
      {"comments keep their text", "<a><!--  spaced  & <b>  --><!----><b/><!-- - --></a>"},
      {"comments and CDATA beside the root", "<!-- one --><![CDATA[ top ]]><a/><!-- two -->"},
      {"a document type with an internal subset",
       "<!DOCTYPE Orx [\n  <!ENTITY e \"x>y\">\n  <!ELEMENT Orx ANY>\n]>\n<Orx><x>&e;</x></Orx>"},
      {"instructions and declarations", "<?xml version='1.0'?><?style a > b ?><a><?xml in?>x<?p?></a><?end?>"},
      {"names and texts beyond ASCII", "<Système nom=\"Überlingen\">Zürich — 東京</Système>"},
      {"two elements at the top", "<a>1</a>\n<b>2</b>"},
      {"an empty text", ""},
      {"only white space", " \n\t\r\n"},
      {"only a comment", "<!-- nothing else -->"},
      {"nesting at the limit", Nested(kLimit, " deep <f/> ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<pt::ptree> want = BoostTree(c.xml);
    ASSERT_TRUE(want) << "the case must be one Boost's reader takes";
    pt::ptree got;
    try {
      got = ReadXmlTree(c.xml, kLimit);
    } catch (const pt::xml_parser_error& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_TRUE(got == *want) << "got:\n" << Show(got) << "want:\n" << Show(*want);
  }
}

TEST(XmlTreeReaderTest, RefusesMalformedTextWithItsLine) {
  struct Case {
    const char* name;
    std::string xml;
    unsigned long line;
    bool boostRefusedIt;  // false: Boost's reader took it, skipping what it did not know
  };
  const Case cases[] = {
      {"an element left open", "<a>\n<b>\n</b>\n", 4, true},
      {"an end without a start", "<a/>\n</b>", 2, true},
      {"an unquoted attribute", "<a\nk=1/>", 2, true},
      {"an attribute value left open", "<a k=\"1>\n</a>", 1, true},
      {"a comment left open", "<a/>\n<!-- x", 2, true},
      {"a CDATA section left open", "<a>\n<![CDATA[ x</a>", 2, true},
      {"an instruction left open", "<a/><?pi x", 1, true},
      {"text before the root", "x<a/>", 1, true},
      {"text after the root", "<a/>\n\nx", 3, true},
      {"a character reference without its semicolon", "<a>\n&#65 </a>", 2, true},
      {"a character reference beyond Unicode", "<a k='&#x110000;'/>", 1, true},
      {"a NUL inside the root", std::string("<a>x\0</a>", 9), 1, true},
      {"a NUL after the root", std::string("<a>x</a>\n\0junk<", 15), 2, false},
      {"an end tag of another name", "<a>\n</b>", 2, false},
      {"an unknown declaration", "<a>\n<![ x ]>\n</a>", 2, false},
      {"a declaration that is no document type", "<!ELEMENT a ANY>\n<a/>", 1, false},
      {"an instruction without a target", "<a><? x ?></a>", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!BoostTree(c.xml), c.boostRefusedIt);
    try {
      ReadXmlTree(c.xml, kLimit);
      ADD_FAILURE() << "accepted";
    } catch (const pt::xml_parser_error& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_FALSE(e.message().empty());
      EXPECT_TRUE(e.filename().empty());
    }
  }
}

// A text with a NUL byte is no UTF-8 text: refused wherever the NUL stands,
// with the reason that is true, never read as the text before it (a file
// that begins with one would pass for empty settings).
TEST(XmlTreeReaderTest, ATextWithANulByteIsRefusedAsNotUtf8) {
  const auto utf16 = [](const std::string& ascii, bool bigEndian, bool mark) {
    std::string text = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : ascii) text += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return text;
  };
  const std::string settings = "<?xml version=\"1.0\"?>\n<Orx><OrxId>7</OrxId></Orx>\n";
  struct Case {
    const char* name;
    std::string xml;
    std::string message;
  };
  const Case cases[] = {
      {"one NUL before good settings", std::string(1, '\0') + settings,
       "the text holds a NUL byte (at octet 0): it is not UTF-8 text"},
      {"a NUL in the middle", settings.substr(0, 30) + '\0' + settings.substr(30),
       "the text holds a NUL byte (at octet 30): it is not UTF-8 text"},
      {"UTF-16 without a byte order mark", utf16(settings, false, false),
       "the text is UTF-16, not UTF-8 (it holds NUL bytes)"},
      {"UTF-16 big-endian without a byte order mark", utf16(settings, true, false),
       "the text is UTF-16, not UTF-8 (it holds NUL bytes)"},
      {"UTF-16 with its byte order mark", utf16(settings, false, true),
       "the text is UTF-16, not UTF-8 (it holds NUL bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReadXmlTree(c.xml, kLimit);
      ADD_FAILURE() << "accepted";
    } catch (const pt::xml_parser_error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

}  // namespace
