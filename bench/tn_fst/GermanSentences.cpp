#include "GermanSentences.h"

#include "SentenceTemplates.h"

namespace lexaro::bench {

const std::vector<std::string> &germanBenchSentences() {
    static const std::vector<std::string> sentences = templatedSentences(
        {{"Ich habe # Katzen und # Hunde zu Hause.", "Der Preis stieg auf # am # in der Früh.",
          "Kommst du um # oder erst nach dem #?", "Der Laden verkauft # Reis für #.",
          "Schreib an # oder ruf die # vor dem # an.", "Vom # bis # kamen # Besucher, also # mehr."},
         {{"3", "21", "1.234", "1998", "500", "2.000.000", "17", "101"},
          {"5 €", "1,50 €", "$10", "£3", "21 €", "0,50 €"},
          {"5 km", "1 kg", "20 °C", "50 %", "100 km/h", "2,5 kg"},
          {"03.05.2020", "3. Mai 2020", "1.1.2000", "9. November 1989"},
          {"14:30 Uhr", "7:05", "10 Uhr", "23:45"},
          {"der 3. Platz", "am 2. Tag", "1/2", "3/4", "3,14", "0,05"},
          {"030 1234567", "+49 30 1234567", "anna.meier@beispiel.de", "5-10"}}},
        68, 200);
    return sentences;
}

} // namespace lexaro::bench
