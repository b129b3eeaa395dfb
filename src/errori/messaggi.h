// What failed, in the program's words: the `cosa` of every Errore the library returns, and the
// failures it prints that share those words. One home each, so that the texts users and tests
// rely on are written once. Arrays, not pointers to literals: each has one address in every file,
// by which the file room tells its two apart. No includes, so that every room may take them.
#pragma once

namespace classificatore::errori {

// A file.
inline constexpr char apertura_file[] = "Errore nell'apertura del file";
inline constexpr char lettura_file[] = "Errore nella lettura del file";
inline constexpr char scrittura_file[] = "Errore nella scrittura del file";

// Memory: the weight file's reader (as the program's caricaReteNeurale reports it), the samples,
// a network made, the tables of a walk over a network.
inline constexpr char memoria[] = "Errore nell'allocazione della memoria";
inline constexpr char memoria_dataset[] = "Errore nell'allocazione della memoria per il dataset";
inline constexpr char memoria_rete[] = "Errore nell'allocazione della memoria per la rete neurale";
inline constexpr char memoria_percorso[] =
    "Errore nell'allocazione della memoria per percorrere la rete neurale";

// Arguments refused, the reason in Errore::motivo.
inline constexpr char forma_non_valida[] = "Forma della rete non valida";
inline constexpr char campioni_non_validi[] = "Campioni non validi";
inline constexpr char immagine_non_valida[] = "Immagine non valida";
inline constexpr char immagine_senza_cifra[] = "Immagine senza cifra";
inline constexpr char addestramento_rifiutato[] = "Addestramento rifiutato";
inline constexpr char valutazione_rifiutata[] = "Valutazione rifiutata";
inline constexpr char classificazione_rifiutata[] = "Classificazione rifiutata";

}  // namespace classificatore::errori
