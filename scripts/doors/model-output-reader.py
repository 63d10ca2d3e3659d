"""A model's output is read through the checked reader (FiniteOutputReader), never raw.

The reader refuses an output that is missing, shorter than what the caller reads, or holding a NaN or
an infinity the caller did not allow at the call, naming the output; a raw read hands such a value on
as a result (a NaN end logit that never ends the speech, reported as success). The rule covers the
folders whose reads have been moved onto the reader.
"""
import re

DOOR = "model-output-reader"
WHY = "every value a model returns is read checked: present, long enough, finite unless allowed at the call"
ROOTS = (
    "DuzezorEduzu/TTS",
    "DuzezorEduzu/Diarizer",
    "DuzezorEduzu/VAD",
    "DuzezorEduzu/Speaker",
    "DuzezorEduzu/Enhancement",
    "DuzezorEduzu/Decision",
    "DuzezorEduzu/Shared/ModelIO",
)

# A feature value taken by name from a provider, or the shared helper that does the same: either hands
# back the array as the model left it.
RAW_READ = re.compile(r"(?:\.|->)\s*featureValue\s*\(|\boutputArray\s*\(")


def find(path, lines):
    for number, line in enumerate(lines, start=1):
        code = line.split("//", 1)[0]
        if RAW_READ.search(code):
            yield number, "a model output read raw; read it through FiniteOutputReader"


ALLOW = {
    "DuzezorEduzu/Shared/ModelIO/FiniteOutput.cpp": "the checked reader itself",
    "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h":
        "a lookup left only to the recognisers' readers (Paraformer, SenseVoice), moved with the ASR folders",
    "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.cpp":
        "a lookup left only to the recognisers' readers (Paraformer, SenseVoice), moved with the ASR folders",
    "DuzezorEduzu/Shared/ModelIO/ZeroCopyFeatureProvider.cpp:provider.featureValue(outputName)":
        "hands an output on to the next model unread, as its input; no value is taken from it here",
    "DuzezorEduzu/Shared/ModelIO/ZeroCopyDiarizerFeatureProvider.cpp:provider.featureValue(outputName)":
        "hands an output on to the next model unread, as its input; no value is taken from it here",
}
