// A folder the rule does not cover: not reported.
auto value = output->featureValue("audio");
