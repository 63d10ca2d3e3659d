// A family the rule does not cover yet: not reported.
auto value = output->featureValue("audio");
