// The progress bar of an epoch on standard error: samples done, samples a second, time left.
#pragma once

#include <chrono>
#include <cstddef>

namespace reti {

class Barra {
  public:
    // Shown only when standard error is a terminal; otherwise every call does nothing.
    Barra();
    bool attiva() const { return attiva_; }

    // A new epoch of `totale` samples.
    void inizia(size_t totale);
    // `fatti` of them are done: redrawn at most ten times a second.
    void avanza(size_t fatti);
    // Clears the bar's line, so that the epoch's line takes its place.
    void cancella();

  private:
    using Orologio = std::chrono::steady_clock;
    bool attiva_ = false;
    bool disegnata_ = false;
    size_t totale_ = 0;
    Orologio::time_point inizio_, ultimo_disegno_;
};

}  // namespace reti
