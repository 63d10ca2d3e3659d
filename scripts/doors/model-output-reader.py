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
    "DuzezorEduzu",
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
    "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrInferencePipeline.cpp:auto value = provider.featureValue(name);":
        "takes the pipeline's own input arrays and the preprocessor's mel, handed to the encoder unread (only its frame count)",
    "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrInferencePipeline.cpp:preprocessorOutput->featureValue(name)":
        "the preprocessor's outputs are handed to the encoder unread; the encoder's output is read checked",
    "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrInferencePipeline.cpp:originalInput->featureValue(name)":
        "the pipeline's own input, no model output",
    "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrInferencePipeline.cpp:if (auto value = input->featureValue(name))":
        "the encoder's input (the preprocessor's outputs) copied to the encoder unread; its output is read checked",
    "DuzezorEduzu/Shared/ModelIO/FiniteOutput.cpp": "the checked reader itself",
    "DuzezorEduzu/Shared/ModelIO/ZeroCopyFeatureProvider.cpp:provider.featureValue(outputName)":
        "hands an output on to the next model unread, as its input; no value is taken from it here",
    "DuzezorEduzu/Shared/ModelIO/ZeroCopyDiarizerFeatureProvider.cpp:provider.featureValue(outputName)":
        "hands an output on to the next model unread, as its input; no value is taken from it here",
}
