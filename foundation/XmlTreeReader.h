#pragma once
// Settings XML read into a property tree, element by element as Boost's
// read_xml with trim_whitespace builds it: attributes under "<xmlattr>",
// comments as "<xmlcomment>" children, the text and CDATA of an element
// joined as its data; declarations, processing instructions and document
// types are skipped. Each text between two pieces of markup loses its leading
// white space, has every run of white space turned into one space and loses
// one trailing space; the five predefined entities and character references
// are expanded in texts and attribute values, other entities are kept as they
// stand. The text is parsed without recursion and the tree built with an
// explicit stack, so no nesting can exhaust the stack; elements nested deeper
// than a limit are refused before they enter the tree.

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <string>

namespace Orx::Common {

// The most elements, attributes and comments a tree may hold together. A
// tree takes some hundred octets for each, the parse before it another
// fifty: a file of tiny elements would take a hundred times its size. Real
// settings hold a few hundred.
constexpr std::size_t kMaxXmlTreeEntries = 65536;

// The tree of `xml`. Malformed XML, a text that is not UTF-8 (one that holds
// a NUL byte: UTF-16, or damage; one in another 8-bit encoding), an element
// deeper than `maxNesting` levels (the outermost element is level 1), or
// more than kMaxXmlTreeEntries elements, attributes and comments (counted
// before anything is parsed), throws xml_parser_error with the line it was
// found on and no file name.
boost::property_tree::ptree ReadXmlTree(std::string xml, std::size_t maxNesting);

}  // namespace Orx::Common
