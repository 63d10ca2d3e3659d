#include "RomanceSentences.h"

#include "SentenceTemplates.h"

namespace lexaro::bench {

const std::vector<std::string> &spanishBenchSentences() {
    static const std::vector<std::string> sentences = templatedSentences(
        {{"Tengo # gatos y # perros en casa.", "El precio subió a # el # por la mañana.",
          "¿Llegas a las # o después del #?", "La tienda vende # de arroz por #.",
          "Escribe a # o llama al # antes del #.", "Del # al # hubo # visitantes, un # más."},
         {{"3", "21", "1.234", "1998", "500", "2.000.000", "17", "101"},
          {"5 €", "2,50 €", "$10", "£3", "21 €", "1.500 €"},
          {"5 km", "1 kg", "20 °C", "50 %", "100 km/h", "2,5 kg"},
          {"5/3/2024", "12 de octubre de 1492", "1/1/2000", "5 de marzo"},
          {"10:30", "7:05", "10:00", "23:45"},
          {"1.º", "3.ª", "1/2", "3/4", "3,14", "0,05"},
          {"612 345 678", "+34 612 345 678", "juan.perez@correo.es", "5-10"}}},
        66, 200);
    return sentences;
}

const std::vector<std::string> &frenchBenchSentences() {
    static const std::vector<std::string> sentences = templatedSentences(
        {{"J'ai # chats et # chiens à la maison.", "Le prix est passé à # le # au matin.",
          "Tu arrives à # ou après le # ?", "Le magasin vend # de riz pour #.",
          "Écris à # ou appelle le # avant le #.", "Du # au # il y a eu # visiteurs, soit # de plus."},
         {{"3", "21", "1 234", "1789", "80", "2 000 000", "71", "201"},
          {"5 €", "1,50 €", "$10", "£1", "21 £", "0,50 €"},
          {"5 km", "1 kg", "20 °C", "50 %", "100 km/h", "1 t"},
          {"14/07/1789", "1er mai 2020", "01/05/2020", "11 novembre 1918"},
          {"14h30", "14:30", "7h05", "1h"},
          {"1er", "2e", "21e", "1/2", "3/4", "3,14"},
          {"01 23 45 67 89", "marie@exemple.fr", "5-10", "06 12 34 56 78"}}},
        67, 200);
    return sentences;
}

} // namespace lexaro::bench
