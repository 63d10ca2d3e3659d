"""A streaming recogniser (the sliding-window one too) takes its audio through its StreamIntake, nothing else."""
import re

DOOR = "stream-intake"
WHY = ("a streaming recogniser's resampler and waiting samples live in one StreamIntake, started afresh "
       "together, so a reset mended there is mended for every family")
ROOTS = ("DuzezorEduzu/ASR/Parakeet/Streaming", "DuzezorEduzu/ASR/Parakeet/Unified",
         "DuzezorEduzu/ASR/Parakeet/SlidingWindow")

# An object (field or local) of a converter, a converter's stream or a resampler, also behind a smart
# pointer or an optional; references and pointers taken as parameters are not owners.
OWNER = re.compile(
    r"^\s*(?:static\s+)?(?:const\s+)?(?:mutable\s+)?"
    r"(?:std::(?:unique_ptr|shared_ptr|optional)<\s*)?"
    r"(?:(?:::)?DuzezorEduzu::)?(?:(?:::)?platform::audio::)?"
    r"(?P<type>AudioConverter::Stream|AudioConverter|Resampler)\s*>?\s+\w+\s*(?:\{[^}]*\}|\([^)]*\)|=[^;]*)?\s*;")


def find(path, lines):
    for number, line in enumerate(lines, start=1):
        code = line.split("//", 1)[0]
        match = OWNER.match(code)
        if match:
            yield number, (f"a streaming family owns its own {match.group('type')}: take the audio through "
                           "its StreamIntake, whose resampler starts afresh with its samples")


ALLOW = {
    "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h": "the intake itself: the one owner of a stream's resampler",
    "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.cpp": "the intake itself, and its converter for whole recordings",
    "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h:AudioConverter audioConverter_;":
        "the batch recogniser's converter: it takes whole recordings, never a stream",
}
