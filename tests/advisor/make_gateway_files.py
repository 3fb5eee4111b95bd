#!/usr/bin/env python3
"""Writes the gateway configuration files of the advisor's reader table with
ElementTree (an XML writer independent of the reader), into the folder given."""
import os
import sys
import xml.etree.ElementTree as ET


def gateway(value=None, root="gw_user_config", child="vaht_server_id", text=None):
    top = ET.Element(root)
    ET.SubElement(top, "other_setting", value="5")
    node = ET.SubElement(top, child)
    if value is not None:
        node.set("value", value)
    node.text = text
    return ET.ElementTree(top)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    trees = {
        "hex": gateway("0x1F"),
        "decimal": gateway("12"),
        "blanks": gateway("  12"),
        "minus_one": gateway("-1"),
        "above_int32": gateway("3000000000"),
        "hex_all_ones": gateway("0xFFFFFFFF"),
        "empty_value": gateway(""),
        "no_server_id": gateway("7", child="vaht_other_id"),
        "other_root": gateway("7", root="gw_other_config"),
    }
    for name, tree in trees.items():
        tree.write(os.path.join(folder, name + ".tnlcfx"), encoding="utf-8", xml_declaration=True)
    # A file cut inside the document: the parser still sees the element.
    whole = ET.tostring(gateway("7", text="\n").getroot(), encoding="unicode")
    cut = whole.index('<vaht_server_id value="7"') + len('<vaht_server_id value="7">')
    with open(os.path.join(folder, "truncated.tnlcfx"), "w", encoding="utf-8") as out:
        out.write(whole[:cut])
    open(os.path.join(folder, "empty.tnlcfx"), "wb").close()


if __name__ == "__main__":
    main(sys.argv[1])
