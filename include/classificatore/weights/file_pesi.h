// The weight file: a packed image of a network's counts, weights and biases, in host byte order
// with no header. int32 layer count; per layer its int32 perceptron count; per perceptron its
// int32 weight count, its float64 weights and its float64 bias.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "classificatore/errore.h"
#include "classificatore/network/rete.h"

namespace classificatore {

// Writes the network where opening the path for writing would: through symbolic links to their
// target, in place on a device or a pipe. A regular file is replaced by a whole new one only when
// the new one carries everything the old one had (owner, group, mode, ACL, extended attributes);
// otherwise, and for a file with other hard links, a mount point, one this process may write but
// not replace, or no free inode, it is overwritten in place. Prints nothing. On failure returns
// what failed ("Errore nell'apertura del file", "Errore nella scrittura del file"), the path and
// the system's reason; the network is untouched, and a replaced file is whole, old or new.
Fallimento scrivi_rete(const std::string& percorso, const ReteNeurale& rete);

// Reads a network from the path, printing nothing. A failure says what failed ("Errore
// nell'apertura del file", "Errore nella lettura del file", "Errore nell'allocazione della
// memoria"), the path and the reason: the system's, with its errno, or, for a file that is not a
// whole weight file (a negative count, counts the file's bytes can't hold), codice 0 and what is
// wrong and where ("conteggio negativo (-1) al byte 4: non è un file di pesi"). Bytes after the
// last bias are ignored.
Risultato<ReteNeurale> leggi_rete(const std::string& percorso);

// The network in memory: the bytes of its weight file (what scrivi_rete writes), and how many
// they are.
std::vector<unsigned char> codifica_rete(const ReteNeurale& rete);
uint64_t dimensione_file_pesi(const ReteNeurale& rete);

// The network of a weight file's bytes, with leggi_rete's checks and failures, printing nothing:
// bytes that are not a whole weight file are "Errore nella lettura del file" with codice 0 and the
// reason (a negative count, a count the bytes after it can't hold, bytes cut short), as a file's
// are; the error names no path. The whole structure is checked before anything is allocated, then
// every array is allocated once at its exact size. Bytes after the last bias are ignored.
Risultato<ReteNeurale> decodifica_rete(std::span<const unsigned char> byte);

// A regular file is sized before it is read and may be of any size. A pipe or a device can only
// be sized by reading it: past this many bytes it is refused.
inline constexpr size_t dimensione_massima_file_pesi = size_t{1} << 30;

}  // namespace classificatore
