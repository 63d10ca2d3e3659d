"""Every file a family fetches from the hub is checked by its reader before it is stored or trusted.

AssetDownloader's fetches and descriptors, and ModelHub::fetchFile, take a HubFileCheck, which has no
empty form: a call without one does not compile. What the compiler cannot refuse is a check that
checks nothing: one built from an empty function, one whose function does nothing, or an empty check
left as the default of a parameter or a field. The rule also counts the arguments of the fetches, so a
tree whose fetch API still lets the check out is reported at each call that leaves it out.
"""
import re

DOOR = "hub-file-validator"
WHY = "a file fetched from the hub, or its cached copy, is used only once its reader's checks accept it"
ROOTS = ("DuzezorEduzu",)

# The fetches and how many arguments each takes with its check.
_FETCHES = {
    "AssetDownloader::fetchData": 6,
    "AssetDownloader::fetchInto": 7,
    "ModelHub::fetchFile": 6,
    "ModelHub::fetchFileTo": 7,
}
_FETCH_CALL = re.compile(r"\b(" + "|".join(re.escape(name) for name in _FETCHES) + r")\s*\(")
_EMPTY_FUNCTION = re.compile(r"\bHubFileCheck::of(?:File|Bytes)\s*\(\s*(\{\s*\}|nullptr|OfFile\s*\(\s*\)|"
                             r"OfBytes\s*\(\s*\))\s*\)")
_DOES_NOTHING = re.compile(r"\bHubFileCheck::of(?:File|Bytes)\s*\(\s*\[[^\]]*\]\s*\([^()]*\)\s*\{\s*\}\s*\)")
_EMPTY_DEFAULT = re.compile(r"\b(?:HubFileCheck|BodyCheck)\s*(?:const\s*)?&?\s*\w+\s*=\s*\{\s*\}")
_EMPTY_FIELD = re.compile(r"\.check\s*=\s*\{\s*\}")


def _arguments(text, start):
    """The number of top-level arguments of the call whose "(" is at text[start], or None if unclosed."""
    depth = 0
    count = 0
    seen = False
    quote = None
    i = start
    while i < len(text):
        c = text[i]
        if quote:
            if c == "\\":
                i += 2
                continue
            if c == quote:
                quote = None
        elif c in "\"'":
            quote = c
            seen = True
        elif c in "([{":
            depth += 1
            if depth > 1:
                seen = True
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                return count + (1 if seen else 0)
        elif c == "," and depth == 1:
            count += 1
        elif not c.isspace() and depth >= 1:
            seen = True
        i += 1
    return None


def find(path, lines):
    code_lines = [line.split("//", 1)[0] for line in lines]
    text = "\n".join(code_lines)
    starts = [0]
    for line in code_lines:
        starts.append(starts[-1] + len(line) + 1)

    def line_of(offset):
        low, high = 0, len(starts) - 1
        while low < high:
            mid = (low + high + 1) // 2
            if starts[mid] <= offset:
                low = mid
            else:
                high = mid - 1
        return low + 1

    for match in _FETCH_CALL.finditer(text):
        wanted = _FETCHES[match.group(1)]
        got = _arguments(text, match.end() - 1)
        if got is not None and got < wanted:
            yield line_of(match.start()), f"{match.group(1)} without its reader's check"
    for number, code in enumerate(code_lines, 1):
        if _EMPTY_FUNCTION.search(code):
            yield number, "a hub file check built from an empty function"
        elif _DOES_NOTHING.search(code):
            yield number, "a hub file check that checks nothing"
        elif _EMPTY_DEFAULT.search(code) or _EMPTY_FIELD.search(code):
            yield number, "an empty hub file check left as a default"


ALLOW = {}
