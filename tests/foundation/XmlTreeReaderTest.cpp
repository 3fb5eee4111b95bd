/*
 * Checks ReadXmlTree against Boost's own property-tree XML reader. Every text Boost takes must
 * yield an equal tree. Malformed text, text with NUL bytes or octets that are not UTF-8, and text
 * with too many elements, attributes and comments must each raise xml_parser_error with the
 * expected line or message. BoostTree builds the reference tree, Show prints trees for failure
 * output, and Nested builds deep documents. Each test walks a table of named cases under
 * SCOPED_TRACE, so a failure names its case, and every call passes the same nesting limit.
 */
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

// Nesting limit passed to every ReadXmlTree call; the deepest accepted case, Nested(kLimit, ...),
// sits exactly at it.
constexpr std::size_t kLimit = 256;

// The tree as Boost's own reader builds it, the form the settings have always
// been read in; nothing when it refuses the text.
std::optional<pt::ptree> BoostTree(const std::string& xml) {
  std::istringstream in(xml);
  pt::ptree tree;
  try {
    // The reference is read with trim_whitespace, so every comparison expects the new reader to
    // trim texts the same way.
    pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
  } catch (const pt::xml_parser_error&) {
    // Only Boost's parser error counts as a refusal; callers take an empty optional to mean Boost
    // refused the text.
    return std::nullopt;
  }
  return tree;
}

// Prints a tree in Boost's INFO format so a mismatch shows both trees in readable form.
std::string Show(const pt::ptree& tree) {
  std::ostringstream out;
  pt::write_info(out, tree);
  return out.str();
}

// Wraps inner in depth nested <e> elements, each with an attribute a holding its index; depth 2
// with inner "x" gives <e a='0'><e a='1'>x</e></e>.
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
    // A case Boost itself refuses would leave nothing to compare against, so it stops the test
    // rather than passing unchecked.
    ASSERT_TRUE(want) << "the case must be one Boost's reader takes";
    pt::ptree got;
    // A refusal from the new reader is recorded as a failure, and the loop goes on with the next
    // case instead of abandoning the table.
    try {
      got = ReadXmlTree(c.xml, kLimit);
    } catch (const pt::xml_parser_error& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    // ptree equality compares data and children in order, so texts, attributes and comments must
    // land exactly where Boost puts them.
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
    // Confirms each row's claim about Boost, so the rows marked false are texts the new reader is
    // stricter about.
    EXPECT_EQ(!BoostTree(c.xml), c.boostRefusedIt);
    try {
      ReadXmlTree(c.xml, kLimit);
      ADD_FAILURE() << "accepted";
    } catch (const pt::xml_parser_error& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_FALSE(e.message().empty());
      // The text is read from memory, so the error names no file.
      EXPECT_TRUE(e.filename().empty());
    }
  }
}

// A text with a NUL byte is no UTF-8 text: refused wherever the NUL stands,
// with the reason that is true, never read as the text before it (a file
// that begins with one would pass for empty settings).
TEST(XmlTreeReaderTest, ATextWithANulByteIsRefusedAsNotUtf8) {
  // Widens ASCII to UTF-16 by pairing each character with a zero octet, the zero first when
  // bigEndian, and puts the matching byte order mark in front when mark is set.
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
  // A lone NUL is reported with its zero-based offset; the middle case inserts it at index 30, so
  // 30 is reported. Text that is UTF-16, with or without its mark, gets its own message instead.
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

// Text in another 8-bit encoding, or with octets that are no UTF-8, is
// refused with the place of the first such octet: an id written in Latin-1
// would be read as another value. UTF-8 itself, with or without its mark,
// is taken.
TEST(XmlTreeReaderTest, TextThatIsNotUtf8IsRefusedWithItsPlace) {
  struct Case {
    const char* name;
    std::string xml;
    // Zero-based offset of the first bad octet: in the Latin-1 case, the five octets of <Orx>, the
    // six of <Site> and the Z put it at 12.
    long bad;  // -1: taken
  };
  // For a sequence that starts like UTF-8 but is overlong, a surrogate or cut short, the offset is
  // that of its lead octet; the cut-short case reports 5, right after "<a/>\n".
  const Case cases[] = {
      {"Latin-1 in a value", "<Orx><Site>Z\xFCrich</Site></Orx>", 12},
      {"Windows-1252 quotes in a comment", "<Orx><!-- \x93x\x94 --></Orx>", 10},
      {"a lone continuation octet", "<a k='\x80'/>", 6},
      {"an overlong form", "<a>\xC0\xAF</a>", 3},
      {"an encoded surrogate", "<a>\xED\xA0\x80</a>", 3},
      {"cut short at the end", "<a/>\n\xE6\x9D", 5},
      {"UTF-8 is taken", "<Orx><Site>Z\xC3\xBCrich \xE6\x9D\xB1 \xF0\x9F\x98\x80</Site></Orx>", -1},
      {"with its byte order mark", "\xEF\xBB\xBF<Orx><Site>x</Site></Orx>", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const pt::ptree tree = ReadXmlTree(c.xml, kLimit);
      EXPECT_EQ(c.bad, -1) << "taken";
    } catch (const pt::xml_parser_error& e) {
      EXPECT_EQ(e.message(), "the text is not UTF-8 (octet " + std::to_string(c.bad) +
                                 " is not part of a UTF-8 character)");
    }
  }
}

// The tree's size is bounded: elements, attributes and comments together,
// counted before the parse, whatever else the text holds (CDATA, text,
// quoted '=' and '<', end tags).
TEST(XmlTreeReaderTest, AtMostTheBoundOfElementsAttributesAndComments) {
  // Builds root <r> plus elements - 1 copies of each, then CDATA holding a tag, text with '=' and
  // the end tag, none of which may be counted; with "<e/>" the document holds exactly elements
  // elements.
  const auto text = [](std::size_t elements, const std::string& each) {
    std::string xml = "<r>";  // one element
    for (std::size_t i = 1; i < elements; ++i) xml += each;
    return xml + "<![CDATA[<x a='1'>]]> = text </r>";
  };
  struct Case {
    const char* name;
    std::string xml;
    bool taken;
  };
  const std::size_t n = Orx::Common::kMaxXmlTreeEntries;
  // With the bound of 65536 the message names, the half case holds 32768 elements and 32767
  // attributes, 65535 entries. The extra <f b=""/> after the root adds two and goes over. The
  // comment case holds 65536 before its trailing empty comment adds one too many.
  const Case cases[] = {
      {"elements at the bound", text(n, "<e/>"), true},
      {"one more element", text(n + 1, "<e/>"), false},
      {"elements with an attribute: half as many", text(n / 2, "<e a='=<'></e>"), true},
      {"one attribute more", text(n / 2, "<e a='=<'></e>") + "<f b=\"\"/>", false},
      {"comments count too", text(n, "<!-- <e a=1> -->") + "<!---->", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReadXmlTree(c.xml, kLimit);
      EXPECT_TRUE(c.taken) << "taken";
    } catch (const pt::xml_parser_error& e) {
      EXPECT_FALSE(c.taken) << e.what();
      // Only a refusal that was expected has its message checked; an unexpected one has already
      // failed with its text.
      if (!c.taken) {
        EXPECT_EQ(e.message(), "the text holds more than 65536 elements, attributes and comments, more than settings "
                               "may hold");
      }
    }
  }
}

}  // namespace
