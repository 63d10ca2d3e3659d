"""Every transfer and every wait for one takes its caller's stop.

The downloader, the hub session and the families' fetchers take the stop as a required parameter, so a
call without one does not compile. What the compiler cannot refuse is a stop made up on the spot: an
empty token or empty call options handed where the caller's belong, or a fetcher called with nothing.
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


def find(path, lines):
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


ALLOW = {
    "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneModelStoreFrontEnds.cpp:CallOptions{}":
        "the French front end asks its fallback with a word only: no stop reaches the fallback yet",
}
