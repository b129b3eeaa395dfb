#include "reti/valori.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace reti {

bool leggi_intero(const std::string& testo, int64_t minimo, int64_t massimo, int64_t& valore) {
    if (testo.empty() || testo[0] == '+') return false;
    const char* fine = testo.data() + testo.size();
    int64_t letto = 0;
    const auto [dove, errore] = std::from_chars(testo.data(), fine, letto);
    if (errore != std::errc{} || dove != fine || letto < minimo || letto > massimo) return false;
    valore = letto;
    return true;
}

bool leggi_tasso(const std::string& testo, double& valore) {
    if (testo.empty()) return false;
    char* fine = nullptr;
    const double letto = std::strtod(testo.c_str(), &fine);
    if (fine != testo.c_str() + testo.size() || !std::isfinite(letto) || !(letto > 0.0)) return false;
    valore = letto;
    return true;
}

bool leggi_larghezze(const std::string& testo, std::vector<int32_t>& larghezze) {
    std::vector<int32_t> lette;
    size_t inizio = 0;
    while (true) {
        const size_t virgola = testo.find(',', inizio);
        int64_t larghezza = 0;
        if (!leggi_intero(testo.substr(inizio, virgola - inizio), 1, INT32_MAX, larghezza)) return false;
        lette.push_back(static_cast<int32_t>(larghezza));
        if (virgola == std::string::npos) break;
        inizio = virgola + 1;
    }
    larghezze = std::move(lette);
    return true;
}

std::string difetto_intero(const std::string& testo, int64_t minimo, int64_t massimo) {
    int64_t valore = 0;
    if (leggi_intero(testo, minimo, massimo, valore)) return "";
    return "'" + testo + "' non è un intero da " + std::to_string(minimo) + " a " + std::to_string(massimo);
}

std::string difetto_tasso(const std::string& testo) {
    double valore = 0;
    if (leggi_tasso(testo, valore)) return "";
    return "'" + testo + "' non è un numero finito maggiore di 0";
}

std::string difetto_larghezze(const std::string& testo) {
    std::vector<int32_t> larghezze;
    if (leggi_larghezze(testo, larghezze)) return "";
    return "'" + testo + "' non è un elenco di larghezze da 1 in su separate da virgole (128,10)";
}

}  // namespace reti
