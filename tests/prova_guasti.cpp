// The weight file's operations alone in a process, for the fault-injection test: it runs this
// under strace, failing one system call of the operation at a time. The operation is bracketed by
// two access() calls on names that don't exist, so that the trace shows where it starts and ends.
//
//   prova_guasti salva PATH     saves a fixed network at the path; exits 0, or 1 when the save
//                               fails
//   prova_guasti salva-stretto PATH   saves a network of 1 MB at the path with no address space
//                               to spare (RLIMIT_AS at what is in use): exits 1 when the save
//                               fails, 0 when it saves, 2 when the limit can't be set
//   prova_guasti carica PATH    loads the path: 0 when it gives the network the file holds,
//                               2 when it gives nothing, 3 when it gives another network
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "aiuti.h"
#include "classificatore/programma/file_pesi.h"
#include "classificatore/weights/file_pesi.h"

using namespace classificatore;

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "salva") != 0 && std::strcmp(argv[1], "carica") != 0 &&
                      std::strcmp(argv[1], "salva-stretto") != 0)) {
        std::fprintf(stderr, "uso: prova_guasti salva|salva-stretto|carica PERCORSO\n");
        return 64;
    }
    const std::string percorso = argv[2];
    if (std::strcmp(argv[1], "salva-stretto") == 0) {
        // A fresh process, so that no freed memory of earlier work is at hand for the save.
        const ReteNeurale grande = rete_di_prova({160}, 784, 7);
        size_t pagine = 0;
        std::ifstream("/proc/self/statm") >> pagine;
        rlimit limite{};
        limite.rlim_cur = limite.rlim_max = pagine * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        if (pagine == 0 || setrlimit(RLIMIT_AS, &limite) != 0) return 2;
        return salvaReteNeurale(percorso, grande) ? 0 : 1;
    }
    const bool salva = std::strcmp(argv[1], "salva") == 0;
    const ReteNeurale rete = rete_di_prova({40, 10}, 30, 7);
    const std::vector<unsigned char> byte = salva ? std::vector<unsigned char>{} : leggi_file(percorso);
    access("/prova-guasti/inizio", F_OK);
    int stato = 0;
    if (salva) {
        stato = salvaReteNeurale(percorso, rete) ? 0 : 1;
    } else {
        const auto letta = caricaReteNeurale(percorso);
        stato = !letta ? 2 : codifica_rete(*letta) == byte ? 0 : 3;
    }
    access("/prova-guasti/fine", F_OK);
    return stato;
}
