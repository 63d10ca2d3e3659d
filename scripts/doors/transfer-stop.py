"""Every transfer and every wait for one takes its caller's stop.

The downloader, the hub session and the families' fetchers take the stop as a required parameter, so a
call without one does not compile. What the compiler cannot refuse is a stop made up on the spot: an
empty token or empty call options handed where the caller's belong, or a fetcher called with nothing.
A stop parameter with a default is refused too, and so is a defaulted parameter of a type that carries
the stop (the hub's call options, a cached copy): with it, a caller that forgets to hand its stop on
still compiles, and its stop is dropped on the way.
"""
import re

DOOR = "transfer-stop"
WHY = "a transfer or a wait for one takes the caller's stop, so a stopped call ends at once"
ROOTS = ("DuzezorEduzu",)

_EMPTY_TOKEN = re.compile(r"\bstd::stop_token\s*(\{\s*\}|\(\s*\))")
_EMPTY_OPTIONS = re.compile(r"\bCallOptions\s*(\{\s*\}|\(\s*\))")
# A fetcher handed "{}" for its options or its stop (the last argument).
_FETCH_WITH_EMPTY_LAST = re.compile(
    r"\b(storeFrontEndLexicon|ensure[A-Z]\w*|fetch[A-Z]\w*|download\w*|\w+G2PPipeline|spanishLexicon)"
    r"\((?:[^()]|\([^()]*\))*,\s*\{\s*\}\s*\)")
# A fetcher called with no arguments at all.
_FETCH_WITH_NOTHING = re.compile(r"\b(\w*Downloader::(?:ensure|fetch|download)\w*|\w+G2PPipeline|spanishLexicon)\(\s*\)")


# A cached copy's refetch runs with the stop its last member holds.
_CACHED_COPY = re.compile(r"\bCachedCopy\s+\w+\s*\{")


def _members(text, start):
    """The top-level members of the braces opening at text[start], or None when they do not close."""
    depth = 0
    members = [""]
    for i in range(start, len(text)):
        c = text[i]
        if c in "([{":
            depth += 1
            if depth == 1:
                continue
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                return [member.strip() for member in members]
        if c == "," and depth == 1:
            members.append("")
        else:
            members[-1] += c
    return None


def _cached_copies_without_stop(lines):
    code = [line.split("//", 1)[0] for line in lines]
    text = "\n".join(code)
    for match in _CACHED_COPY.finditer(text):
        members = _members(text, match.end() - 1)
        if members is not None and (len(members) < 5 or re.fullmatch(r"\{\s*\}", members[4])):
            yield text.count("\n", 0, match.start()) + 1


# A stop parameter given a default: "std::stop_token stop = {}", "const std::stop_token & = ...".
_STOP_PARAMETER = re.compile(r"\bstd::stop_token\s*(?:const\s*)?&?\s*(?:\w+\s*)?=")
# The same for the types that carry a stop: "const ModelHub::CallOptions &options = {}".
_STOP_CARRIER_PARAMETER = re.compile(r"\b(?:CallOptions|CachedCopy)\s*(?:const\s*)?&?\s*(?:\w+\s*)?=(?!=)")


def _defaulted_parameters(lines, pattern):
    code = [line.split("//", 1)[0] for line in lines]
    text = "\n".join(code)
    for match in pattern.finditer(text):
        # A parameter's default ends at "," or ")" outside brackets; a variable's initialiser at ";".
        depth = 0
        for c in text[match.end():]:
            if c in "([{":
                depth += 1
            elif c in ")]}":
                if depth == 0:
                    yield text.count("\n", 0, match.start()) + 1
                    break
                depth -= 1
            elif c == "," and depth == 0:
                yield text.count("\n", 0, match.start()) + 1
                break
            elif c == ";":
                break


def find(path, lines):
    for number in _defaulted_parameters(lines, _STOP_PARAMETER):
        yield number, "a stop parameter with a default: a caller that forgets its stop still compiles"
    for number in _defaulted_parameters(lines, _STOP_CARRIER_PARAMETER):
        yield number, "call options (the stop) with a default: a caller that forgets its stop still compiles"
    for number in _cached_copies_without_stop(lines):
        yield number, "a cached copy whose refetch is handed no stop"
    for number, line in enumerate(lines, 1):
        code = line.split("//", 1)[0]
        if _EMPTY_TOKEN.search(code):
            yield number, "an empty stop token made up where the caller's stop belongs"
        elif _EMPTY_OPTIONS.search(code):
            yield number, "empty call options (no stop) handed to a transfer"
        elif _FETCH_WITH_EMPTY_LAST.search(code):
            yield number, "a fetch handed '{}' where the caller's stop belongs"
        elif _FETCH_WITH_NOTHING.search(code):
            yield number, "a fetch called without the caller's stop"


# No call options take a default any more; a new one is refused.
ALLOW = {}
