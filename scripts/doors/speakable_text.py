"""A synthesis manager's text entry refuses a text with nothing to speak through the one shared check."""
import re

DOOR = "speakable-text"
WHY = "every synthesis manager's text entry goes through SpeakableText::require (or an entry that does)"
ROOTS = ("DuzezorEduzu/TTS",)

# The definition of a manager's synthesize... member taking the text as a string.
DEFINITION = re.compile(r"\b\w*Manager::synthesize\w*\(")
TEXT_PARAMETER = re.compile(r"\bstd::string(?:_view)?\s*&?\s*text\b")
# Checked here, or handed to another entry of the same manager (an unqualified call).
CHECKED = re.compile(r"\bSpeakableText::require\(\s*text\s*\)|(?<![.>:\w])synthesize\w*\(\s*text\b")


def _definition(lines, start):
    """The parameter text and the body of the definition starting at lines[start], or None."""
    joined = "\n".join(lines[start:start + 80])
    opening = joined.find("{")
    head_end = joined.find(";")
    if opening < 0 or (0 <= head_end < opening):
        return None  # a declaration
    depth = 0
    for index in range(opening, len(joined)):
        if joined[index] == "{":
            depth += 1
        elif joined[index] == "}":
            depth -= 1
            if depth == 0:
                return joined[:opening], joined[opening:index + 1]
    return joined[:opening], joined[opening:]


def find(path, lines):
    if not path.endswith(".cpp"):
        return
    for number, line in enumerate(lines, start=1):
        if not DEFINITION.search(line):
            continue
        found = _definition(lines, number - 1)
        if found is None:
            continue
        parameters, body = found
        if TEXT_PARAMETER.search(parameters) and not CHECKED.search(body):
            yield number, "a text entry that does not refuse a text with nothing to speak (SpeakableText::require)"


ALLOW = {}
