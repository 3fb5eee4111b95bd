"""Parses an XML file with ElementTree and prints one line per element, in
document order: the path of tags joined by "/", "=", the element's text with
white space stripped, then its attributes as "@name=value" sorted by name."""
import sys
import xml.etree.ElementTree as ET


def walk(element, path):
    path = path + [element.tag]
    attributes = "".join(" @%s=%s" % (k, v) for k, v in sorted(element.attrib.items()))
    print("/".join(path) + "=" + (element.text or "").strip() + attributes)
    for child in element:
        walk(child, path)


walk(ET.parse(sys.argv[1]).getroot(), [])
