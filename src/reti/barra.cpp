/*
 * Draws an epoch's progress as a single line on standard error that is rewritten in place.
 * inizia() sets the total and the clock that avanza() measures speed and time left from, so it
 * comes first; cancella() wipes the line if one was drawn.
 */
#include "reti/barra.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace reti {

namespace {

constexpr int larghezza_barra = 30;

}  // namespace

Barra::Barra() : attiva_(isatty(STDERR_FILENO) == 1) {}

void Barra::inizia(size_t totale) {
    totale_ = totale;
    inizio_ = Orologio::now();
    // Dated a second back, so the first avanza() is past the 100 ms wait and draws at once.
    ultimo_disegno_ = inizio_ - std::chrono::seconds(1);
}

void Barra::avanza(size_t fatti) {
    if (!attiva_ || totale_ == 0) return;
    const auto adesso = Orologio::now();
    // The last call, with fatti equal to the total, is drawn however soon it comes.
    if (adesso - ultimo_disegno_ < std::chrono::milliseconds(100) && fatti < totale_) return;
    ultimo_disegno_ = adesso;
    const double secondi = std::chrono::duration<double>(adesso - inizio_).count();
    const double al_secondo = secondi > 0 ? static_cast<double>(fatti) / secondi : 0.0;
    // 15000 of 60000 gives 15000 * 30 / 60000 = 7 marks and 23 dots. fatti must not exceed
    // totale_, or the count of dots would go negative.
    const int piene = static_cast<int>(fatti * larghezza_barra / totale_);
    std::string barra(static_cast<size_t>(piene), '#');
    barra.append(static_cast<size_t>(larghezza_barra - piene), '.');
    char rimasti[32] = "-";
    if (al_secondo > 0) {
        const long long restano = static_cast<long long>(static_cast<double>(totale_ - fatti) / al_secondo + 0.5);
        std::snprintf(rimasti, sizeof rimasti, "%lld:%02lld", restano / 60, restano % 60);
    }
    // \r and the line cleared to its end: the bar redraws itself in place.
    std::fprintf(stderr, "\r[%s] %zu/%zu campioni, %.0f campioni/s, %s rimasti\033[K", barra.c_str(),
                 fatti, totale_, al_secondo, rimasti);
    std::fflush(stderr);
    disegnata_ = true;
}

void Barra::cancella() {
    if (!disegnata_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    disegnata_ = false;
}

}  // namespace reti
