"""A type that checks its values (it has a validate() member) keeps its fields private.

A public mutable field lets a caller change a checked value after the check, and every reader then works
with a value the type would have refused: a padding of -0.1 s shifts every segment, a NaN threshold
empties a timeline after a whole recording has run. Fields of such a type are private, read through
getters and changed through setters that check again (or the type is immutable: const fields). Any
type with a validate() member counts, whatever its name: a record of loaded tables or models whose shapes
are checked is as much a checked configuration as one named ...Config.
"""
import re

DOOR = "validated-config"
WHY = "a configuration that validates its values cannot be changed around its checks"
ROOTS = ("DuzezorEduzu",)

ALLOW = {
    "DuzezorEduzu/Diarizer/LS-EEND/LSEENDMetadata.h":
        "the model's own description, decoded from its JSON and validated there; every type that sizes or "
        "steps by it takes it through checked()",
    "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h":
        "a settings record callers fill field by field; the pipeline validates it again at every entry "
        "(OfflineDiarizerManager::prepare and process)",
}

TYPE_START = re.compile(r"^\s*(?:template\s*<[^>]*>\s*)?(struct|class)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\b[^;()]*$")
ACCESS = re.compile(r"^\s*(public|private|protected)\s*:")
NOT_DATA = re.compile(r"^\s*(static|using|typedef|friend|enum|template|return|namespace|struct|class|union|"
                      r"constexpr|virtual|explicit|inline|operator|~)\b")


def _strip(line):
    line = re.sub(r'"(?:\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(?:\\.|[^'\\])*'", "''", line)
    return line.split("//", 1)[0]


def _data_member(statement):
    """The field's name when `statement` (text up to its ';') declares a mutable data member."""
    text = " ".join(statement.split())
    if not text or NOT_DATA.match(text) or text.startswith("#"):
        return None
    head = re.split(r"=|\{", text, 1)[0]
    if "(" in head or "operator" in head:
        return None
    if re.match(r"^(const\b|mutable\b)", head) or re.search(r"\bconst\s+\w+\s*$", head):
        return None
    match = re.match(r"^[\w:<>,\s\*&]+?[\s\*&>](\w+)\s*(\[[^\]]*\])?\s*$", head)
    return match.group(1) if match else None


class _Type:
    def __init__(self, name, body_depth, access, line):
        self.name, self.body_depth, self.access = name, body_depth, access
        self.fields, self.validated = [], False
        self.statement, self.statement_line = "", line
        self.block_open = 0  # where the statement's outermost brace block opened


def _code(lines):
    """Each line without comments and string contents."""
    in_block = False
    for number, raw in enumerate(lines, 1):
        line = raw
        if in_block:
            if "*/" not in line:
                yield number, ""
                continue
            line = line.split("*/", 1)[1]
            in_block = False
        line = _strip(line)
        while "/*" in line:
            before, _, after = line.partition("/*")
            if "*/" in after:
                line = before + " " + after.split("*/", 1)[1]
            else:
                line, in_block = before, True
        yield number, "" if line.lstrip().startswith("#") else line


def _end_statement(kind, statement, line):
    if "validate(" in statement:
        kind.validated = True
    field = _data_member(statement)
    if field and kind.access == "public":
        kind.fields.append((line, field))


def find(path, lines):
    if not path.endswith((".h", ".hpp")):
        return
    depth = 0
    types = []
    pending = None
    for number, line in _code(lines):
        head = TYPE_START.match(line)
        if head and (not types or depth == types[-1].body_depth and not types[-1].statement.strip()
                     or depth < types[-1].body_depth):
            pending = (head.group(2), "public" if head.group(1) == "struct" else "private")
            line = line[head.end(2):]
        for char in line:
            top = types[-1] if types else None
            at_body = top is not None and depth == top.body_depth
            if char == "{" and pending is not None:
                depth += 1
                types.append(_Type(pending[0], depth, pending[1], number))
                pending = None
                continue
            if pending is not None:
                continue
            if top is None or depth < top.body_depth:
                depth += char == "{"
                depth -= char == "}"
                continue
            if at_body and char == "}":
                types.pop()
                depth -= 1
                if top.validated:
                    for field_line, field in top.fields:
                        yield field_line, (f"{top.name}::{field} is a public field of a configuration that "
                                           "validates; make it private with a checking setter")
                continue
            if not top.statement.strip():
                top.statement_line = number
            top.statement += char
            if char == "{":
                if at_body:
                    top.block_open = len(top.statement) - 1
                depth += 1
            elif char == "}":
                depth -= 1
                prefix = top.statement[:top.block_open].strip()
                # A function body (or a constructor's initialiser list) ends the declaration; a brace
                # initialiser of a field does not, nor a default argument inside a parameter list.
                if depth == top.body_depth and (not prefix or "(" in prefix) and \
                        prefix.count("(") <= prefix.count(")"):
                    if "validate(" in top.statement:
                        top.validated = True
                    top.statement = ""
            elif at_body and char == ";":
                _end_statement(top, top.statement[:-1], top.statement_line)
                top.statement = ""
            elif at_body and char == ":":
                label = top.statement[:-1].strip()
                if label in ("public", "private", "protected"):
                    top.access = label
                    top.statement = ""
        if types and types[-1].statement.strip():
            types[-1].statement += " "
