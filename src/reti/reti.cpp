// reti: the command line a learner reaches for, over the library's public functions: train a
// network of one's own shape, rate and seed and keep it (addestra), evaluate it (valuta),
// classify pictures of one's own digits with it (classifica), see what a weight file holds
// (mostra).
#include <variant>

#include "reti/comandi.h"
#include "reti/riga_di_comando.h"

int main(int argc, char** argv) {
    using namespace reti;
    auto letta = leggi_riga_di_comando(argc, argv);
    if (const Esito* esito = std::get_if<Esito>(&letta)) return *esito;
    const Comando& comando = std::get<Comando>(letta);
    return std::visit(
        [](const auto& opzioni) -> int {
            using Tipo = std::decay_t<decltype(opzioni)>;
            if constexpr (std::is_same_v<Tipo, OpzioniAddestra>) return esegui_addestra(opzioni);
            else if constexpr (std::is_same_v<Tipo, OpzioniValuta>) return esegui_valuta(opzioni);
            else if constexpr (std::is_same_v<Tipo, OpzioniClassifica>) return esegui_classifica(opzioni);
            else return esegui_mostra(opzioni);
        },
        comando.opzioni);
}
