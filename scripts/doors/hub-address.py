"""Names put into a hub address are percent-encoded: one builder makes every hub file address.

HubAddress::file joins the base address, the repository, the revision and the encoded path. A family
that joins "/resolve/" itself, or hands a raw path to the catalogue's unencoded resolveModel, fails on a
file whose name holds a letter a URL cannot carry as written ("élan", "٣").
"""
import re

DOOR = "hub-address"
WHY = "every hub file address comes from HubAddress::file, which percent-encodes the path"
ROOTS = ("DuzezorEduzu",)

_RESOLVE_LITERAL = re.compile(r'"[^"]*/resolve/[^"]*"|"[^"]*/resolve"|"resolve/')
_RAW_BUILDER = re.compile(r"\bresolveModel\s*\(")


def find(path, lines):
    for number, line in enumerate(lines, 1):
        code = line.split("//", 1)[0]
        if _RESOLVE_LITERAL.search(code):
            yield number, "a hub file address joined by hand (use HubAddress::file)"
        elif _RAW_BUILDER.search(code):
            yield number, "a hub file address from the unencoded resolveModel (use HubAddress::file)"


ALLOW = {
    "DuzezorEduzu/Shared/Download/HubAddress.cpp": "the one builder: encodes the path, then asks the catalogue",
    "DuzezorEduzu/Shared/Catalog/ModelRegistry.cpp": "the catalogue's raw joiner behind HubAddress and its dataset forms",
    "DuzezorEduzu/Shared/Catalog/ModelRegistry.h": "declares the raw joiner",
}
