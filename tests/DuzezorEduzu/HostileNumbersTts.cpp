#include "tests/DuzezorEduzu/HostileNumbersTts.h"

#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxTables.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxT3Calls.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneArrays.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Pipeline.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSpeechStages.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"
#include "DuzezorEduzu/TTS/G2P/G2PDecoding.h"
#include "DuzezorEduzu/TTS/Inflect/InflectError.h"
#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectModelStore.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAnePossessiveChain.h"
#include "DuzezorEduzu/TTS/Shared/RankedPairMerge.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2Synthesizer.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "tests/support/InflectModelFixture.h"
#include "tests/support/ParadeeModelFixture.h"
#include "tests/support/SentencePieceModelWriter.h"
#include "tests/support/StyleTTS2ModelFixture.h"
#include "tests/support/Supertonic3ModelFixture.h"
#include "tests/support/TempFolder.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchPhonology.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/JiebaHmmState.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.h"
#include "DuzezorEduzu/TTS/Shared/TtsPattern.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsArrays.h"
#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "platform/coreml/MLMultiArray.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.h"
#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectSynthesizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsManager.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsContinuation.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSolver.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSynthesizer.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsError.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsSynthesizer.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeError.h"
#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeSynthesizer.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerFlow.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerKVCache.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLoop.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerText.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/SeededRNG.h"
#include "DuzezorEduzu/TTS/SSML/SSMLProcessor.h"
#include "DuzezorEduzu/TTS/SSML/SayAsInterpreter.h"
#include "DuzezorEduzu/TTS/Shared/PhonemeChunker.h"
#include "DuzezorEduzu/TTS/Shared/SeededNormalStream.h"
#include "DuzezorEduzu/TTS/Shared/SoftmaxWeight.h"
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2GlueOps.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h"
#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxTokenIds.h"
#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsManager.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerSession.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerState.h"
#include "platform/coreml/MLState.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxGenerationKit.h"
#include "tests/support/PocketTtsGenerationKit.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

// The synthesis families' numeric inputs that a caller reaches without a model: the sampling, timing,
// text and error helpers each family's pipeline is built from.
namespace duzezoreduzu_hostile_tts {

using namespace DuzezorEduzu;
using test_support::hostile::finiteResult;
using test_support::hostile::HostileValue;
using test_support::hostile::NumberInput;
using test_support::hostile::NumberKind;
using test_support::hostile::Outcome;
using test_support::hostile::sound;
using test_support::hostile::unsound;

namespace {

using TtsProbe = std::function<Outcome(const HostileValue &)>;


// The decimal text of the value as the parameter's own type holds it.
template <class T> std::string ttsValueText(const HostileValue &v) {
    return std::to_string(v.as<T>());
}

// An error's message states the number it was made with.
Outcome ttsMessageStates(const std::string &message, const std::string &number) {
    if (message.find(number) == std::string::npos)
        return unsound("the message \"" + message + "\" does not state " + number);
    return sound();
}

// Words for a number: something to say, and no digits left over where the reading covers the value.
Outcome ttsWordsRead(const std::string &words, bool mayHoldDigits = false) {
    if (words.find_first_not_of(' ') == std::string::npos)
        return unsound("no words");
    if (!mayHoldDigits && words.find_first_of("0123456789") != std::string::npos)
        return unsound("digits left in \"" + words + "\"");
    return sound();
}

Outcome ttsFiniteAll(const std::vector<double> &values, const std::string &what) {
    if (values.empty())
        return unsound(what + " is empty");
    for (const double v : values)
        if (!std::isfinite(v))
            return unsound(what + " holds " + std::to_string(v));
    return sound();
}

// A size that a sound call may return, or refuse: never more than `most` (an allocation of gigabytes).
Outcome ttsSizeAtMost(std::size_t size, std::size_t most, const std::string &what) {
    if (size > most)
        return unsound(what + " of " + std::to_string(size) + " values");
    return sound();
}

// A drawn index inside [0, count).
Outcome ttsIndexInside(int64_t index, std::size_t count) {
    if (index < 0 || static_cast<std::size_t>(index) >= count)
        return unsound("index " + std::to_string(index) + " outside " + std::to_string(count) + " logits");
    return sound();
}

// --- Error constructors: each message states the numbers it was made with, whatever they are.
void ttsErrorRows(std::vector<NumberInput> &inputs) {
    const std::string check = "message only: states the value";
    {
        TtsHeaderRows rows(inputs, "Chatterbox/ChatterboxError.h");
        rows.add("textTooLong(tokens)", "tokens", check, NumberKind::int32, [](const HostileValue &v) {
            return ttsMessageStates(ChatterboxError::textTooLong(v.as<int>(), 100).what(), ttsValueText<int>(v));
        });
        rows.add("textTooLong(max)", "max", check, NumberKind::int32, [](const HostileValue &v) {
            return ttsMessageStates(ChatterboxError::textTooLong(100, v.as<int>()).what(), ttsValueText<int>(v));
        });
        rows.add("generationTooLong(tokens)", "tokens", check, NumberKind::int32, [](const HostileValue &v) {
            return ttsMessageStates(ChatterboxError::generationTooLong(v.as<int>(), 100).what(),
                                    ttsValueText<int>(v));
        });
        rows.add("generationTooLong(max)", "max", check, NumberKind::int32, [](const HostileValue &v) {
            return ttsMessageStates(ChatterboxError::generationTooLong(100, v.as<int>()).what(),
                                    ttsValueText<int>(v));
        });
    }
    {
        TtsHeaderRows inflect(inputs, "Inflect/InflectError.h");
        TtsHeaderRows paradee(inputs, "Paradee/ParadeeError.h");
        for (const bool first : {true, false}) {
            const std::string name = first ? "frames" : "maxFrames";
            const auto make = [first](int64_t value, auto factory) {
                return first ? factory(value, 100) : factory(100, value);
            };
            inflect.add("durationOverflow(" + name + ")", name, check, NumberKind::int64,
                        [make](const HostileValue &v) {
                            const auto error = make(v.as<int64_t>(), [](int64_t a, int64_t b) {
                                return InflectError::durationOverflow(a, b);
                            });
                            return ttsMessageStates(error.what(), ttsValueText<int64_t>(v));
                        });
            paradee.add("durationOverflow(" + name + ")", name, check, NumberKind::int64,
                        [make](const HostileValue &v) {
                            const auto error = make(v.as<int64_t>(), [](int64_t a, int64_t b) {
                                return ParadeeError::durationOverflow(a, b);
                            });
                            return ttsMessageStates(error.what(), ttsValueText<int64_t>(v));
                        });
        }
    }
    {
        TtsHeaderRows rows(inputs, "KokoroAne/KokoroAneError.h");
        rows.add("phonemeSequenceTooLong(count)", "count", check, NumberKind::int64, [](const HostileValue &v) {
            return ttsMessageStates(KokoroAneError::phonemeSequenceTooLong(v.as<int64_t>()).what(),
                                    ttsValueText<int64_t>(v));
        });
        rows.add("acousticFramesExceedCap(have)", "have", check, NumberKind::int64, [](const HostileValue &v) {
            return ttsMessageStates(KokoroAneError::acousticFramesExceedCap(v.as<int64_t>(), 100).what(),
                                    ttsValueText<int64_t>(v));
        });
        rows.add("acousticFramesExceedCap(cap)", "cap", check, NumberKind::int64, [](const HostileValue &v) {
            return ttsMessageStates(KokoroAneError::acousticFramesExceedCap(100, v.as<int64_t>()).what(),
                                    ttsValueText<int64_t>(v));
        });
    }
    {
        TtsHeaderRows rows(inputs, "LuxTts/LuxTtsError.h");
        rows.add("degenerateDuration(featuresLength)", "featuresLength", check, NumberKind::int32,
                 [](const HostileValue &v) {
                     return ttsMessageStates(LuxTtsError::degenerateDuration(v.as<int>(), 7).what(),
                                             ttsValueText<int>(v));
                 });
        rows.add("degenerateDuration(tokensCount)", "tokensCount", check, NumberKind::int32,
                 [](const HostileValue &v) {
                     return ttsMessageStates(LuxTtsError::degenerateDuration(7, v.as<int>()).what(),
                                             ttsValueText<int>(v));
                 });
    }
    {
        TtsHeaderRows rows(inputs, "StyleTTS2/StyleTTS2Error.h");
        rows.add("textTooLong(tokenCount)", "tokenCount", check, NumberKind::int32, [](const HostileValue &v) {
            return ttsMessageStates(StyleTTS2Error::textTooLong(v.as<int>(), 7).what(), ttsValueText<int>(v));
        });
        rows.add("textTooLong(maxLength)", "maxLength", check, NumberKind::int32, [](const HostileValue &v) {
            return ttsMessageStates(StyleTTS2Error::textTooLong(7, v.as<int>()).what(), ttsValueText<int>(v));
        });
        rows.add("noBucketAvailable(tokenCount)", "tokenCount", check, NumberKind::int32, [](const HostileValue &v) {
            return ttsMessageStates(StyleTTS2Error::noBucketAvailable(v.as<int>()).what(), ttsValueText<int>(v));
        });
    }
    {
        TtsHeaderRows rows(inputs, "Supertonic3/Supertonic3Error.h");
        rows.add("textTooLong(charCount)", "charCount", check, NumberKind::int32, [](const HostileValue &v) {
            return ttsMessageStates(Supertonic3Error::textTooLong(v.as<int>(), 7).what(), ttsValueText<int>(v));
        });
        rows.add("textTooLong(maxLength)", "maxLength", check, NumberKind::int32, [](const HostileValue &v) {
            return ttsMessageStates(Supertonic3Error::textTooLong(7, v.as<int>()).what(), ttsValueText<int>(v));
        });
    }
    {
        TtsHeaderRows rows(inputs, "NeuTts/NeuTtsError.h");
        rows.add("promptTooLong(count)", "count", check, NumberKind::int64, [](const HostileValue &v) {
            return ttsMessageStates(NeuTtsPromptError::promptTooLong(v.as<int64_t>(), 7).what(),
                                    ttsValueText<int64_t>(v));
        });
        rows.add("promptTooLong(limit)", "limit", check, NumberKind::int64, [](const HostileValue &v) {
            return ttsMessageStates(NeuTtsPromptError::promptTooLong(7, v.as<int64_t>()).what(),
                                    ttsValueText<int64_t>(v));
        });
    }
}

// --- Number readings: any 64-bit value reads as words.
void ttsReadingRows(std::vector<NumberInput> &inputs) {
    const std::string check = "every 64-bit value read (the smallest through its unsigned magnitude)";
    {
        TtsHeaderRows rows(inputs, "SSML/SayAsInterpreter.h");
        // Past the spell-out rules' range the reading gives digits, as documented.
        rows.add("cardinalWords(n)", "n", check, NumberKind::int64, [](const HostileValue &v) {
            return ttsWordsRead(SayAsInterpreter::cardinalWords(v.as<int64_t>()), true);
        });
        rows.add("ordinalWord(n)", "n", check, NumberKind::int64, [](const HostileValue &v) {
            return ttsWordsRead(SayAsInterpreter::ordinalWord(v.as<int64_t>()), true);
        });
        rows.add("addOrdinalSuffix(n)", "n", check, NumberKind::int64, [](const HostileValue &v) {
            return ttsWordsRead(SayAsInterpreter::addOrdinalSuffix("twenty one", v.as<int64_t>()), true);
        });
        rows.add("yearReading(n)", "n", check, NumberKind::int64, [](const HostileValue &v) {
            return ttsWordsRead(SayAsInterpreter::yearReading(v.as<int64_t>()), true);
        });
    }
    {
        TtsHeaderRows rows(inputs, "LuxTts/G2p/LuxTtsEnglishNormalizer.h");
        rows.add("cardinalWords(n)", "n", check, NumberKind::int64, [](const HostileValue &v) {
            return ttsWordsRead(LuxTtsEnglishNormalizer::cardinalWords(v.as<int64_t>()));
        });
        rows.add("expandNumber(n)", "n", check, NumberKind::int64, [](const HostileValue &v) {
            return ttsWordsRead(LuxTtsEnglishNormalizer::expandNumber(v.as<int64_t>()));
        });
        rows.add("expandFraction(numerator)", "numerator", check, NumberKind::int64, [](const HostileValue &v) {
            return ttsWordsRead(LuxTtsEnglishNormalizer::expandFraction(v.as<int64_t>(), 3));
        });
        rows.add("expandFraction(denominator)", "denominator", check, NumberKind::int64,
                 [](const HostileValue &v) {
                     return ttsWordsRead(LuxTtsEnglishNormalizer::expandFraction(1, v.as<int64_t>()));
                 });
    }
    {
        TtsHeaderRows rows(inputs, "KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.h");
        rows.add("cardinal(value)", "value", check, NumberKind::int64, [](const HostileValue &v) {
            return ttsWordsRead(MandarinNumberNormalizer::cardinal(v.as<int64_t>()));
        });
        // One group of four digits: 0 and below read as nothing, a larger value is no group.
        rows.add("fourDigitChunk(value)", "value", "refused past four digits", NumberKind::int32,
                 [](const HostileValue &v) {
                     const int value = v.as<int>();
                     const std::string reading = MandarinNumberNormalizer::fourDigitChunk(value, true);
                     if (value <= 0)
                         return reading.empty() ? sound() : unsound("a reading for " + std::to_string(value));
                     if (value > 9999)
                         return unsound("a reading of the last four digits of " + std::to_string(value));
                     return ttsWordsRead(reading);
                 },
                 {9999, 10000, 123456});
    }
}


// --- Sampling settings: a token inside the logits, or a refusal naming the setting.
void ttsSamplingRows(std::vector<NumberInput> &inputs) {
    const auto logits = [] { return std::vector<float>{0.5f, 2.0f, -1.0f, 1.0f}; };
    const std::vector<int> generated{1, 3, 7, -2};
    {
        TtsHeaderRows rows(inputs, "Chatterbox/Pipeline/ChatterboxSampling.h");
        const std::string check = "ChatterboxSampling: finite, penalty above 0, min-p at most 1";
        rows.add("requireFinite(value)", "temperature", check, NumberKind::float32, [](const HostileValue &v) {
            ChatterboxSampling::requireFinite("temperature", v.as<float>());
            return sound();
        });
        rows.add("requirePenalty(repetitionPenalty)", "repetitionPenalty", check, NumberKind::float32,
                 [](const HostileValue &v) {
                     ChatterboxSampling::requirePenalty(v.as<float>());
                     return finiteResult(ChatterboxSampling::penalized(-2.0f, v.as<float>()), "penalized logit");
                 });
        rows.add("requireMinP(minP)", "minP", check, NumberKind::float32, [](const HostileValue &v) {
            ChatterboxSampling::requireMinP(v.as<float>());
            return sound();
        });
        // The penalty is checked by requirePenalty before any use; the logit is the model's, checked finite.
        rows.add("penalized(penalty)", "repetitionPenalty", "requirePenalty before use", NumberKind::float32,
                 [](const HostileValue &v) {
                     ChatterboxSampling::requirePenalty(v.as<float>());
                     return finiteResult(ChatterboxSampling::penalized(3.0f, v.as<float>()), "penalized logit");
                 });
        rows.add("distinctIds(logitCount)", "logitCount", "ids outside the logits dropped", NumberKind::size,
                 [generated](const HostileValue &v) {
                     const auto ids = ChatterboxSampling::distinctIds(generated, v.as<std::size_t>());
                     for (const int id : ids)
                         if (id < 0 || static_cast<std::size_t>(id) >= v.as<std::size_t>())
                             return unsound("id " + std::to_string(id) + " kept");
                     return sound();
                 });
        rows.add("drawIndex(r)", "r", "an index of a positive weight whatever r is", NumberKind::float32,
                 [](const HostileValue &v) {
                     const std::vector<float> weights{0.0f, 0.25f, -1.0f, 0.75f};
                     const int index = ChatterboxSampling::drawIndex(weights, v.as<float>());
                     return index == 1 || index == 3 ? sound() : unsound("index " + std::to_string(index));
                 });
    }
    {
        TtsHeaderRows rows(inputs, "Chatterbox/Pipeline/ChatterboxSynthesizer.h");
        const std::string check = "the sampling checks at synthesize; the draw stays inside the logits";
        const auto sampled = [logits, generated](float temperature, float penalty, float minP, float topP) {
            auto values = logits();
            SplitMix64 rng(7);
            return ttsIndexInside(
                ChatterboxSynthesizer::sample(values, generated, temperature, penalty, minP, topP, rng),
                values.size());
        };
        rows.add("sample(temperature)", "temperature", check, NumberKind::float32,
                 [sampled](const HostileValue &v) {
                     ChatterboxSampling::requireFinite("temperature", v.as<float>());
                     return sampled(v.as<float>(), 1.2f, 0.05f, 1.0f);
                 });
        rows.add("sample(repetitionPenalty)", "repetitionPenalty", check, NumberKind::float32,
                 [sampled](const HostileValue &v) {
                     ChatterboxSampling::requirePenalty(v.as<float>());
                     return sampled(0.8f, v.as<float>(), 0.05f, 1.0f);
                 });
        rows.add("sample(minP)", "minP", check, NumberKind::float32, [sampled](const HostileValue &v) {
            ChatterboxSampling::requireMinP(v.as<float>());
            return sampled(0.8f, 1.2f, v.as<float>(), 1.0f);
        });
        rows.add("sample(topP)", "topP", check, NumberKind::float32, [sampled](const HostileValue &v) {
            ChatterboxSampling::requireFinite("topP", v.as<float>());
            return sampled(0.8f, 1.2f, 0.05f, v.as<float>());
        });
        // An alignment row is three heads of 1024 positions; a context outside them reads past the output.
        rows.add("decodeAlignRow(contextLen)", "contextLen", "refused outside the heads given",
                 NumberKind::int32, [](const HostileValue &v) {
                     const std::vector<float> values(3 * 1024, 0.25f);
                     const auto row = ChatterboxSynthesizer::decodeAlignRow(values, v.as<int>());
                     return ttsSizeAtMost(row.size(), 1024, "a row");
                 });
        rows.add("prefillAlignRows(contextLen)", "contextLen", "refused outside the heads given",
                 NumberKind::int32, [](const HostileValue &v) {
                     const std::vector<float> values(6 * 1024, 0.25f);
                     const auto rows = ChatterboxSynthesizer::prefillAlignRows(values, v.as<int>());
                     return ttsSizeAtMost(rows.empty() ? 0 : rows.front().size(), 1024, "a row");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "Chatterbox/Nano/ChatterboxNanoSynthesizer.h");
        const std::string check = "the sampling checks at synthesize; the draw stays inside the logits";
        for (const bool reference : {false, true}) {
            const std::string function = reference ? "sampleReference" : "sample";
            const auto sampled = [logits, generated, reference](float temperature, int topK, float topP,
                                                                float penalty) {
                auto values = logits();
                SplitMix64 rng(7);
                const int index =
                    reference ? ChatterboxNanoSynthesizer::sampleReference(values, generated, temperature, topK,
                                                                           topP, penalty, rng)
                              : ChatterboxNanoSynthesizer::sample(values, generated, temperature, topK, topP,
                                                                  penalty, rng);
                return ttsIndexInside(index, values.size());
            };
            rows.add(function + "(temperature)", "temperature", check, NumberKind::float32,
                     [sampled](const HostileValue &v) {
                         ChatterboxSampling::requireFinite("temperature", v.as<float>());
                         return sampled(v.as<float>(), 2, 0.9f, 1.2f);
                     });
            rows.add(function + "(topK)", "topK", check, NumberKind::int32,
                     [sampled](const HostileValue &v) { return sampled(0.8f, v.as<int>(), 0.9f, 1.2f); });
            rows.add(function + "(topP)", "topP", check, NumberKind::float32, [sampled](const HostileValue &v) {
                ChatterboxSampling::requireFinite("topP", v.as<float>());
                return sampled(0.8f, 2, v.as<float>(), 1.2f);
            });
            rows.add(function + "(repetitionPenalty)", "repetitionPenalty", check, NumberKind::float32,
                     [sampled](const HostileValue &v) {
                         ChatterboxSampling::requirePenalty(v.as<float>());
                         return sampled(0.8f, 2, 0.9f, v.as<float>());
                     });
        }
    }
    {
        TtsHeaderRows rows(inputs, "NeuTts/NeuTtsSynthesizer.h");
        const auto drawn = [logits](int k, float temperature) {
            const auto values = logits();
            SplitMix64 rng(7);
            return ttsIndexInside(NeuTtsSynthesizer::sampleTopK(values, k, temperature, 1, rng), values.size());
        };
        rows.add("sampleTopK(k)", "k", "a k below 1 counts as 1, above the logits as all", NumberKind::int32,
                 [drawn](const HostileValue &v) { return drawn(v.as<int>(), 0.7f); });
        rows.add("sampleTopK(temperature)", "temperature", "refused unless positive and finite",
                 NumberKind::float32, [drawn](const HostileValue &v) { return drawn(2, v.as<float>()); });
    }
}

// --- Timing: durations times a speed, frames, steps and schedules.
void ttsTimingRows(std::vector<NumberInput> &inputs) {
    {
        TtsHeaderRows rows(inputs, "Inflect/Pipeline/InflectSynthesizer.h");
        rows.add("durations(speed)", "speed", "refused unless the frames it gives are finite", NumberKind::float32,
                 [](const HostileValue &v) {
                     const std::vector<float> logw{0.0f, 1.0f, -2.0f};
                     for (const int64_t frames : InflectSynthesizer::durations(logw, v.as<float>()))
                         if (frames < 0)
                             return unsound("negative frames");
                     return sound();
                 });
    }
    {
        TtsHeaderRows rows(inputs, "Paradee/Pipeline/ParadeeSynthesizer.h");
        rows.add("frameCounts(speed)", "speed", "refused unless the counts it gives are finite",
                 NumberKind::float32, [](const HostileValue &v) {
                     const std::vector<float> durations{1.0f, 3.0f, 0.0f};
                     for (const int64_t count : ParadeeSynthesizer::frameCounts(durations, v.as<float>()))
                         if (count < 1)
                             return unsound("a token of no frames");
                     return sound();
                 });
        rows.add("expand(channels)", "channels", "values must be channels x ids", NumberKind::int32,
                 [](const HostileValue &v) {
                     const std::vector<float> values(6, 1.0f);
                     const std::vector<int64_t> counts{1, 2, 3};
                     return ttsSizeAtMost(ParadeeSynthesizer::expand(values, v.as<int>(), counts).size(), 12,
                                          "an expansion");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "LuxTts/Pipeline/LuxTtsSolver.h");
        const std::string check = "refused by name unless the length is a positive int";
        rows.add("featuresLength(promptFrames)", "promptFrames", check, NumberKind::int32,
                 [](const HostileValue &v) {
                     return LuxTtsSolver::featuresLength(v.as<int>(), 10, 20, 1.0) >= 0 ? sound() : unsound("a negative length");
                 });
        rows.add("featuresLength(promptTokenCount)", "promptTokenCount", check, NumberKind::int32,
                 [](const HostileValue &v) {
                     return LuxTtsSolver::featuresLength(100, v.as<int>(), 20, 1.0) >= 0 ? sound() : unsound("a negative length");
                 });
        rows.add("featuresLength(textTokenCount)", "textTokenCount", check, NumberKind::int32,
                 [](const HostileValue &v) {
                     return LuxTtsSolver::featuresLength(100, 10, v.as<int>(), 1.0) >= 0 ? sound() : unsound("a negative length");
                 });
        rows.add("featuresLength(speed)", "speed", check, NumberKind::float64,
                 [](const HostileValue &v) {
                     return LuxTtsSolver::featuresLength(100, 10, 20, v.as<double>()) >= 0 ? sound() : unsound("a negative length");
                 },
                 {1e-300, 1e-9});
        rows.add("timeSteps(numSteps)", "numSteps", "refused outside 1 to 1000 steps", NumberKind::int32,
                 [](const HostileValue &v) { return ttsFiniteAll(LuxTtsSolver::timeSteps(v.as<int>(), 0.5), "the grid"); });
        rows.add("timeSteps(tShift)", "tShift", "refused unless positive and finite", NumberKind::float64,
                 [](const HostileValue &v) { return ttsFiniteAll(LuxTtsSolver::timeSteps(4, v.as<double>()), "the grid"); });
        rows.add("tokensIndex(tokensCount)", "tokensCount|token count", "refused below 1 or above the features",
                 NumberKind::int32, [](const HostileValue &v) {
                     return ttsSizeAtMost(LuxTtsSolver::tokensIndex(v.as<int>(), 40).size(), 40, "an index");
                 });
        rows.add("tokensIndex(featuresLength)", "featuresLength|features length", "refused below the tokens; bounded",
                 NumberKind::int32, [](const HostileValue &v) {
                     return ttsSizeAtMost(LuxTtsSolver::tokensIndex(4, v.as<int>()).size(), 1u << 24, "an index");
                 });
        const auto updated = [](double tCur, double tNext) {
            const std::vector<double> x{0.5, -1.0}, velocity{1.0, 2.0};
            return ttsFiniteAll(LuxTtsSolver::anchorEulerUpdate(x, velocity, tCur, tNext, false), "the update");
        };
        rows.add("anchorEulerUpdate(tCur)", "tCur", "the solver's own grid, in [0, 1]", NumberKind::float64,
                 [updated](const HostileValue &v) { return updated(v.as<double>(), 0.75); });
        rows.add("anchorEulerUpdate(tNext)", "tNext", "the solver's own grid, in [0, 1]", NumberKind::float64,
                 [updated](const HostileValue &v) { return updated(0.25, v.as<double>()); });
    }
    {
        TtsHeaderRows rows(inputs, "StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.h");
        const auto sigmas = [](int steps, double sigmaMin, double sigmaMax, double rho) {
            return ttsFiniteAll(StyleTTS2DiffusionSchedule::karrasSigmas(steps, sigmaMin, sigmaMax, rho), "sigmas");
        };
        rows.add("karrasSigmas(numSteps)", "steps|numSteps", "refused outside 2 to 1000 steps", NumberKind::int32,
                 [sigmas](const HostileValue &v) { return sigmas(v.as<int>(), 0.0001, 3.0, 9.0); });
        rows.add("karrasSigmas(sigmaMin)", "sigmaMin", "refused unless finite, >= 0 and below sigmaMax",
                 NumberKind::float64, [sigmas](const HostileValue &v) { return sigmas(5, v.as<double>(), 3.0, 9.0); });
        rows.add("karrasSigmas(sigmaMax)", "sigmaMax", "refused unless finite and above sigmaMin",
                 NumberKind::float64, [sigmas](const HostileValue &v) { return sigmas(5, 0.0001, v.as<double>(), 9.0); });
        rows.add("karrasSigmas(rho)", "rho", "refused unless positive and finite", NumberKind::float64,
                 [sigmas](const HostileValue &v) { return sigmas(5, 0.0001, 3.0, v.as<double>()); });
    }
    {
        TtsHeaderRows rows(inputs, "StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h");
        rows.add("nextGaussianArray(count)", "count", "refused below 0; bounded", NumberKind::int32,
                 [](const HostileValue &v) {
                     StyleTTS2NoiseSource noise(7);
                     const auto values = noise.nextGaussianArray(v.as<int>());
                     return values.empty() ? sound() : finiteResult(values, "noise");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "StyleTTS2/Pipeline/StyleTTS2ModelStore.h");
        rows.add("resolveBucket(tokenCount)", "tokens", "the smallest bucket that holds it, else refused",
                 NumberKind::int32, [](const HostileValue &v) {
                     const int bucket = StyleTTS2ModelStore::resolveBucket(v.as<int>());
                     return bucket >= std::max(v.as<int>(), 1) ? sound() : unsound("a bucket below the count");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "StyleTTS2/Pipeline/StyleTTS2GlueOps.h");
        const std::vector<float> sPred(256, 0.5f), refS(256, -0.5f);
        rows.add("blendStyle(alpha)", "alpha", "every blended value finite", NumberKind::float32,
                 [sPred, refS](const HostileValue &v) {
                     return finiteResult(StyleTTS2GlueOps::blendStyle(sPred, refS, v.as<float>(), 0.5f).ref128,
                                         "blended style");
                 },
                 {3e38});
        rows.add("blendStyle(beta)", "beta", "every blended value finite", NumberKind::float32,
                 [sPred, refS](const HostileValue &v) {
                     return finiteResult(StyleTTS2GlueOps::blendStyle(sPred, refS, 0.5f, v.as<float>()).s128,
                                         "blended style");
                 },
                 {3e38});
        const std::vector<float> six(6, 1.0f);
        rows.add("transposeLast2D(rows)", "transposeLast2D", "values must be rows x cols", NumberKind::int32,
                 [six](const HostileValue &v) {
                     return ttsSizeAtMost(StyleTTS2GlueOps::transposeLast2D(six, v.as<int>(), 3).size(), 6, "out");
                 });
        rows.add("transposeLast2D(cols)", "transposeLast2D", "values must be rows x cols", NumberKind::int32,
                 [six](const HostileValue &v) {
                     return ttsSizeAtMost(StyleTTS2GlueOps::transposeLast2D(six, 2, v.as<int>()).size(), 6, "out");
                 });
        rows.add("hifiganShift(channels)", "hifiganShift", "values must be channels x frames", NumberKind::int32,
                 [six](const HostileValue &v) {
                     return ttsSizeAtMost(StyleTTS2GlueOps::hifiganShift(six, v.as<int>(), 3).size(), 6, "out");
                 });
        rows.add("hifiganShift(frames)", "hifiganShift", "values must be channels x frames", NumberKind::int32,
                 [six](const HostileValue &v) {
                     return ttsSizeAtMost(StyleTTS2GlueOps::hifiganShift(six, 2, v.as<int>()).size(), 6, "out");
                 });
        const std::vector<float> alignment(6, 0.5f);
        rows.add("matmulAligned(channels)", "matmulAligned", "sizes must match the values", NumberKind::int32,
                 [six, alignment](const HostileValue &v) {
                     return ttsSizeAtMost(
                         StyleTTS2GlueOps::matmulAligned(six, v.as<int>(), 3, alignment, 2).size(), 4, "out");
                 });
        rows.add("matmulAligned(realN)", "matmulAligned", "sizes must match the values", NumberKind::int32,
                 [six, alignment](const HostileValue &v) {
                     return ttsSizeAtMost(
                         StyleTTS2GlueOps::matmulAligned(six, 2, v.as<int>(), alignment, 2).size(), 4, "out");
                 });
        rows.add("matmulAligned(totalFrames)", "matmulAligned", "sizes must match the values", NumberKind::int32,
                 [six, alignment](const HostileValue &v) {
                     return ttsSizeAtMost(
                         StyleTTS2GlueOps::matmulAligned(six, 2, 3, alignment, v.as<int>()).size(), 4, "out");
                 });
        const std::vector<int> durations{1, 2, 1};
        rows.add("alignAndShift(channels)", "alignAndShift", "sizes must match the values", NumberKind::int32,
                 [six, durations](const HostileValue &v) {
                     std::vector<float> out(8, 0.0f);
                     StyleTTS2GlueOps::alignAndShift(six, v.as<int>(), 3, durations, out);
                     return finiteResult(out, "out");
                 });
        rows.add("alignAndShift(realN)", "alignAndShift", "sizes must match the values", NumberKind::int32,
                 [six, durations](const HostileValue &v) {
                     std::vector<float> out(8, 0.0f);
                     StyleTTS2GlueOps::alignAndShift(six, 2, v.as<int>(), durations, out);
                     return finiteResult(out, "out");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h");
        const std::string check = "refused by name unless the latent's sizes fit";
        const auto dims = [](int sampleRate, int base, int compress, int latentDim) {
            const auto d = Supertonic3LatentSampler::latentDims({1.5f, 0.5f}, sampleRate, base, compress, latentDim);
            if (d.length < 1 || d.channels < 1 || d.bsz != 2)
                return unsound("dims " + std::to_string(d.length) + " x " + std::to_string(d.channels));
            return ttsSizeAtMost(static_cast<std::size_t>(d.length) * static_cast<std::size_t>(d.channels), 1u << 26,
                                 "a latent");
        };
        const auto noisy = [](int sampleRate, int base, int compress, int latentDim) {
            const auto d = Supertonic3LatentSampler::latentDims({1.5f, 0.5f}, sampleRate, base, compress, latentDim);
            if (static_cast<int64_t>(d.length) * d.channels > (1 << 22))
                return Outcome{Outcome::Kind::unsound, "a latent too large to draw"};
            const auto latent = Supertonic3LatentSampler::sampleNoisyLatent(
                {1.5f, 0.5f}, sampleRate, base, compress, latentDim, [] { return 0.5f; });
            return finiteResult(latent.noisyLatent, "latent");
        };
        for (const bool draw : {false, true}) {
            const auto probe = draw ? std::function<Outcome(int, int, int, int)>(noisy)
                                    : std::function<Outcome(int, int, int, int)>(dims);
            const std::string function = draw ? "sampleNoisyLatent" : "latentDims";
            rows.add(function + "(sampleRate)", "sampleRate", check, NumberKind::int32,
                     [probe](const HostileValue &v) { return probe(v.as<int>(), 512, 6, 24); });
            rows.add(function + "(baseChunkSize)", "baseChunkSize", check, NumberKind::int32,
                     [probe](const HostileValue &v) { return probe(44100, v.as<int>(), 6, 24); });
            rows.add(function + "(chunkCompress)", "chunkCompress", check, NumberKind::int32,
                     [probe](const HostileValue &v) { return probe(44100, 512, v.as<int>(), 24); });
            rows.add(function + "(latentDim)", "latentDim", check, NumberKind::int32,
                     [probe](const HostileValue &v) { return probe(44100, 512, 6, v.as<int>()); });
        }
        rows.add("mask(maxLen)", "maxLen", "clamped into [0, maxLen]", NumberKind::int32, [](const HostileValue &v) {
            const auto mask = Supertonic3LatentSampler::mask({3, 1}, v.as<int>());
            return ttsSizeAtMost(mask.size(), 2u * std::max(v.as<int>(), 0), "a mask");
        });
    }
    {
        TtsHeaderRows rows(inputs, "Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h");
        rows.add("mask(maxLen)", "maxLen", "clamped into [0, maxLen]", NumberKind::int32, [](const HostileValue &v) {
            const auto mask = Supertonic3UnicodeProcessor::mask({3, 1}, v.as<int>());
            return mask.size() == 2 ? sound() : unsound("not one row per length");
        });
    }
    {
        TtsHeaderRows rows(inputs, "Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h");
        rows.add("chunk(maxLen)", "maxLen", "refused below 1", NumberKind::int32, [](const HostileValue &v) {
            const auto chunks =
                Supertonic3TextChunker::chunk("One sentence here. Another one, with a comma, follows.", v.as<int>());
            return chunks.empty() ? unsound("no chunks") : sound();
        });
    }
}

// --- Text, cache and signal helpers.
void ttsTextAndSignalRows(std::vector<NumberInput> &inputs) {
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsSynthesizerText.h");
        rows.add("effectiveMaxTokensPerChunk(requested)", "maxTokensPerChunk", "refused below 1; capped by the cache",
                 NumberKind::int32, [](const HostileValue &v) {
                     const int tokens = PocketTtsSynthesizer::effectiveMaxTokensPerChunk(v.as<int>(), 100);
                     return tokens >= 1 && tokens <= 511 ? sound() : unsound(std::to_string(tokens) + " tokens");
                 });
        rows.add("effectiveMaxTokensPerChunk(voiceCachePosition)", "voice cache position|cache positions",
                 "refused outside the cache", NumberKind::int32, [](const HostileValue &v) {
                     const int tokens = PocketTtsSynthesizer::effectiveMaxTokensPerChunk(50, v.as<int>());
                     return tokens >= 1 && tokens <= 50 ? sound() : unsound(std::to_string(tokens) + " tokens");
                 });
        rows.add("requireRoomForSpeech(voiceCachePosition)", "voice cache position|cache positions",
                 "refused when no chunk fits after it", NumberKind::int32, [](const HostileValue &v) {
                     PocketTtsSynthesizer::requireRoomForSpeech(v.as<int>());
                     return v.as<int>() >= 0 ? sound() : unsound("a negative position accepted");
                 });
    }
    {
        // One id per character: the chunks of a text, whatever budget is asked, hold every word once.
        static const auto bytes = test_support::sentencePieceCharacterModelBytes();
        static const SentencePieceTokenizer tokenizer(bytes);
        const std::string text = "Hello there. General Kenobi, you are a bold one.";
        const auto wordsKept = [text](const std::vector<std::string> &pieces) {
            std::string joined;
            for (const auto &piece : pieces) {
                if (piece.find_first_not_of(' ') == std::string::npos)
                    return unsound("an empty chunk");
                joined += (joined.empty() ? "" : " ") + piece;
            }
            return joined == text ? sound() : unsound("\"" + joined + "\" is not the text");
        };
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsSynthesizerText.h");
        const std::string check = "every word kept once, whatever the budget";
        rows.add("splitAtWordBoundaries(maxTokens)", "maxTokensPerChunk|maxTokens", check, NumberKind::int32,
                 [text, wordsKept](const HostileValue &v) {
                     return wordsKept(PocketTtsSynthesizer::splitAtWordBoundaries(text, tokenizer, v.as<int>(),
                                                                                  std::nullopt, PocketTtsLanguage::english));
                 });
        rows.add("splitOversizedSentence(maxTokens)", "maxTokensPerChunk|maxTokens", check, NumberKind::int32,
                 [text, wordsKept](const HostileValue &v) {
                     return wordsKept(PocketTtsSynthesizer::splitOversizedSentence(
                         text, tokenizer, v.as<int>(), std::nullopt, PocketTtsLanguage::english));
                 });
        rows.add("chunkTextWithMetadata(maxTokens)", "maxTokensPerChunk|maxTokens", check, NumberKind::int32,
                 [text, wordsKept](const HostileValue &v) {
                     std::vector<std::string> pieces;
                     for (const auto &chunk : PocketTtsSynthesizer::chunkTextWithMetadata(
                              text, tokenizer, v.as<int>(), std::nullopt, std::nullopt, PocketTtsLanguage::english))
                         pieces.push_back(chunk.text);
                     return wordsKept(pieces);
                 });
    }
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsSynthesizerKVCache.h");
        rows.add("validateKVCacheCapacity(currentPosition)", "position", "refused outside the cache",
                 NumberKind::int32, [](const HostileValue &v) {
                     PocketTtsSynthesizer::validateKVCacheCapacity(v.as<int>(), 5);
                     return v.as<int>() >= 0 && v.as<int>() <= 507 ? sound() : unsound("accepted");
                 });
        rows.add("validateKVCacheCapacity(additionalPositions)", "additional position", "refused outside the cache",
                 NumberKind::int32, [](const HostileValue &v) {
                     PocketTtsSynthesizer::validateKVCacheCapacity(5, v.as<int>());
                     return v.as<int>() >= 0 && v.as<int>() <= 507 ? sound() : unsound("accepted");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsSynthesizerLoop.h");
        const auto limited = [](int position, int framesAfterEos) {
            const auto limits = PocketTtsSynthesizer::frameLoopLimits(position, "Hello there.", framesAfterEos);
            if (limits.maxFrames < 0 || limits.maxFrames > 512 || limits.tail < 0)
                return unsound("limits " + std::to_string(limits.maxFrames) + " frames, tail " +
                               std::to_string(limits.tail));
            return sound();
        };
        rows.add("frameLoopLimits(position)", "position", "refused outside the cache", NumberKind::int32,
                 [limited](const HostileValue &v) { return limited(v.as<int>(), 3); });
        rows.add("frameLoopLimits(framesAfterEos)", "framesAfterEos", "refused below 0 or past the cache",
                 NumberKind::int32, [limited](const HostileValue &v) { return limited(10, v.as<int>()); });
    }
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsSynthesizerFlow.h");
        rows.add("flowNoise(temperature)", "temperature", "refused unless finite and >= 0", NumberKind::float32,
                 [](const HostileValue &v) {
                     SeededRNG rng(7);
                     const auto noise = PocketTtsSynthesizer::flowNoise(v.as<float>(), rng);
                     return finiteResult(std::vector<float>(noise.begin(), noise.end()), "noise");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/SeededRNG.h");
        rows.add("SeededRNG(seed)", "seed", "any 64-bit seed", NumberKind::uint64, [](const HostileValue &v) {
            SeededRNG rng(v.as<uint64_t>());
            return rng.nextBounded(10) < 10 ? sound() : unsound("a draw past its bound");
        });
        rows.add("nextBounded(bound)", "bound", "a draw below the bound; 0 for a bound of 0", NumberKind::uint32,
                 [](const HostileValue &v) {
                     SeededRNG rng(7);
                     const uint32_t bound = v.as<uint32_t>();
                     const uint32_t draw = rng.nextBounded(bound);
                     return draw < std::max<uint32_t>(bound, 1) ? sound() : unsound("a draw past its bound");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsStateEngine.h");
        rows.add("positionIndex(position)", "position", "refused unless a finite int", NumberKind::float32,
                 [](const HostileValue &v) {
                     const int index = PocketTtsStateEngine::positionIndex(v.as<float>());
                     return std::abs(static_cast<double>(index) - std::trunc(v.as<float>())) < 1 ? sound()
                                                                                                  : unsound("moved");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "Shared/PhonemeChunker.h");
        rows.add("chunk(maxLength)", "maxLength", "refused below 1", NumberKind::int32, [](const HostileValue &v) {
            const auto chunks = PhonemeChunker::chunk("həlˈoʊ wˈɜːld, ðɪs ɪz ɐ tˈɛst.", v.as<int>(),
                                                      PhonemeChunker::defaultBoundaryPunctuation(), true);
            return chunks.empty() ? unsound("no chunks") : sound();
        });
    }
    {
        TtsHeaderRows rows(inputs, "Shared/SplitMix64.h");
        rows.add("uniform53(z)", "z", "every 64-bit draw in [0, 1)", NumberKind::uint64, [](const HostileValue &v) {
            const double u = SplitMix64::uniform53(v.as<uint64_t>());
            return u >= 0 && u < 1 ? sound() : unsound(std::to_string(u));
        });
    }
    {
        TtsHeaderRows rows(inputs, "SSML/SSMLProcessor.h");
        rows.add("countWordsBeforeIndex(index)", "index", "an index past the text counts the whole text",
                 NumberKind::size, [](const HostileValue &v) {
                     const std::size_t words = SSMLProcessor::countWordsBeforeIndex("one two three", v.as<std::size_t>());
                     return words <= 3 ? sound() : unsound(std::to_string(words) + " words");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h");
        rows.add("startsKnownLeadingApostropheWord(apostrophe)", "apostrophe", "past the text: no word",
                 NumberKind::size, [](const HostileValue &v) {
                     const bool known = KokoroAneEnglishPhonemizer::startsKnownLeadingApostropheWord(
                         "rock 'n' roll", v.as<std::size_t>());
                     return v.as<std::size_t>() > 13 && known ? unsound("a word past the text") : sound();
                 });
    }
    {
        TtsHeaderRows rows(inputs, "Chatterbox/Pipeline/ChatterboxSpeechStages.h");
        rows.add("fadeWeight(i)", "i", "a weight in [0, 1] for any sample index", NumberKind::int32,
                 [](const HostileValue &v) {
                     const float w = ChatterboxSpeechStages::fadeWeight(v.as<int>());
                     return w >= 0 && w <= 1 ? sound() : unsound("weight " + std::to_string(w));
                 });
        rows.add("requireCount(holds)", "holds", "refused below the expected count", NumberKind::size,
                 [](const HostileValue &v) {
                     ChatterboxSpeechStages::requireCount("holds", v.as<std::size_t>(), 80);
                     return v.as<std::size_t>() >= 80 ? sound() : unsound("accepted");
                 });
        rows.add("requireCount(expected)", "holds", "refused above the values held", NumberKind::size,
                 [](const HostileValue &v) {
                     ChatterboxSpeechStages::requireCount("holds", 80, v.as<std::size_t>());
                     return v.as<std::size_t>() <= 80 ? sound() : unsound("accepted");
                 });
        rows.add("requireOutputCount(holds)", "holds", "refused unless exactly the expected count",
                 NumberKind::size, [](const HostileValue &v) {
                     ChatterboxSpeechStages::requireOutputCount("holds", v.as<std::size_t>(), 80);
                     return v.as<std::size_t>() == 80 ? sound() : unsound("accepted");
                 });
        rows.add("requireOutputCount(expected)", "holds", "refused unless exactly the values held",
                 NumberKind::size, [](const HostileValue &v) {
                     ChatterboxSpeechStages::requireOutputCount("holds", 80, v.as<std::size_t>());
                     return v.as<std::size_t>() == 80 ? sound() : unsound("accepted");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "LuxTts/Pipeline/LuxTtsContinuation.h");
        rows.add("maxSpanTokens(promptFrames)", "promptFrames", "at least 1, at most the span", NumberKind::int32,
                 [](const HostileValue &v) {
                     const int span = LuxTtsContinuation::maxSpanTokens(v.as<int>(), 20, 1.0);
                     return span >= 1 ? sound() : unsound(std::to_string(span));
                 });
        rows.add("maxSpanTokens(promptTokenCount)", "promptTokenCount", "at least 1, at most the span",
                 NumberKind::int32, [](const HostileValue &v) {
                     const int span = LuxTtsContinuation::maxSpanTokens(200, v.as<int>(), 1.0);
                     return span >= 1 ? sound() : unsound(std::to_string(span));
                 });
        rows.add("maxSpanTokens(speed)", "speed", "at least 1, at most the span", NumberKind::float64,
                 [](const HostileValue &v) {
                     const int span = LuxTtsContinuation::maxSpanTokens(200, 20, v.as<double>());
                     return span >= 1 ? sound() : unsound(std::to_string(span));
                 });
        rows.add("chunks(maxTokens)", "maxTokens", "a budget below 1 counts as 1", NumberKind::int32,
                 [](const HostileValue &v) {
                     const std::vector<int> tokens{5, 6, 7, 8, 9, 10, 11};
                     std::size_t total = 0;
                     for (const auto &chunk : LuxTtsContinuation::chunks(tokens, v.as<int>(), {8}))
                         total += chunk.size();
                     return total == tokens.size() ? sound() : unsound("tokens lost or repeated");
                 });
        rows.add("fitPromptLength(frames)", "frames", "refused past what a prompt holds", NumberKind::int32,
                 [](const HostileValue &v) {
                     std::vector<float> samples(1000, 0.5f);
                     LuxTtsContinuation::fitPromptLength(samples, v.as<int>());
                     return ttsSizeAtMost(samples.size(), 1u << 26, "a prompt");
                 });
        const std::vector<float> tone = [] {
            std::vector<float> samples(4800, 0.0f);
            for (std::size_t i = 0; i < 1600; ++i)
                samples[i] = samples[i + 3200] = (i % 20 < 10) ? 0.5f : -0.5f;
            return samples;
        }();
        rows.add("speechRuns(sampleRate)", "sampleRate", "no runs for a rate below 1", NumberKind::int32,
                 [tone](const HostileValue &v) {
                     const auto runs = LuxTtsContinuation::speechRuns(tone, v.as<int>());
                     return runs.windowSize >= 1 ? sound() : unsound("a window below 1");
                 });
        rows.add("innerPauseCount(sampleRate)", "sampleRate", "no pauses for a rate below 1", NumberKind::int32,
                 [tone](const HostileValue &v) {
                     const auto runs = LuxTtsContinuation::speechRuns(tone, 16000);
                     const int pauses = LuxTtsContinuation::innerPauseCount(runs, v.as<int>());
                     return pauses >= 0 && pauses <= 1 ? sound() : unsound(std::to_string(pauses) + " pauses");
                 });
        rows.add("mostInnerPauses(sampleRate)", "sampleRate", "0 for a rate below 1", NumberKind::int32,
                 [](const HostileValue &v) {
                     return LuxTtsContinuation::mostInnerPauses(48000, v.as<int>()) >= 0 ? sound() : unsound("negative");
                 });
        rows.add("mostInnerPauses(sampleCount)", "sampleCount", "held at the int range", NumberKind::size,
                 [](const HostileValue &v) {
                     return LuxTtsContinuation::mostInnerPauses(v.as<std::size_t>(), 48000) >= 0 ? sound()
                                                                                                 : unsound("negative");
                 });
        rows.add("appendWithCrossfade(crossfadeSamples)", "crossfadeSamples", "the overlap at most both pieces",
                 NumberKind::int32, [](const HostileValue &v) {
                     std::vector<float> output(10, 1.0f);
                     const std::vector<float> piece(4, -1.0f);
                     LuxTtsContinuation::appendWithCrossfade(piece, output, v.as<int>());
                     if (output.size() < 10 || output.size() > 14)
                         return unsound(std::to_string(output.size()) + " samples");
                     return finiteResult(output, "output");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "LuxTts/Pipeline/LuxTtsMelExtractor.h");
        rows.add("frameCount(sampleCount)", "sampleCount", "the samples' own count, never negative",
                 NumberKind::int32, [](const HostileValue &v) {
                     const int frames = LuxTtsMelExtractor::frameCount(v.as<int>());
                     return frames >= 0 ? sound() : unsound(std::to_string(frames) + " frames");
                 });
        rows.add("periodicHannWindow(length)", "length", "refused past the largest frame", NumberKind::int32,
                 [](const HostileValue &v) {
                     const auto window = LuxTtsMelExtractor::periodicHannWindow(v.as<int>());
                     return ttsSizeAtMost(window.size(), 1u << 20, "a window");
                 });
        const auto bank = [](int nFFT, int nMels, int sampleRate) {
            const auto weights = LuxTtsMelExtractor::htkMelFilterbank(nFFT, nMels, sampleRate);
            if (auto r = ttsSizeAtMost(weights.size(), 1u << 24, "a filterbank"); r.kind != Outcome::Kind::sound)
                return r;
            return weights.empty() ? sound() : finiteResult(weights, "weights");
        };
        rows.add("htkMelFilterbank(nFFT)", "nFFT", "refused past the largest frame", NumberKind::int32,
                 [bank](const HostileValue &v) { return bank(v.as<int>(), 100, 24000); });
        rows.add("htkMelFilterbank(nMels)", "nMels", "refused past the bins", NumberKind::int32,
                 [bank](const HostileValue &v) { return bank(1024, v.as<int>(), 24000); });
        rows.add("htkMelFilterbank(sampleRate)", "sampleRate", "refused below 1", NumberKind::int32,
                 [bank](const HostileValue &v) { return bank(1024, 100, v.as<int>()); });
    }
    {
        TtsHeaderRows rows(inputs, "LuxTts/LuxTtsManager.h");
        rows.add("extraPauseLimit(textTokenCount)", "textTokenCount", "held at SIZE_MAX", NumberKind::size,
                 [](const HostileValue &v) {
                     const std::size_t limit = LuxTtsManager::extraPauseLimit(v.as<std::size_t>());
                     return limit >= v.as<std::size_t>() ? sound() : unsound("wrapped");
                 });
        rows.add("extraPausePositions(extraPauseAllowance)", "extraPauseAllowance", "none below 1; at most the limit",
                 NumberKind::int32, [](const HostileValue &v) {
                     const auto positions = LuxTtsManager::extraPausePositions(v.as<int>(), 5);
                     if (auto r = ttsSizeAtMost(positions.size(), LuxTtsManager::extraPauseLimit(5), "positions");
                         r.kind != Outcome::Kind::sound)
                         return r;
                     return positions.empty() ? sound() : ttsFiniteAll(positions, "positions");
                 });
        rows.add("extraPausePositions(textTokenCount)", "textTokenCount", "none for no tokens; at most the allowance",
                 NumberKind::size, [](const HostileValue &v) {
                     const auto positions = LuxTtsManager::extraPausePositions(4, v.as<std::size_t>());
                     return ttsSizeAtMost(positions.size(), 4, "positions");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "LuxTts/Pipeline/LuxTtsSynthesizer.h");
        rows.add("initialNoise(seed)", "seed", "any 64-bit seed", NumberKind::uint64, [](const HostileValue &v) {
            return finiteResult(LuxTtsSynthesizer::initialNoise(v.as<uint64_t>(), 64), "noise");
        });
        rows.add("initialNoise(count)", "count", "the synthesizer's own latent size", NumberKind::size,
                 [](const HostileValue &v) {
                     const auto noise = LuxTtsSynthesizer::initialNoise(7, v.as<std::size_t>());
                     return noise.empty() ? sound() : finiteResult(noise, "noise");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h");
        const auto extractor = [](int nFFT, int winLength, int hopLength, int nMels, int rate, float mean, float std,
                                  float logEpsilon) {
            const StyleTTS2MelExtractor mel(nFFT, winLength, hopLength, nMels, rate, mean, std, logEpsilon);
            const std::vector<float> audio(4000, 0.25f);
            const auto result = mel.compute(audio);
            return finiteResult(result.mel, "mel");
        };
        const std::string check = "the constructor: sizes bounded, numbers finite, std not 0";
        rows.add("StyleTTS2MelExtractor(nFFT)", "nFFT", check, NumberKind::int32, [extractor](const HostileValue &v) {
            return extractor(v.as<int>(), 512, 300, 80, 24000, -4, 4, 1e-5f);
        });
        rows.add("StyleTTS2MelExtractor(winLength)", "winLength", check, NumberKind::int32,
                 [extractor](const HostileValue &v) { return extractor(2048, v.as<int>(), 300, 80, 24000, -4, 4, 1e-5f); });
        rows.add("StyleTTS2MelExtractor(hopLength)", "hopLength", check, NumberKind::int32,
                 [extractor](const HostileValue &v) { return extractor(2048, 1200, v.as<int>(), 80, 24000, -4, 4, 1e-5f); });
        rows.add("StyleTTS2MelExtractor(nMels)", "nMels", check, NumberKind::int32, [extractor](const HostileValue &v) {
            return extractor(2048, 1200, 300, v.as<int>(), 24000, -4, 4, 1e-5f);
        });
        rows.add("StyleTTS2MelExtractor(filterSampleRate)", "sampleRate", check, NumberKind::int32,
                 [extractor](const HostileValue &v) { return extractor(2048, 1200, 300, 80, v.as<int>(), -4, 4, 1e-5f); });
        rows.add("StyleTTS2MelExtractor(mean)", "mean", check, NumberKind::float32, [extractor](const HostileValue &v) {
            return extractor(2048, 1200, 300, 80, 24000, v.as<float>(), 4, 1e-5f);
        });
        rows.add("StyleTTS2MelExtractor(std)", "std", check, NumberKind::float32, [extractor](const HostileValue &v) {
            return extractor(2048, 1200, 300, 80, 24000, -4, v.as<float>(), 1e-5f);
        });
        rows.add("StyleTTS2MelExtractor(logEpsilon)", "logEpsilon", check, NumberKind::float32,
                 [extractor](const HostileValue &v) { return extractor(2048, 1200, 300, 80, 24000, -4, 4, v.as<float>()); });
        rows.add("hannWindowPadded(winLength)", "winLength", "an empty window outside [1, nFFT]", NumberKind::int32,
                 [](const HostileValue &v) {
                     return finiteResult(StyleTTS2MelExtractor::hannWindowPadded(v.as<int>(), 2048), "window");
                 });
        rows.add("hannWindowPadded(nFFT)", "nFFT", "refused past the largest frame", NumberKind::int32,
                 [](const HostileValue &v) {
                     const auto window = StyleTTS2MelExtractor::hannWindowPadded(1200, v.as<int>());
                     return ttsSizeAtMost(window.size(), 1u << 20, "a window");
                 });
        const auto bank = [](int nMels, int nFFT, int rate, float fMin, float fMax) {
            const auto weights = StyleTTS2MelExtractor::htkMelFilterbank(nMels, nFFT, rate, fMin, fMax);
            if (auto r = ttsSizeAtMost(weights.size(), 1u << 24, "a filterbank"); r.kind != Outcome::Kind::sound)
                return r;
            return weights.empty() ? sound() : finiteResult(weights, "weights");
        };
        rows.add("htkMelFilterbank(nMels)", "nMels", "refused past the bins", NumberKind::int32,
                 [bank](const HostileValue &v) { return bank(v.as<int>(), 2048, 24000, 0, 12000); });
        rows.add("htkMelFilterbank(nFFT)", "nFFT", "refused outside 1 to the largest frame", NumberKind::int32,
                 [bank](const HostileValue &v) { return bank(80, v.as<int>(), 24000, 0, 12000); });
        rows.add("htkMelFilterbank(sampleRate)", "sampleRate", "refused below 1", NumberKind::int32,
                 [bank](const HostileValue &v) { return bank(80, 2048, v.as<int>(), 0, 12000); });
        rows.add("htkMelFilterbank(fMin)", "fMin", "refused unless finite, >= 0 and below fMax", NumberKind::float32,
                 [bank](const HostileValue &v) { return bank(80, 2048, 24000, v.as<float>(), 12000); });
        rows.add("htkMelFilterbank(fMax)", "fMax", "refused unless finite and above fMin", NumberKind::float32,
                 [bank](const HostileValue &v) { return bank(80, 2048, 24000, 0, v.as<float>()); });
        rows.add("reflectPad(pad)", "pad", "refused past what a frame needs", NumberKind::size,
                 [](const HostileValue &v) {
                     const std::vector<float> x{1, 2, 3, 4};
                     const auto padded = StyleTTS2MelExtractor::reflectPad(x, v.as<std::size_t>());
                     return ttsSizeAtMost(padded.size(), 1u << 24, "a padded signal");
                 });
    }
}

// --- Errors that report sizes, and the array helpers that read model outputs by count.
void ttsSizeReportRows(std::vector<NumberInput> &inputs) {
    const std::string check = "message only: states the value";
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Assets/PocketTtsConstantsLoader.h");
        for (const bool expected : {true, false}) {
            const std::string name = expected ? "expected" : "actual";
            const auto probe = [expected](const HostileValue &v) {
                const int64_t value = v.as<int64_t>();
                const auto error = PocketTtsConstantsLoader::LoadError::invalidSize("bos.bin", expected ? value : 7,
                                                                                    expected ? 7 : value);
                // The message is the file's name; the sizes are kept as they were given.
                return (expected ? error.expected() : error.actual()) == value ? sound() : unsound("size not kept");
            };
            rows.add("invalidSize(" + name + ")", name, check, NumberKind::int64, probe);
            // The constructor is private: every error is made through its factories.
            rows.add("LoadError(" + name + ")", name, "made only through invalidSize", NumberKind::int64, probe);
        }
    }
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsLayerKeys.h");
        rows.add("shapeMismatch(expectedLayers)", "expectedLayers", check, NumberKind::int32, [](const HostileValue &v) {
            return ttsMessageStates(PocketTtsLayerKeys::DiscoveryError::shapeMismatch("m", v.as<int>(), 7).what(),
                                    ttsValueText<int>(v));
        });
        rows.add("shapeMismatch(actualCaches)", "actualCaches", check, NumberKind::int32, [](const HostileValue &v) {
            return ttsMessageStates(PocketTtsLayerKeys::DiscoveryError::shapeMismatch("m", 7, v.as<int>()).what(),
                                    ttsValueText<int>(v));
        });
        rows.add("positionMismatch(cacheCount)", "cacheCount", check, NumberKind::int32, [](const HostileValue &v) {
            return ttsMessageStates(PocketTtsLayerKeys::DiscoveryError::positionMismatch("m", v.as<int>(), 7).what(),
                                    ttsValueText<int>(v));
        });
        rows.add("positionMismatch(positionCount)", "positionCount", check, NumberKind::int32,
                 [](const HostileValue &v) {
                     return ttsMessageStates(
                         PocketTtsLayerKeys::DiscoveryError::positionMismatch("m", 7, v.as<int>()).what(),
                         ttsValueText<int>(v));
                 });
    }
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsStateEngine.h");
        for (const bool expected : {true, false}) {
            const std::string name = expected ? "expected" : "actual";
            const auto probe = [expected](const HostileValue &v) {
                const int64_t value = v.as<int64_t>();
                const auto error = PocketTtsStateEngine::StateError::stateBufferMismatch(
                    "k0", expected ? value : 7, expected ? 7 : value);
                return ttsMessageStates(error.what(), std::to_string(value));
            };
            rows.add("stateBufferMismatch(" + name + ")", name, check, NumberKind::int64, probe);
            rows.add("StateError(" + name + ")", name, "made only through stateBufferMismatch", NumberKind::int64,
                     probe);
        }
        using platform::coreml::MLMultiArray;
        using platform::coreml::MLMultiArrayDataType;
        rows.add("readFloats(count)", "count", "at most the values the array holds", NumberKind::int64,
                 [](const HostileValue &v) {
                     MLMultiArray array({2, 3}, MLMultiArrayDataType::Float32);
                     return ttsSizeAtMost(PocketTtsStateEngine::readFloats(array, v.as<int64_t>()).size(), 6, "floats");
                 });
        rows.add("validateBuffer(expectedCount)", "expected|stateBufferMismatch", "refused unless the count",
                 NumberKind::int64, [](const HostileValue &v) {
                     MLMultiArray array({2, 3}, MLMultiArrayDataType::Float16);
                     PocketTtsStateEngine::validateBuffer(array, "k0", v.as<int64_t>());
                     return v.as<int64_t>() == 6 ? sound() : unsound("accepted");
                 },
                 {6});
    }
    {
        TtsHeaderRows rows(inputs, "KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.h");
        for (const bool expected : {true, false}) {
            const std::string name = expected ? "expected" : "actual";
            const auto probe = [expected](const HostileValue &v) {
                const std::size_t value = v.as<std::size_t>();
                const auto error =
                    MandarinJiebaHmmTables::LoadError::wrongSize("prob_start", expected ? value : 7, expected ? 7 : value);
                return ttsMessageStates(error.what(), std::to_string(value));
            };
            rows.add("wrongSize(" + name + ")", name, check, NumberKind::size, probe);
            rows.add("LoadError(" + name + ")", name, "made only through wrongSize", NumberKind::size, probe);
        }
    }
    {
        // Protected: each family's durationOverflow makes it.
        TtsHeaderRows rows(inputs, "Shared/FamilyBackendError.h");
        rows.add("withFrames(frames)", "frames", "made only through durationOverflow", NumberKind::int64,
                 [](const HostileValue &v) {
                     const auto error = InflectError::durationOverflow(v.as<int64_t>(), 7);
                     return error.frames() == v.as<int64_t>() ? ttsMessageStates(error.what(), ttsValueText<int64_t>(v))
                                                              : unsound("frames not kept");
                 });
        rows.add("withFrames(maxFrames)", "maxFrames", "made only through durationOverflow", NumberKind::int64,
                 [](const HostileValue &v) {
                     const auto error = ParadeeError::durationOverflow(7, v.as<int64_t>());
                     return error.maxFrames() == v.as<int64_t>()
                                ? ttsMessageStates(error.what(), ttsValueText<int64_t>(v))
                                : unsound("maxFrames not kept");
                 });
    }
    {
        using platform::coreml::MLMultiArray;
        using platform::coreml::MLMultiArrayDataType;
        TtsHeaderRows g2p(inputs, "G2P/G2PDecoding.h");
        g2p.add("argmaxAtRow(row)", "row", "no class outside the rows", NumberKind::int64, [](const HostileValue &v) {
            MLMultiArray logits({1, 2, 3}, MLMultiArrayDataType::Float32);
            logits.dataPointer<float>()[1] = 1.0f;
            logits.dataPointer<float>()[5] = 2.0f;
            const auto best = G2PDecoding::argmaxAtRow(logits, v.as<int64_t>());
            const bool inside = v.as<int64_t>() >= 0 && v.as<int64_t>() < 2;
            if (best.has_value() != inside)
                return unsound(inside ? "no class inside the rows" : "a class outside the rows");
            return sound();
        });
        TtsHeaderRows neu(inputs, "NeuTts/NeuTtsArrays.h");
        neu.add("requireValues(needed)", "logits", "refused above the values held", NumberKind::int64,
                [](const HostileValue &v) {
                    MLMultiArray array({2, 3}, MLMultiArrayDataType::Float32);
                    NeuTtsArrays::requireValues(array, v.as<int64_t>(), "logits");
                    return v.as<int64_t>() <= 6 ? sound() : unsound("accepted");
                });
        TtsHeaderRows kv(inputs, "PocketTTS/Pipeline/PocketTtsSynthesizerKVCache.h");
        const std::vector<float> source(8, 0.5f);
        kv.add("createConditioningToken(offset)", "offset", "refused past the source", NumberKind::size,
               [source](const HostileValue &v) {
                   const auto token = PocketTtsSynthesizer::createConditioningToken(source, v.as<std::size_t>(), 4);
                   return token && token->count() == 4 ? sound() : unsound("a token of another size");
               });
        kv.add("createConditioningToken(dim)", "floats from offset", "refused past the source", NumberKind::int32,
               [source](const HostileValue &v) {
                   const auto token = PocketTtsSynthesizer::createConditioningToken(source, 2, v.as<int>());
                   return token && token->count() == std::max(v.as<int>(), 0) ? sound() : unsound("another size");
               });
    }
}

// --- Front-end helpers: positions and codes inside a text.
void ttsFrontEndRows(std::vector<NumberInput> &inputs) {
    {
        TtsHeaderRows rows(inputs, "KokoroAne/G2P/Mandarin/JiebaHmmState.h");
        rows.add("fromRawValue(raw)", "raw", "no state outside 0 to 3", NumberKind::int32, [](const HostileValue &v) {
            const bool state = JiebaHmmStates::fromRawValue(v.as<int>()).has_value();
            return state == (v.as<int>() >= 0 && v.as<int>() <= 3) ? sound() : unsound("a state for " + ttsValueText<int>(v));
        });
    }
    {
        TtsHeaderRows rows(inputs, "KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h");
        rows.add("encode(tone)", "tone", "a tone outside 1 to 5 adds no digit", NumberKind::int32,
                 [](const HostileValue &v) {
                     const auto token = MandarinBopomofoMap::encode("zhong", v.as<int>(), false);
                     return token && !token->empty() ? sound() : unsound("no token");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "KokoroAne/G2P/Japanese/JapaneseCutlet.h");
        // Only the kana types (3, 6) carry a reading; any other type adds nothing, whatever its value.
        rows.add("appendRomajiWord(charType)", "charType", "kana types read, others add nothing", NumberKind::int32,
                 [](const HostileValue &v) {
                     std::string out = "x";
                     JapaneseCutlet::appendRomajiWord(out, "\u304b\u306a", "\u304b\u306a", v.as<int>());
                     const bool kana = v.as<int>() == 3 || v.as<int>() == 6;
                     return (out.size() > 1) == kana ? sound() : unsound("\"" + out + "\" for this type");
                 },
                 {3, 6});
    }
    {
        TtsHeaderRows rows(inputs, "KokoroAne/G2P/French/FrenchPhonology.h");
        rows.add("matchPhrase(at)", "at", "no phrase past the tokens", NumberKind::size, [](const HostileValue &v) {
            const std::vector<FrenchPhonology::Token> tokens{{"pomme", true, false}, {"de", true, true},
                                                             {"terre", true, true}};
            const auto match = FrenchPhonology::matchPhrase(tokens, v.as<std::size_t>());
            return match && v.as<std::size_t>() >= tokens.size() ? unsound("a phrase past the tokens") : sound();
        });
    }
    {
        TtsHeaderRows rows(inputs, "KokoroAne/G2P/Mandarin/MandarinBertTokenizer.h");
        rows.add("encode(maxLength)", "maxLength", "at least 2; refused past 2^16", NumberKind::size,
                 [](const HostileValue &v) {
                     const MandarinBertTokenizer tokenizer(
                         {{"[CLS]", 1}, {"[SEP]", 2}, {"[PAD]", 0}, {"[UNK]", 3}, {"\u4e2d", 4}});
                     const std::vector<std::string_view> chars{"\u4e2d", "\u6587"};
                     const auto encoded = tokenizer.encode(chars, v.as<std::size_t>());
                     const std::size_t expected = std::max<std::size_t>(v.as<std::size_t>(), 2);
                     return encoded.inputIds.size() == expected ? sound()
                                                                : unsound(std::to_string(encoded.inputIds.size()) + " ids");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "Shared/TtsPattern.h");
        const TtsPatternMatch match{{{0, 5}, {0, 2}, {-1, -1}}};
        const icu::UnicodeString text(u"hello");
        rows.add("group(index)", "index", "empty for a group past the match", NumberKind::size,
                 [match, text](const HostileValue &v) {
                     const auto group = match.group(text, v.as<std::size_t>());
                     return group.length() <= 5 ? sound() : unsound("a group past the text");
                 });
        rows.add("groupUtf8(index)", "index", "empty for a group past the match", NumberKind::size,
                 [match, text](const HostileValue &v) {
                     const auto group = match.groupUtf8(text, v.as<std::size_t>());
                     return group.size() <= 5 ? sound() : unsound("a group past the text");
                 });
    }
}

// --- Rows through the small generated model folders, each family's written once per run.
struct TtsInflectBench {
    test_support::TempFolder folder{"hostile-inflect"};
    std::shared_ptr<InflectModelStore> store;
    std::unique_ptr<InflectSynthesizer> synthesizer;
    TtsInflectBench() {
        test_support::inflect::EncoderOptions encoder;
        encoder.logw = {std::log(2.5f), std::log(1.5f), std::log(3.5f)};
        test_support::inflect::writeAll(folder.path() / "inflect-v2-coreml" / "nano", encoder, {});
        store = std::make_shared<InflectModelStore>(InflectVariant::nano, folder.path(),
                                                    platform::coreml::MLComputeUnits::cpuOnly);
        store->loadIfNeeded({});
        synthesizer = std::make_unique<InflectSynthesizer>(store, InflectVariant::nano);
    }
    static TtsInflectBench &shared() {
        static TtsInflectBench bench;
        return bench;
    }
};

struct TtsParadeeBench {
    test_support::TempFolder folder{"hostile-paradee"};
    std::shared_ptr<platform::coreml::MLModel> text =
        platform::coreml::MLModel::load(test_support::paradee::writeTextModel(folder.path() / "text"));
    std::shared_ptr<platform::coreml::MLModel> acoustic =
        platform::coreml::MLModel::load(test_support::paradee::writeAcousticModel(folder.path() / "acoustic"));
    static TtsParadeeBench &shared() {
        static TtsParadeeBench bench;
        return bench;
    }
};

struct TtsStyleBench {
    test_support::TempFolder folder{"hostile-styletts2"};
    std::shared_ptr<StyleTTS2ModelStore> store;
    std::unique_ptr<StyleTTS2Synthesizer> synthesizer;
    std::vector<float> mel = std::vector<float>(80 * 3, 0.0f);
    TtsStyleBench() {
        test_support::styletts2::writeDefaultStages(folder.path() / "styletts2");
        store = std::make_shared<StyleTTS2ModelStore>(folder.path(), platform::coreml::MLComputeUnits::cpuOnly);
        store->loadIfNeeded({});
        synthesizer = std::make_unique<StyleTTS2Synthesizer>(store);
    }
    static TtsStyleBench &shared() {
        static TtsStyleBench bench;
        return bench;
    }
};

struct TtsSupertonicBench {
    test_support::TempFolder folder{"hostile-supertonic3"};
    std::shared_ptr<Supertonic3ModelStore> store;
    std::unique_ptr<Supertonic3Synthesizer> synthesizer;
    Supertonic3VoiceStyle style;
    TtsSupertonicBench() {
        const auto estimator = Supertonic3VectorEstimator::fp16Dynamic();
        test_support::Supertonic3FixtureOptions options;
        options.seconds = 0.1;
        test_support::writeSupertonic3Repo(folder.path() / "supertonic-3", estimator.downloadVariant(), options, 256);
        store = std::make_shared<Supertonic3ModelStore>(folder.path(), platform::coreml::MLComputeUnits::cpuOnly,
                                                        estimator);
        store->loadIfNeeded({});
        Supertonic3UnicodeProcessor processor;
        processor.indexer.resize(256);
        for (std::size_t i = 0; i < processor.indexer.size(); ++i)
            processor.indexer[i] = static_cast<int>(i);
        synthesizer = std::make_unique<Supertonic3Synthesizer>(AppLogger("Supertonic3Synthesizer"), store, processor);
        style.name = "Test";
        style.ttlValues.assign(50 * 256, 0.5f);
        style.ttlDims = {1, 50, 256};
        style.dpValues.assign(8 * 16, 0.25f);
        style.dpDims = {1, 8, 16};
    }
    static TtsSupertonicBench &shared() {
        static TtsSupertonicBench bench;
        return bench;
    }
};

void ttsModelRows(std::vector<NumberInput> &inputs) {
    {
        TtsHeaderRows rows(inputs, "Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.h");
        const auto spoken = [](int steps, float speed) {
            auto &bench = TtsSupertonicBench::shared();
            return finiteResult(bench.synthesizer->infer("Hi", "en", bench.style, steps, speed).samples, "audio");
        };
        const std::string check = "infer: steps from 0 to 1000, speed finite (slow speeds held at 1/20)";
        rows.add("infer(totalSteps)", "totalSteps", check, NumberKind::int32,
                 [spoken](const HostileValue &v) { return spoken(v.as<int>(), 1.0f); });
        rows.add("infer(speed)", "speed", check, NumberKind::float32,
                 [spoken](const HostileValue &v) { return spoken(1, v.as<float>()); });
    }
    {
        TtsHeaderRows rows(inputs, "Supertonic3/Supertonic3ModelStore.h");
        rows.add("vectorEstimator(forLatentLength)", "length|bucket", "the first bucket that holds it, else refused",
                 NumberKind::int32, [](const HostileValue &v) {
                     const auto choice = TtsSupertonicBench::shared().store->vectorEstimator(v.as<int>());
                     return choice.model && choice.length >= v.as<int>() ? sound() : unsound("a bucket below the length");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "Inflect/Pipeline/InflectSynthesizer.h");
        const auto spoken = [](float noiseScale, float speed, uint64_t seed) {
            const std::vector<int32_t> tokens{4, 5, 6};
            return finiteResult(TtsInflectBench::shared().synthesizer->synthesize(tokens, noiseScale, speed, seed),
                                "audio");
        };
        const std::string check = "synthesize: finite, speed above 0, the latent finite";
        rows.add("synthesize(noiseScale)", "noiseScale", check, NumberKind::float32,
                 [spoken](const HostileValue &v) { return spoken(v.as<float>(), 1.0f, 3); }, {3e38});
        rows.add("synthesize(speed)", "speed", check, NumberKind::float32,
                 [spoken](const HostileValue &v) { return spoken(0.667f, v.as<float>(), 3); });
        rows.add("synthesize(noiseSeed)", "noiseSeed", "any seed", NumberKind::uint64,
                 [spoken](const HostileValue &v) { return spoken(0.667f, 1.0f, v.as<uint64_t>()); });
    }
    {
        TtsHeaderRows rows(inputs, "Inflect/Pipeline/InflectModelStore.h");
        rows.add("synthesizer(forFrames)", "frames|forFrames|bucket", "the smallest bucket that holds the frames",
                 NumberKind::int64, [](const HostileValue &v) {
                     const auto [model, bucket] = TtsInflectBench::shared().store->synthesizer(v.as<int64_t>());
                     return model && bucket >= std::max<int64_t>(v.as<int64_t>(), 1) ? sound()
                                                                                      : unsound("a bucket below the frames");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "Paradee/Pipeline/ParadeeSynthesizer.h");
        const auto spoken = [](float speed, uint64_t seed) {
            auto &bench = TtsParadeeBench::shared();
            const std::vector<int32_t> ids{0, 2, 1, 0};
            return finiteResult(ParadeeSynthesizer::synthesize(ids, speed, seed, *bench.text, *bench.acoustic), "audio");
        };
        rows.add("synthesize(speed)", "speed", "finite and above 0; frames finite", NumberKind::float32,
                 [spoken](const HostileValue &v) { return spoken(v.as<float>(), 5); });
        rows.add("synthesize(noiseSeed)", "noiseSeed", "any seed", NumberKind::uint64,
                 [spoken](const HostileValue &v) { return spoken(1.0f, v.as<uint64_t>()); });
        const auto read = [](int channels, int64_t time) {
            using platform::coreml::MLMultiArray;
            auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 2, 3},
                                                        platform::coreml::MLMultiArrayDataType::Float32);
            const platform::coreml::MLDictionaryFeatureProvider output({{"d", array}});
            return ttsSizeAtMost(ParadeeSynthesizer::readChannelsByTime(output, "d", channels, time).size(), 6, "values");
        };
        rows.add("readChannelsByTime(channels)", "shape", "the output's shape must be channels x time",
                 NumberKind::int32, [read](const HostileValue &v) { return read(v.as<int>(), 3); });
        rows.add("readChannelsByTime(time)", "shape", "the output's shape must be channels x time", NumberKind::int64,
                 [read](const HostileValue &v) { return read(2, v.as<int64_t>()); });
    }
    {
        TtsHeaderRows rows(inputs, "StyleTTS2/Pipeline/StyleTTS2Synthesizer.h");
        const auto spoken = [](int melFrames, float alpha, float beta, uint64_t seed) {
            auto &bench = TtsStyleBench::shared();
            const std::vector<int32_t> ids{0, 43, 0};
            return finiteResult(bench.synthesizer->synthesize(ids, bench.mel, melFrames, alpha, beta, seed), "audio");
        };
        const std::string check = "synthesize: weights finite and their blend finite; the mel's frames";
        rows.add("synthesize(alpha)", "alpha", check, NumberKind::float32,
                 [spoken](const HostileValue &v) { return spoken(3, v.as<float>(), 0.7f, 9); }, {3e38});
        rows.add("synthesize(beta)", "beta", check, NumberKind::float32,
                 [spoken](const HostileValue &v) { return spoken(3, 0.3f, v.as<float>(), 9); }, {3e38});
        rows.add("synthesize(noiseSeed)", "noiseSeed", "any seed", NumberKind::uint64,
                 [spoken](const HostileValue &v) { return spoken(3, 0.3f, 0.7f, v.as<uint64_t>()); });
        rows.add("synthesize(referenceMelFrames)", "referenceMelFrames|ref_encoder tensor shape", check, NumberKind::int32,
                 [spoken](const HostileValue &v) { return spoken(v.as<int>(), 0.3f, 0.7f, 9); });
    }
    {
        TtsHeaderRows rows(inputs, "StyleTTS2/Pipeline/StyleTTS2ModelStore.h");
        // The default models hold 57 tokens; larger counts need a bucket this folder lacks, or none fits.
        const auto chosen = [](int tokenCount, bool bert) {
            auto &store = *TtsStyleBench::shared().store;
            const auto model = bert ? store.bertModel(tokenCount) : store.samplerModel(tokenCount);
            return model ? sound() : unsound("no model");
        };
        const std::string check = "the default models, else resolveBucket's bucket, else refused";
        rows.add("bertModel(forTokenCount)", "tokens|bucket", check, NumberKind::int32,
                 [chosen](const HostileValue &v) { return chosen(v.as<int>(), true); });
        rows.add("samplerModel(forTokenCount)", "tokens|bucket", check, NumberKind::int32,
                 [chosen](const HostileValue &v) { return chosen(v.as<int>(), false); });
        // Private: reached only through bertModel and samplerModel.
        rows.add("bucketedModel(tokenCount)", "tokens|bucket", "through bertModel and samplerModel", NumberKind::int32,
                 [chosen](const HostileValue &v) { return chosen(v.as<int>(), v.as<int>() % 2 == 0); });
    }
    {
        TtsHeaderRows rows(inputs, "Chatterbox/Assets/ChatterboxTables.h");
        rows.add("row(r)", "r", "refused outside the table's rows", NumberKind::int64, [](const HostileValue &v) {
            ChatterboxTables::Table table;
            table.rows = 2;
            table.cols = 3;
            table.values = {1, 2, 3, 4, 5, 6};
            const float *row = table.row(v.as<int64_t>());
            return row >= table.values.data() && row + 3 <= table.values.data() + 6 ? sound() : unsound("a row outside");
        });
    }
    {
        TtsHeaderRows rows(inputs, "Shared/RankedPairMerge.h");
        rows.add("mergeSlotsByRank(count)", "symbols", "refused at 2^32 symbols; each slot kept once", NumberKind::size,
                 [](const HostileValue &v) {
                     const std::size_t count = v.as<std::size_t>();
                     const auto slots = mergeSlotsByRank(
                         count, [](std::size_t, std::size_t) { return std::optional<int64_t>{}; },
                         [](std::size_t, std::size_t) {});
                     return slots.size() == count ? sound() : unsound(std::to_string(slots.size()) + " slots");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "KokoroAne/G2P/English/KokoroAnePossessiveChain.h");
        rows.add("at(k)", "k", "no level past the last stem", NumberKind::size, [](const HostileValue &v) {
            KokoroAnePossessiveChain chain("cat's");
            const auto &level = chain.at(v.as<std::size_t>());
            return level.characters <= 5 ? sound() : unsound("a level longer than the word");
        });
    }
    {
        // Private: reached only through chunk, whose maxLen they are given.
        TtsHeaderRows rows(inputs, "Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h");
        for (const char *step : {"packSentences", "packCommas", "packWords"})
            rows.add(std::string(step) + "(maxLen)", "maxLen", "through chunk(maxLen)", NumberKind::int32,
                     [](const HostileValue &v) {
                         const auto chunks = Supertonic3TextChunker::chunk(
                             "One long sentence here, with commas, and more words. Another one follows it.", v.as<int>());
                         return chunks.empty() ? unsound("no chunks") : sound();
                     });
    }
}

// --- Cache and array helpers sized by a count.
void ttsCacheRows(std::vector<NumberInput> &inputs) {
    using platform::coreml::MLMultiArray;
    using platform::coreml::MLMultiArrayDataType;
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsSynthesizerKVCache.h");
        rows.add("emptyKVCacheState(layers)", "layers", "refused outside 0 to 64 layers", NumberKind::int32,
                 [](const HostileValue &v) {
                     const auto state = PocketTtsSynthesizer::emptyKVCacheState(v.as<int>(), false);
                     return state.caches.size() == static_cast<std::size_t>(v.as<int>()) ? sound() : unsound("layers");
                 });
        rows.add("addCacheInputs(layers)", "layers", "refused past the layers the state holds", NumberKind::int32,
                 [](const HostileValue &v) {
                     const auto state = PocketTtsSynthesizer::emptyKVCacheState(2, true);
                     platform::coreml::MLDictionaryFeatureProvider provider;
                     PocketTtsSynthesizer::addCacheInputs(provider, state, v.as<int>());
                     return provider.featureNames().size() == 3u * static_cast<std::size_t>(v.as<int>())
                                ? sound()
                                : unsound(std::to_string(provider.featureNames().size()) + " inputs");
                 });
        rows.add("kvCacheStateFromSnapshot(layers)", "layer count", "refused unless the snapshot's layer count",
                 NumberKind::int32, [](const HostileValue &v) {
                     PocketTtsVoiceCacheSnapshot snapshot;
                     snapshot.layers.resize(1);
                     const auto state = PocketTtsSynthesizer::kvCacheStateFromSnapshot(snapshot, v.as<int>(), false);
                     return state.caches.size() == 1 ? sound() : unsound("layers");
                 },
                 {1});
    }
    {
        TtsHeaderRows rows(inputs, "KokoroAne/Pipeline/KokoroAneArrays.h");
        rows.add("genericCopy(count)", "count", "refused past either array", NumberKind::int64, [](const HostileValue &v) {
            MLMultiArray source({2, 3}, MLMultiArrayDataType::Float32);
            MLMultiArray destination({4}, MLMultiArrayDataType::Float16);
            KokoroAneArrays::genericCopy(source, destination, v.as<int64_t>());
            return v.as<int64_t>() <= 4 ? sound() : unsound("copied past the arrays");
        });
    }
    {
        TtsHeaderRows rows(inputs, "KokoroAne/Pipeline/KokoroAneVoicePack.h");
        rows.add("slice(length)", "length", "held at the first and last rows", NumberKind::int64, [](const HostileValue &v) {
            const KokoroAneVoicePack pack(std::vector<float>(510 * 256, 0.5f));
            const auto slice = pack.slice(v.as<int64_t>());
            return slice.styleS.size() == 128 && slice.styleTimbre.size() == 128 ? sound() : unsound("a short style");
        });
    }
    {
        TtsHeaderRows rows(inputs, "KokoroAne/V3/KokoroAneV3Pipeline.h");
        rows.add("resizeTime(length)", "resize", "refused below 1 or past 2^24 frames", NumberKind::int64,
                 [](const HostileValue &v) {
                     MLMultiArray array({1, 2, 3}, MLMultiArrayDataType::Float16);
                     const auto resized = KokoroAneV3Pipeline::resizeTime(array, v.as<int64_t>());
                     return resized->count() == 2 * v.as<int64_t>() ? sound() : unsound("another size");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "Chatterbox/Pipeline/ChatterboxT3Calls.h");
        rows.add("DecodeStep(rows)", "rows", "refused outside 1 to 16 rows", NumberKind::int64,
                 [](const HostileValue &v) {
                     ChatterboxT3Calls::DecodeStep step(v.as<int64_t>(), 4);
                     return ttsSizeAtMost(static_cast<std::size_t>(step.embeds().count()), 1u << 24, "embeddings");
                 });
        rows.add("DecodeStep(width)", "width", "refused outside 1 to 2^16", NumberKind::int64,
                 [](const HostileValue &v) {
                     ChatterboxT3Calls::DecodeStep step(2, v.as<int64_t>());
                     return ttsSizeAtMost(static_cast<std::size_t>(step.embeds().count()), 1u << 24, "embeddings");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsVoiceCloner.h");
        const auto extracted = [](int frames, int embDim) {
            MLMultiArray array({1, 3, 4}, MLMultiArrayDataType::Float32);
            const auto values = PocketTtsVoiceCloner::extractConditioning(array, frames, embDim);
            return ttsSizeAtMost(values.size(), 12, "conditioning");
        };
        rows.add("extractConditioning(frames)", "frames", "none below 1; at most the frames held", NumberKind::int32,
                 [extracted](const HostileValue &v) { return extracted(v.as<int>(), 4); });
        rows.add("extractConditioning(embDim)", "embDim", "none below 1; at most the width held", NumberKind::int32,
                 [extracted](const HostileValue &v) { return extracted(2, v.as<int>()); });
        rows.add("reproject(frames)", "frames", "refused unless the values are frames x width", NumberKind::int32,
                 [](const HostileValue &v) {
                     PocketTtsVoiceCloner::SpeakerProjection projection;
                     projection.encoderRecoverPinv.assign(32768, 0.0f);
                     projection.targetProj.assign(32768, 0.0f);
                     const auto latent = PocketTtsVoiceCloner::reproject({}, v.as<int>(), projection);
                     return latent.empty() ? sound() : unsound("values from none");
                 });
    }
}

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// --- Chatterbox pieces on small stand-ins: a T3 pair of one layer and four positions, so the calls that
// take a length or a position run on the real runtime without the real-size caches.
struct TtsChatterboxTinyT3 {
    test_support::TempFolder folder{"hostile-chatterbox-t3"};
    test_support::chatterbox::T3Shape shape;
    std::shared_ptr<platform::coreml::MLModel> prefill, decode;
    TtsChatterboxTinyT3() {
        shape.guidanceRows = 1;
        shape.width = 4;
        shape.prefillLength = 4;
        shape.vocab = 8;
        shape.cacheShape = {1, 1, 1, 4, 2};
        shape.layers = 1;
        shape.stateShape = {1, 1, 4, 2};
        shape.alignAttn = false;
        shape.context = 4;
        test_support::chatterbox::T3Script script;
        script.a = {1, 2, 3, 4};
        prefill = platform::coreml::MLModel::load(
            test_support::chatterbox::writePrefill(folder.path(), "TinyPrefill", shape, script));
        decode = platform::coreml::MLModel::load(
            test_support::chatterbox::writeDecode(folder.path(), "TinyDecode", shape, script));
    }
    std::shared_ptr<platform::coreml::MLMultiArray> embeds() const {
        return std::make_shared<platform::coreml::MLMultiArray>(std::vector<int64_t>{1, 4, 4},
                                                               MLMultiArrayDataType::Float32);
    }
    static TtsChatterboxTinyT3 &shared() {
        static TtsChatterboxTinyT3 bench;
        return bench;
    }
};

// The tokenizers and a vocoder of one frame bucket: the pieces whose counts a row reaches without a T3.
struct TtsChatterboxPieces {
    test_support::TempFolder folder{"hostile-chatterbox-pieces"};
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxNanoTokenizer> nanoTokenizer;
    std::shared_ptr<platform::coreml::MLModel> vocoder;
    TtsChatterboxPieces() {
        const auto tokenizerFile = folder.path() / "tokenizer.json";
        chatterboxassets::writeText(tokenizerFile, chatterboxassets::tokenizerJson());
        tokenizer = std::make_shared<const ChatterboxTokenizer>(tokenizerFile);
        const auto nanoFolder = folder.path() / "nano-tokenizer";
        chatterboxassets::writeNanoTokenizer(nanoFolder);
        nanoTokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
            nanoFolder / "vocab.json", nanoFolder / "merges.txt", nanoFolder / "added_tokens.json");
        vocoder = platform::coreml::MLModel::load(test_support::chatterbox::writeVocoder(folder.path(), "Vocoder", 8));
    }
    static TtsChatterboxPieces &shared() {
        static TtsChatterboxPieces bench;
        return bench;
    }
};

// The shared tables of the real shapes: what fillStepEmbeds reads a token's and a step's rows from.
ChatterboxModels ttsChatterboxTableModels() {
    ChatterboxModels models;
    models.tables = chatterboxgeneration::sharedMultilingualPieces().tables;
    return models;
}

void ttsChatterboxPieceRows(std::vector<NumberInput> &inputs) {
    {
        TtsHeaderRows rows(inputs, "Chatterbox/Pipeline/ChatterboxSynthesizer.h");
        const auto filled = [](int token, int step) {
            const ChatterboxSynthesizer synthesizer(ttsChatterboxTableModels());
            MLMultiArray embeds({2, 1, 1024}, MLMultiArrayDataType::Float32);
            synthesizer.fillStepEmbeds(embeds, token, step);
            std::vector<float> values(2048);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<float>(embeds.value(static_cast<int64_t>(i)));
            return finiteResult(values, "step embeddings");
        };
        const std::string check = "ChatterboxTables::Table::row: a token or step + 1 inside the table";
        rows.add("fillStepEmbeds(token)", "row", check, NumberKind::int32,
                 [filled](const HostileValue &v) { return filled(v.as<int>(), 2); });
        rows.add("fillStepEmbeds(step)", "row", check, NumberKind::int32,
                 [filled](const HostileValue &v) { return filled(3, v.as<int>()); });
    }
    {
        TtsHeaderRows rows(inputs, "Chatterbox/Nano/ChatterboxNanoSynthesizer.h");
        rows.add("fillStepEmbeds(token)", "row", "ChatterboxTables::Table::row: a token inside the table",
                 NumberKind::int32, [](const HostileValue &v) {
                     ChatterboxNanoModels::Parts models;
                     models.tables = chatterboxgeneration::sharedNanoPieces().tables;
                     models.voice = chatterboxgeneration::voice(768, 2, 0);
                     MLMultiArray embeds({1, 1, 768}, MLMultiArrayDataType::Float32);
                     ChatterboxNanoSynthesizer(ChatterboxNanoModels(std::move(models))).fillStepEmbeds(embeds, v.as<int>());
                     // Speech row r holds r / 2 in every column.
                     return embeds.value(767) == 0.5 * v.as<int>() ? sound() : unsound("another row");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "Chatterbox/Pipeline/ChatterboxT3Calls.h");
        rows.add("textRow(id)", "text id", "refused outside the table's rows", NumberKind::int64,
                 [](const HostileValue &v) {
                     const auto table = chatterboxgeneration::patternTable(4, 2, 0, 1);
                     return *ChatterboxT3Calls::textRow(table, v.as<int64_t>()) == v.as<int64_t>()
                                ? sound()
                                : unsound("another row");
                 });
        rows.add("runPrefill(inputLength)", "inputLength", "refused outside 1 to the embeddings' rows",
                 NumberKind::int32, [](const HostileValue &v) {
                     auto &t3 = TtsChatterboxTinyT3::shared();
                     const auto prefill = ChatterboxT3Calls::runPrefill(*t3.prefill, t3.embeds(), v.as<int>());
                     return finiteResult(ChatterboxMLSupport::floatBuffer(*prefill.logits), "logits");
                 });
        const auto seeded = [](int64_t layerCount, int64_t layerElements) {
            auto &t3 = TtsChatterboxTinyT3::shared();
            auto prefill = ChatterboxT3Calls::runPrefill(*t3.prefill, t3.embeds(), 2);
            const auto state = ChatterboxT3Calls::seedDecodeState(*t3.decode, prefill, layerCount, layerElements);
            return state && !prefill.kvK ? sound() : unsound("no state, or the caches kept");
        };
        const std::string seedCheck = "ChatterboxMLSupport::seedState: sizes not negative, their product fits, the "
                                      "caches and the state's buffers hold it";
        rows.add("seedDecodeState(layerCount)", "layer count|cache of|kv_k|state kv", seedCheck, NumberKind::int64,
                 [seeded](const HostileValue &v) { return seeded(v.as<int64_t>(), 8); });
        rows.add("seedDecodeState(layerElements)", "size|cache of|kv_k|state kv", seedCheck, NumberKind::int64,
                 [seeded](const HostileValue &v) { return seeded(1, v.as<int64_t>()); });
        rows.add("predict(curLen)", "curLen", "refused below 0; the model's own positions past its context",
                 NumberKind::int32, [](const HostileValue &v) {
                     auto &t3 = TtsChatterboxTinyT3::shared();
                     auto prefill = ChatterboxT3Calls::runPrefill(*t3.prefill, t3.embeds(), 2);
                     const auto state = ChatterboxT3Calls::seedDecodeState(*t3.decode, prefill, 1, 8);
                     ChatterboxT3Calls::DecodeStep step(1, 4);
                     const auto outputs = step.predict(*t3.decode, *state, v.as<int>());
                     const auto logits = ChatterboxSpeechStages::requireOutput(*outputs, "logits", "no logits");
                     return finiteResult(ChatterboxMLSupport::floatBuffer(*logits), "logits");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "Chatterbox/Pipeline/ChatterboxMLSupport.h");
        const auto seeded = [](int64_t layerCount, int64_t layerElements) {
            auto keys = std::make_shared<MLMultiArray>(std::vector<int64_t>{8}, MLMultiArrayDataType::Float16);
            auto values = std::make_shared<MLMultiArray>(std::vector<int64_t>{8}, MLMultiArrayDataType::Float16);
            platform::coreml::MLState state({{"kv_k_0", keys}, {"kv_v_0", values}});
            MLMultiArray cache({8}, MLMultiArrayDataType::Float32);
            cache.setValue(3, 2.5);
            ChatterboxMLSupport::seedState(state, cache, cache, layerCount, layerElements);
            const bool written = layerCount == 0 || layerElements < 4 || keys->value(3) == 2.5;
            return written ? sound() : unsound("the caches not written");
        };
        const std::string check = "sizes not negative, their product fits, the caches and the state's buffers hold it";
        rows.add("seedState(layerCount)", "layer count|cache of|kv_k|state kv", check, NumberKind::int64,
                 [seeded](const HostileValue &v) { return seeded(v.as<int64_t>(), 8); });
        rows.add("seedState(layerElements)", "size|cache of|kv_k|state kv", check, NumberKind::int64,
                 [seeded](const HostileValue &v) { return seeded(1, v.as<int64_t>()); });
    }
    {
        TtsHeaderRows rows(inputs, "Chatterbox/Pipeline/ChatterboxSpeechStages.h");
        // A mel of 80 x 8 frames through a vocoder of the same bucket: 4 tokens.
        const auto spoken = [](int promptTokens, int melFrames) {
            auto &pieces = TtsChatterboxPieces::shared();
            MLMultiArray mel({1, 80, 8}, MLMultiArrayDataType::Float32);
            for (int64_t i = 0; i < mel.count(); ++i)
                mel.setValue(i, 0.25);
            SplitMix64 rng(1);
            const auto samples = ChatterboxSpeechStages::runVocoder(*pieces.vocoder, mel, promptTokens, melFrames, rng,
                                                                    {4, 8});
            if (samples.size() != static_cast<std::size_t>(melFrames) * 480)
                return unsound(std::to_string(samples.size()) + " samples for " + std::to_string(melFrames) +
                               " frames");
            return finiteResult(samples, "audio");
        };
        rows.add("runVocoder(promptTokens)", "promptTokens", "refused outside 0 to half the frame bucket",
                 NumberKind::int32, [spoken](const HostileValue &v) { return spoken(v.as<int>(), 2); });
        rows.add("runVocoder(melFrames)", "melFrames", "refused outside 1 to the frames after the prompt",
                 NumberKind::int32, [spoken](const HostileValue &v) { return spoken(1, v.as<int>()); });
    }
    {
        const auto validated = [](const auto &tokenizer, int64_t rows) {
            tokenizer.validate(rows);
            return rows > 0 ? sound() : unsound("ids accepted against " + std::to_string(rows) + " rows");
        };
        TtsHeaderRows rows(inputs, "Chatterbox/Tokenizer/ChatterboxTokenizer.h");
        rows.add("validate(embeddingRows)", "outside", "every id below the rows, else malformedAsset naming it",
                 NumberKind::int64, [validated](const HostileValue &v) {
                     return validated(*TtsChatterboxPieces::shared().tokenizer, v.as<int64_t>());
                 });
        TtsHeaderRows nano(inputs, "Chatterbox/Nano/ChatterboxNanoTokenizer.h");
        nano.add("validate(embeddingRows)", "outside", "every id below the rows, else malformedAsset naming it",
                 NumberKind::int64, [validated](const HostileValue &v) {
                     return validated(*TtsChatterboxPieces::shared().nanoTokenizer, v.as<int64_t>());
                 });
        TtsHeaderRows ids(inputs, "Chatterbox/Tokenizer/ChatterboxTokenIds.h");
        ids.add("requireUsableTokenIds(rows)", "outside", "every id below the rows, else malformedAsset naming it",
                NumberKind::int64, [](const HostileValue &v) {
                    const std::vector<std::pair<std::string, int64_t>> vocab{{"a", 0}, {"b", 1}};
                    const ChatterboxAddedTokens added(std::vector<std::pair<std::string, int64_t>>{{"[x]", 2}});
                    requireUsableTokenIds(vocab, added, v.as<int64_t>(), "vocab");
                    return v.as<int64_t>() > 2 ? sound() : unsound("ids accepted against too few rows");
                });
    }
}

// --- PocketTTS through its small generated packs: every flow LM step reports EOS, so a text is three frames.
struct TtsPocketBench {
    test_support::TempFolder folder{"hostile-pocket-tts"};
    std::shared_ptr<PocketTtsModelStore> store, stateStore;
    std::unique_ptr<PocketTtsManager> manager;
    PocketTtsVoiceData voice = test_support::pocketTtsPositionVoice(10);
    TtsPocketBench() {
        test_support::PocketTtsGenerationSpec spec;
        spec.eosBias = 1000.0;
        store = test_support::loadPocketTtsGenerationStore(folder.path() / "kv", spec);
        test_support::PocketTtsStateSpec stateSpec;
        stateSpec.eosBias = 1000.0;
        stateStore = test_support::loadPocketTtsStateStore(folder.path() / "state", stateSpec);

        const auto root = folder.path() / "managed";
        const auto pack = root / "Models" / "pocket-tts" / "v2.1" / "english";
        test_support::writePocketTtsGenerationPack(pack, spec);
        test_support::writePocketTtsBytes(pack / "constants_bin" / "ava.safetensors",
                                          test_support::pocketTtsVoiceSafetensors(6));
        manager = std::make_unique<PocketTtsManager>("ava", PocketTtsLanguage::english, root, PocketTtsPrecision::fp16,
                                                     PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{});
        const bool offline = ModelHub::offlineMode();
        ModelHub::setOfflineMode(true);
        manager->initialize({});
        ModelHub::setOfflineMode(offline);
    }
    static TtsPocketBench &shared() {
        static TtsPocketBench bench;
        return bench;
    }
};

// Every frame of a stream, finite and at least one.
Outcome ttsPocketFrames(PocketTtsFrameStream stream) {
    std::vector<float> samples;
    while (auto frame = stream.next())
        samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
    return finiteResult(samples, "audio");
}

// A session speaks "Hi." and ends.
Outcome ttsPocketSessionSpeaks(const std::shared_ptr<PocketTtsSession> &session) {
    auto frames = session->frames();
    session->enqueue("Hi.");
    session->finish();
    return ttsPocketFrames(std::move(frames));
}

// WAV bytes of 16-bit samples after the 44-byte header: something said.
Outcome ttsPocketWav(const std::vector<uint8_t> &wav) {
    return wav.size() > 44 ? sound() : unsound("no samples in the WAV");
}

void ttsPocketModelRows(std::vector<NumberInput> &inputs) {
    const std::string temperatureCheck = "requireTemperature at the entry: finite and at least 0";
    const std::string budgetCheck = "effectiveMaxTokensPerChunk: at least 1, held to the cache left after the voice";
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsSynthesizer.h");
        const auto spoken = [](float temperature, int maxTokens) {
            auto &bench = TtsPocketBench::shared();
            const auto result = PocketTtsSynthesizer::synthesize(bench.store, "Hi.", bench.voice, temperature, 1, false,
                                                                 maxTokens, PocketTtsLanguage::english, {});
            return finiteResult(result.samples, "audio");
        };
        const auto streamed = [](float temperature, int maxTokens) {
            auto &bench = TtsPocketBench::shared();
            return ttsPocketFrames(PocketTtsSynthesizer::synthesizeStreaming(
                bench.store, "Hi.", bench.voice, temperature, 1, maxTokens, PocketTtsLanguage::english));
        };
        rows.add("synthesize(temperature)", "temperature", temperatureCheck, NumberKind::float32,
                 [spoken](const HostileValue &v) { return spoken(v.as<float>(), 512); });
        rows.add("synthesize(maxTokensPerChunk)", "maxTokensPerChunk", budgetCheck, NumberKind::int32,
                 [spoken](const HostileValue &v) { return spoken(0.7f, v.as<int>()); });
        rows.add("synthesizeStreaming(temperature)", "temperature", temperatureCheck, NumberKind::float32,
                 [streamed](const HostileValue &v) { return streamed(v.as<float>(), 512); });
        rows.add("synthesizeStreaming(maxTokensPerChunk)", "maxTokensPerChunk", budgetCheck, NumberKind::int32,
                 [streamed](const HostileValue &v) { return streamed(0.7f, v.as<int>()); });
    }
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsSynthesizerSession.h");
        rows.add("makeSession(temperature)", "temperature", temperatureCheck, NumberKind::float32,
                 [](const HostileValue &v) {
                     auto &bench = TtsPocketBench::shared();
                     return ttsPocketSessionSpeaks(PocketTtsSynthesizer::makeSession(
                         bench.store, bench.voice, v.as<float>(), 1, PocketTtsLanguage::english));
                 });
        rows.add("buildKVSession(temperature)", "temperature", temperatureCheck, NumberKind::float32,
                 [](const HostileValue &v) {
                     auto &bench = TtsPocketBench::shared();
                     return ttsPocketSessionSpeaks(PocketTtsSynthesizer::buildKVSession(
                         PocketTtsSynthesizer::readKVSessionModels(*bench.store), bench.voice, v.as<float>(), 1,
                         PocketTtsLanguage::english));
                 });
    }
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsSynthesizerState.h");
        const auto stateSpeaks = [](float temperature, int maxTokens) {
            auto &bench = TtsPocketBench::shared();
            return ttsPocketSessionSpeaks(PocketTtsSynthesizer::makeStateSession(
                bench.stateStore, bench.voice, temperature, 1, PocketTtsLanguage::english, maxTokens));
        };
        rows.add("makeStateSession(temperature)", "temperature", temperatureCheck, NumberKind::float32,
                 [stateSpeaks](const HostileValue &v) { return stateSpeaks(v.as<float>(), 512); });
        rows.add("makeStateSession(maxTokensPerChunk)", "maxTokensPerChunk", budgetCheck, NumberKind::int32,
                 [stateSpeaks](const HostileValue &v) { return stateSpeaks(0.7f, v.as<int>()); });
    }
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsSynthesizerFlow.h");
        rows.add("requireTemperature(temperature)", "temperature", "finite and at least 0", NumberKind::float32,
                 [](const HostileValue &v) {
                     PocketTtsSynthesizer::requireTemperature(v.as<float>());
                     return v.as<float>() >= 0 ? sound() : unsound("a negative temperature accepted");
                 });
        rows.add("flowDecode(temperature)", "temperature", "flowNoise: finite and at least 0", NumberKind::float32,
                 [](const HostileValue &v) {
                     auto &bench = TtsPocketBench::shared();
                     MLMultiArray transformerOut({1, 1024}, MLMultiArrayDataType::Float32);
                     SeededRNG rng(1);
                     return finiteResult(PocketTtsSynthesizer::flowDecode(transformerOut, v.as<float>(),
                                                                          *bench.store->flowDecoder(), rng),
                                         "latent");
                 });
    }
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsSynthesizerKVCache.h");
        rows.add("runCondPrefill(tokenCount)", "tokenCount|KV cache|conditioning", "none below 1; the cache's room and the rows given",
                 NumberKind::int32, [](const HostileValue &v) {
                     auto &bench = TtsPocketBench::shared();
                     auto state = PocketTtsSynthesizer::emptyKVCacheState(6, false);
                     const std::vector<float> rowsGiven(2 * 1024, 0.5f);
                     PocketTtsSynthesizer::runCondPrefill(rowsGiven, v.as<int>(), state, *bench.store->condPrefill(),
                                                          *bench.store->condPrefillStepLayerKeys());
                     const int position = PocketTtsSynthesizer::kvCachePosition(state);
                     return position == std::max(0, v.as<int>()) ? sound()
                                                                 : unsound("position " + std::to_string(position));
                 });
    }
    {
        TtsHeaderRows rows(inputs, "PocketTTS/Pipeline/PocketTtsStateEngine.h");
        rows.add("PocketTtsStateEngine(layers)", "layers", "from 1 to the layers the model's state holds",
                 NumberKind::int32, [](const HostileValue &v) {
                     auto &bench = TtsPocketBench::shared();
                     PocketTtsStateEngine engine(bench.stateStore->stateModels(), v.as<int>());
                     engine.resetToVoice(*test_support::pocketTtsPositionVoice(0).cacheSnapshot);
                     return engine.layers() == 6 ? sound() : unsound("an engine of " + std::to_string(engine.layers()) + " layers");
                 });
        rows.add("fp16Snapshot(layers)", "layer count", "the voice's layers must be the model's", NumberKind::int32,
                 [](const HostileValue &v) {
                     const auto snapshot = PocketTtsStateEngine::fp16Snapshot(*test_support::pocketTtsPositionVoice(0).cacheSnapshot, v.as<int>());
                     return snapshot.kBuffers.size() == 6 ? sound() : unsound("another layer count");
                 });
        rows.add("prefill(tokenCount)", "tokenCount|KV cache|conditioning", "none below 1; the cache's room and the rows given",
                 NumberKind::int32, [](const HostileValue &v) {
                     auto &bench = TtsPocketBench::shared();
                     PocketTtsStateEngine engine(bench.stateStore->stateModels(), 6);
                     const std::vector<float> rowsGiven(2 * 1024, 0.5f);
                     engine.prefill(rowsGiven, v.as<int>());
                     return engine.position() == static_cast<float>(std::max(0, v.as<int>()))
                                ? sound()
                                : unsound("position " + std::to_string(engine.position()));
                 });
    }
    {
        TtsHeaderRows rows(inputs, "PocketTTS/PocketTtsManager.h");
        const auto manager = [] { return TtsPocketBench::shared().manager.get(); };
        rows.add("synthesize(temperature)", "temperature", temperatureCheck, NumberKind::float32,
                 [manager](const HostileValue &v) {
                     return ttsPocketWav(manager()->synthesize("Hi.", std::optional<std::string>{}, v.as<float>(), false, 512, {}));
                 });
        rows.add("synthesize(maxTokensPerChunk)", "maxTokensPerChunk", budgetCheck, NumberKind::int32,
                 [manager](const HostileValue &v) {
                     return ttsPocketWav(manager()->synthesize("Hi.", std::optional<std::string>{}, 0.7f, false, v.as<int>(), {}));
                 });
        rows.add("synthesizeDetailed(temperature)", "temperature", temperatureCheck, NumberKind::float32,
                 [manager](const HostileValue &v) {
                     return finiteResult(manager()->synthesizeDetailed("Hi.", std::nullopt, v.as<float>(), true, 512, {}).samples,
                                         "audio");
                 });
        rows.add("synthesizeDetailed(maxTokensPerChunk)", "maxTokensPerChunk", budgetCheck, NumberKind::int32,
                 [manager](const HostileValue &v) {
                     return finiteResult(manager()->synthesizeDetailed("Hi.", std::nullopt, 0.7f, true, v.as<int>(), {}).samples,
                                         "audio");
                 });
        rows.add("synthesizeStreaming(temperature)", "temperature", temperatureCheck, NumberKind::float32,
                 [manager](const HostileValue &v) {
                     return ttsPocketFrames(manager()->synthesizeStreaming("Hi.", std::optional<std::string>{}, v.as<float>(), 512, {}));
                 });
        rows.add("synthesizeStreaming(maxTokensPerChunk)", "maxTokensPerChunk", budgetCheck, NumberKind::int32,
                 [manager](const HostileValue &v) {
                     return ttsPocketFrames(manager()->synthesizeStreaming("Hi.", std::optional<std::string>{}, 0.7f, v.as<int>(), {}));
                 });
        const auto toFile = [manager](float temperature, int maxTokens) {
            const test_support::TempFolder folder{"hostile-pocket-file"};
            const auto file = folder.path() / "speech.wav";
            manager()->synthesizeToFile("Hi.", file, std::nullopt, temperature, false, maxTokens, {});
            return std::filesystem::file_size(file) > 44 ? sound() : unsound("no samples in the file");
        };
        rows.add("synthesizeToFile(temperature)", "temperature", temperatureCheck, NumberKind::float32,
                 [toFile](const HostileValue &v) { return toFile(v.as<float>(), 512); });
        rows.add("synthesizeToFile(maxTokensPerChunk)", "maxTokensPerChunk", budgetCheck, NumberKind::int32,
                 [toFile](const HostileValue &v) { return toFile(0.7f, v.as<int>()); });
        rows.add("makeSession(temperature)", "temperature", temperatureCheck, NumberKind::float32,
                 [manager](const HostileValue &v) {
                     return ttsPocketSessionSpeaks(manager()->makeSession(std::optional<std::string>{}, v.as<float>(), 1, {}));
                 });
    }
}

} // namespace

std::vector<NumberInput> ttsHostileInputs() {
    std::vector<NumberInput> inputs;
    ttsErrorRows(inputs);
    ttsReadingRows(inputs);
    ttsSamplingRows(inputs);
    ttsTimingRows(inputs);
    ttsTextAndSignalRows(inputs);
    ttsSizeReportRows(inputs);
    ttsFrontEndRows(inputs);
    ttsModelRows(inputs);
    ttsCacheRows(inputs);
    ttsChatterboxPieceRows(inputs);
    ttsPocketModelRows(inputs);
    return inputs;
}

} // namespace duzezoreduzu_hostile_tts
