#include "reti/riga_di_comando.h"

#include <cstdio>
#include <ctime>
#include <string>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#endif
#include <CLI/CLI.hpp>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "classificatore/classificatore.h"
#include "classificatore/network/rete.h"
#include "reti/valori.h"

namespace reti {

namespace {

// The usage line of each command, printed under a usage error.
const char* uso_di(const std::string& comando) {
    if (comando == "addestra")
        return "reti addestra (--dati CARTELLA | --immagini F --etichette F) [OPZIONI]";
    if (comando == "valuta") return "reti valuta FILE (--dati CARTELLA | --immagini F --etichette F) [OPZIONI]";
    if (comando == "classifica")
        return "reti classifica FILE (IMMAGINE... [--mostra] | --immagini F [--etichette F])";
    if (comando == "mostra") return "reti mostra FILE [--pesi]";
    return "reti {addestra|valuta|classifica|mostra} [OPZIONI]";
}

// CLI11's messages, in the program's words, read by their fixed parts.
std::string in_italiano(const CLI::ParseError& errore) {
    const std::string testo = errore.what();
    const auto finisce_con = [&testo](const std::string& fine) {
        return testo.size() > fine.size() && testo.compare(testo.size() - fine.size(), fine.size(), fine) == 0;
    };
    const auto prima_di = [&testo](const std::string& parte) { return testo.substr(0, testo.find(parte)); };
    const auto dopo = [&testo](const std::string& parte) { return testo.substr(testo.find(parte) + parte.size()); };
    if (testo == "A subcommand is required") return "manca il comando: addestra, valuta, classifica o mostra";
    if (finisce_con(" is required")) return "manca " + prima_di(" is required");
    for (const char* inatteso : {"The following argument was not expected: ", "The following arguments were not expected: "})
        if (testo.rfind(inatteso, 0) == 0) return "argomenti inattesi: " + dopo(inatteso);
    if (dynamic_cast<const CLI::ExcludesError*>(&errore) != nullptr && testo.find(" excludes ") != std::string::npos)
        return prima_di(" excludes ") + " e " + dopo(" excludes ") + " non vanno insieme";
    if (dynamic_cast<const CLI::RequiresError*>(&errore) != nullptr && testo.find(" requires ") != std::string::npos)
        return prima_di(" requires ") + " vuole anche " + dopo(" requires ");
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&errore) != nullptr) {
        if (finisce_con("missing") && testo.find(": ") != std::string::npos) return "manca il valore di " + prima_di(": ");
        return "numero di valori sbagliato (" + testo + ")";
    }
    if (testo.rfind("Could not convert: ", 0) == 0 && testo.find(" = ") != std::string::npos)
        return "valore non valido per " + prima_di(" = ").substr(19) + ": " + dopo(" = ");
    // A validator's message, already the program's: "--epoche: 'abc' non è un intero ...".
    if (dynamic_cast<const CLI::ValidationError*>(&errore) != nullptr) return testo;
    return "uso non valido (" + testo + ")";
}

Esito errore_di_uso(const std::string& comando, const std::string& messaggio) {
    std::fprintf(stderr, "reti%s%s: %s\nUso: %s   (%s --help per l'aiuto)\n", comando.empty() ? "" : " ",
                 comando.c_str(), messaggio.c_str(), uso_di(comando),
                 comando.empty() ? "reti" : ("reti " + comando).c_str());
    return uso_sbagliato;
}

CLI::Validator intero(int64_t minimo, int64_t massimo) {
    return CLI::Validator([=](std::string& testo) { return difetto_intero(testo, minimo, massimo); }, "");
}
const CLI::Validator tasso([](std::string& testo) { return difetto_tasso(testo); }, "");
const CLI::Validator larghezze([](std::string& testo) { return difetto_larghezze(testo); }, "");

int64_t intero_di(const std::string& testo) {
    int64_t valore = 0;
    leggi_intero(testo, INT64_MIN, INT64_MAX, valore);  // already checked by its validator
    return valore;
}

// The options that name where the samples come from: --dati or --immagini with --etichette.
struct OpzioniDati {
    CLI::Option *cartella, *immagini, *etichette;
};

OpzioniDati aggiungi_dati(CLI::App& comando, OrigineDati& dati, const char* per_cosa) {
    OpzioniDati opzioni;
    opzioni.cartella = comando.add_option("--dati", dati.cartella,
                                          std::string("la cartella dei file MNIST ") + per_cosa)
                           ->type_name("CARTELLA");
    opzioni.immagini = comando.add_option("--immagini", dati.immagini, "un file IDX di immagini")
                           ->type_name("F");
    opzioni.etichette = comando.add_option("--etichette", dati.etichette, "il suo file IDX di etichette")
                            ->type_name("F");
    opzioni.immagini->needs(opzioni.etichette);
    opzioni.etichette->needs(opzioni.immagini);
    opzioni.cartella->excludes(opzioni.immagini)->excludes(opzioni.etichette);
    return opzioni;
}

bool dati_dati(const OpzioniDati& opzioni) { return opzioni.cartella->count() + opzioni.immagini->count() > 0; }

}  // namespace

std::variant<Comando, Esito> leggi_riga_di_comando(int argc, char** argv) {
    CLI::App app("reti: addestra, valuta, classifica e mostra reti neurali sulle cifre di MNIST.", "reti");
    const auto formato = app.get_formatter();
    formato->label("Usage", "Uso");
    formato->label("OPTIONS", "OPZIONI");
    formato->label("SUBCOMMAND", "COMANDO");
    formato->label("SUBCOMMANDS", "COMANDI");
    formato->label("Positionals", "Argomenti");
    formato->label("REQUIRED", "(obbligatorio)");
    formato->label("Needs", "Vuole");
    formato->label("Excludes", "Esclude");
    formato->label("TEXT", "TESTO");
    formato->column_width(40);
    app.option_defaults()->group("Opzioni");
    app.set_help_flag("-h,--help", "mostra questo aiuto ed esce");
    app.require_subcommand(1);

    std::string fili_testo;
    const auto aggiungi_fili = [&](CLI::App& comando) {
        return comando.add_option("--fili", fili_testo, "al più N fili (predefinito: tutte le CPU utilizzabili)")
            ->type_name("N")
            ->check(intero(1, 1 << 20));
    };

    // reti addestra
    OpzioniAddestra addestra;
    std::string larghezze_testo, tasso_testo, epoche_testo, seme_testo, prova_testo;
    CLI::App* comando_addestra = app.add_subcommand(
        "addestra", "addestra una rete, nuova o ripresa da un file, e la salva");
    comando_addestra->group("Comandi");
    comando_addestra->get_help_ptr()->group("Opzioni");
    const OpzioniDati dati_addestra = aggiungi_dati(*comando_addestra, addestra.dati, "(train-*, o t10k-*)");
    CLI::Option* opzione_larghezze =
        comando_addestra
            ->add_option("--larghezze", larghezze_testo,
                         "le larghezze dei layer, l'ultimo le classi (predefinite: quelle del programma, "
                         "256,230,204,179,153,128,102,76,51,10)")
            ->type_name("L1,L2,...")
            ->check(larghezze);
    comando_addestra->add_option("--tasso", tasso_testo, "il tasso di apprendimento (predefinito: 0.1)")
        ->type_name("T")
        ->check(tasso);
    comando_addestra->add_option("--epoche", epoche_testo, "quante epoche al più (predefinito: 50)")
        ->type_name("N")
        ->check(intero(1, INT32_MAX));
    CLI::Option* opzione_seme =
        comando_addestra
            ->add_option("--seme", seme_testo,
                         "il seme dei pesi iniziali (predefinito: i secondi dell'orologio, stampati)")
            ->type_name("S")
            ->check(intero(0, UINT32_MAX));
    CLI::Option* opzione_prova =
        comando_addestra
            ->add_option("--prova", prova_testo, "tiene da parte gli ultimi N campioni: valutati, mai addestrati")
            ->type_name("N")
            ->check(intero(1, INT32_MAX));
    CLI::Option* prova_immagini =
        comando_addestra
            ->add_option("--prova-immagini", addestra.dati_di_prova.immagini, "un file IDX di immagini di prova")
            ->type_name("F");
    CLI::Option* prova_etichette =
        comando_addestra
            ->add_option("--prova-etichette", addestra.dati_di_prova.etichette, "il suo file IDX di etichette")
            ->type_name("F");
    prova_immagini->needs(prova_etichette);
    prova_etichette->needs(prova_immagini);
    opzione_prova->excludes(prova_immagini)->excludes(prova_etichette);
    CLI::Option* opzione_salva =
        comando_addestra->add_option("--salva", addestra.salva, "il file dei pesi della rete alla fine")
            ->type_name("FILE");
    comando_addestra->add_flag("--ogni-epoca", addestra.ogni_epoca, "salva dopo ogni epoca")->needs(opzione_salva);
    comando_addestra
        ->add_option("--riprendi", addestra.riprendi,
                     "continua ad addestrare la rete di questo file (la forma è la sua)")
        ->type_name("FILE")
        ->excludes(opzione_larghezze)
        ->excludes(opzione_seme);
    comando_addestra->add_option("--csv", addestra.csv, "una riga per epoca: epoca,addestramento,prova,secondi")
        ->type_name("FILE");
    aggiungi_fili(*comando_addestra);
    comando_addestra->add_flag("--fino-a-perfetta", addestra.fino_a_perfetta,
                               "si ferma dopo la prima epoca senza errori");

    // reti valuta
    OpzioniValuta valuta;
    std::string da_testo, quanti_testo;
    CLI::App* comando_valuta =
        app.add_subcommand("valuta", "accuratezza, matrice di confusione, precisione e richiamo di una rete");
    comando_valuta->group("Comandi");
    comando_valuta->get_help_ptr()->group("Opzioni");
    comando_valuta->add_option("FILE", valuta.rete, "il file dei pesi")->required()->type_name("");
    const OpzioniDati dati_valuta = aggiungi_dati(*comando_valuta, valuta.dati, "(t10k-*, o train-*)");
    comando_valuta->add_option("--da", da_testo, "dal campione N, contato da 0 (predefinito: 0)")
        ->type_name("N")
        ->check(intero(0, INT64_MAX));
    comando_valuta->add_option("--quanti", quanti_testo, "solo N campioni (predefinito: tutti)")
        ->type_name("N")
        ->check(intero(1, INT64_MAX));
    comando_valuta->add_flag("--json", valuta.json, "in JSON, per i programmi");
    aggiungi_fili(*comando_valuta);

    // reti classifica
    OpzioniClassifica classifica;
    CLI::App* comando_classifica = app.add_subcommand(
        "classifica", "la classe e le uscite della rete per immagini PGM, PNG o JPEG, o per un file IDX");
    comando_classifica->group("Comandi");
    comando_classifica->get_help_ptr()->group("Opzioni");
    comando_classifica->add_option("FILE", classifica.rete, "il file dei pesi")->required()->type_name("");
    CLI::Option* file_immagini =
        comando_classifica->add_option("IMMAGINE", classifica.file_immagini,
                                       "immagini di una cifra, di ogni dimensione, chiara su scuro o scura su chiaro")
            ->type_name("");
    comando_classifica->add_flag("--mostra", classifica.mostra, "stampa i 28x28 che la rete ha visto");
    CLI::Option* idx_immagini =
        comando_classifica->add_option("--immagini", classifica.idx.immagini, "un file IDX di immagini: una classe per riga")
            ->type_name("F");
    CLI::Option* idx_etichette =
        comando_classifica->add_option("--etichette", classifica.idx.etichette,
                                       "il suo file IDX di etichette, se c'è: letto e controllato con le immagini")
            ->type_name("F");
    idx_immagini->excludes(file_immagini);
    idx_etichette->needs(idx_immagini);
    aggiungi_fili(*comando_classifica);

    // reti mostra
    OpzioniMostra mostra;
    CLI::App* comando_mostra = app.add_subcommand(
        "mostra", "la forma, i parametri e, per layer, gli intervalli, le medie e gli scarti dei pesi e dei bias");
    comando_mostra->group("Comandi");
    comando_mostra->get_help_ptr()->group("Opzioni");
    comando_mostra->add_option("FILE", mostra.rete, "il file dei pesi")->required()->type_name("");
    comando_mostra->add_flag("--pesi", mostra.pesi, "stampa anche ogni peso, come stampa_pesi_rete()");

    const auto comando_scelto = [&]() -> std::string {
        for (const CLI::App* comando : app.get_subcommands()) return comando->get_name();
        return "";
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& errore) {
        if (errore.get_exit_code() == 0) {  // --help
            std::fputs(app.help().c_str(), stdout);
            return uscita_scritta();
        }
        const std::string comando = comando_scelto();
        if (comando.empty() && argc > 1 && argv[1][0] != '-')
            return errore_di_uso("", std::string("comando sconosciuto: ") + argv[1]);
        return errore_di_uso(comando, in_italiano(errore));
    }

    // What CLI11 can't say of the options together.
    Comando comando;
    const int32_t fili = fili_testo.empty() ? 0 : static_cast<int32_t>(intero_di(fili_testo));
    const std::string nome = comando_scelto();
    if (nome == "addestra") {
        if (!dati_dati(dati_addestra))
            return errore_di_uso(nome, "mancano i dati: --dati CARTELLA o --immagini F --etichette F");
        addestra.larghezze = classificatore::larghezze_del_programma();
        if (!larghezze_testo.empty()) leggi_larghezze(larghezze_testo, addestra.larghezze);
        if (!tasso_testo.empty()) leggi_tasso(tasso_testo, addestra.tasso);
        addestra.epoche = epoche_testo.empty() ? classificatore::epoche_del_programma : static_cast<int32_t>(intero_di(epoche_testo));
        if (!seme_testo.empty()) addestra.seme = static_cast<uint32_t>(intero_di(seme_testo));
        if (!prova_testo.empty()) addestra.prova = static_cast<int32_t>(intero_di(prova_testo));
        addestra.fili = fili;
        comando.opzioni = std::move(addestra);
    } else if (nome == "valuta") {
        if (!dati_dati(dati_valuta))
            return errore_di_uso(nome, "mancano i dati: --dati CARTELLA o --immagini F --etichette F");
        if (!da_testo.empty()) valuta.da = intero_di(da_testo);
        if (!quanti_testo.empty()) valuta.quanti = intero_di(quanti_testo);
        valuta.fili = fili;
        comando.opzioni = std::move(valuta);
    } else if (nome == "classifica") {
        if (classifica.file_immagini.empty() && classifica.idx.immagini.empty())
            return errore_di_uso(nome, "mancano le immagini: IMMAGINE... o --immagini F");
        if (classifica.mostra && classifica.file_immagini.empty())
            return errore_di_uso(nome, "--mostra vale per le immagini, non per --immagini");
        classifica.fili = fili;
        comando.opzioni = std::move(classifica);
    } else {
        comando.opzioni = std::move(mostra);
    }
    return comando;
}

}  // namespace reti
