// Reading IDX files as they are published: the MNIST training and test sets, Fashion-MNIST, and
// any set of two-dimensional unsigned-byte images with their labels. Unlike the program's loader
// (dataset.h), this reader reads the headers and refuses files that don't agree with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classificatore/dataset/campioni.h"
#include "classificatore/errore.h"

namespace classificatore {

struct InsiemeIdx {
    int32_t righe = 0, colonne = 0;  // of each image
    std::vector<uint8_t> pixel;      // image after image, row after row: numero() * righe * colonne
    std::vector<uint8_t> label;      // one per image; none for an images file read alone

    size_t numero() const { return ingressi() > 0 ? pixel.size() / static_cast<size_t>(ingressi()) : 0; }
    int32_t ingressi() const { return righe * colonne; }
    // A view of these samples, valid while the set lives. A set without labels gives every sample
    // the label 0: a view for classifica(), whose answers read none (valuta() on it counts
    // against 0).
    Campioni campioni() const;
};

// Reads an images file (magic 0x00000803: unsigned bytes, three dimensions N x righe x colonne)
// and its labels file (magic 0x00000801: N unsigned bytes), either of them as it is or compressed
// with gzip as the sets are published (train-images-idx3-ubyte.gz), decompressed as it is read
// (in a build with zlib; without, a compressed file is refused, saying so). Refused, with the file's path and the
// reason: a file that can't be opened or read, a wrong magic number (a labels file given for the
// images, say), dimensions of 0 or a size the header doesn't account for exactly, or label and
// image counts that differ. At most byte_massimi_dataset() bytes of pixels are held, and no more
// than the files hold: a regular file's size is compared with its header before anything is
// allocated, and the bytes of a pipe, a device or a compressed file are stored as they come, in
// an array of at most twice what has come: a small compressed file that declares millions of
// images costs what it decompresses to. Damaged or truncated compressed data is refused.
Risultato<InsiemeIdx> leggi_idx(const std::string& percorso_immagini,
                                const std::string& percorso_label);

// An images file alone, with leggi_idx()'s checks of it and its failures, plain or compressed:
// the images to classify, without labels (numero() counts them).
Risultato<InsiemeIdx> leggi_idx_immagini(const std::string& percorso_immagini);

}  // namespace classificatore
