// The training's CSV file: a header, then one row an epoch, written as each epoch ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "classificatore/errore.h"

namespace reti {

struct RigaCsv {
    int32_t epoca = 0;
    int64_t corrette = 0, totale = 0;  // of the training, counted before each correction
    std::optional<double> prova;       // the held-out accuracy, when there is held-out data
    double secondi = 0.0;
};

class FileCsv {
  public:
    // Creates or truncates the file and writes the header "epoca,addestramento,prova,secondi".
    static classificatore::Risultato<FileCsv> apri(const std::string& percorso);

    // "1,0.631250,0.853500,0.214": accuracies as fractions, the held-out one empty without
    // held-out data. Flushed, so that a run stopped at any point leaves every finished epoch.
    classificatore::Fallimento scrivi(const RigaCsv& riga);
    // Closes the file, reporting a write that failed late.
    classificatore::Fallimento chiudi();

  private:
    struct Chiudi {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    FileCsv(std::string percorso, std::FILE* file) : percorso_(std::move(percorso)), file_(file) {}
    classificatore::Errore errore_di_scrittura(int codice) const;
    std::string percorso_;
    std::unique_ptr<std::FILE, Chiudi> file_;
};

}  // namespace reti
