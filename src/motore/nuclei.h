// The vector kernels of the training engine, one set per instruction set. Every kernel keeps one
// perceptron's sum in one lane, summed in the same ascending order as the plain functions, with
// the same roundings: a lane-wise IEEE operation gives the bits of the scalar one.
//
// Every correction is tasso * (input * delta) + w, tasso the learning rate the caller gives.
//
// The kernels see only raw, 64-byte aligned arrays laid out by the engine (impacchetta.cpp):
//  - layer 0 as one row per pixel: riga[i * larghezza + k] = weight i of perceptron k;
//  - a later layer as tiles of `corsie` perceptrons: tessera t holds `righe` rows of `corsie`
//    weights, in blocks of corsie x corsie. Unpermuted, tessera[t][j][c] would be weight j of
//    perceptron t * corsie + c; within each block, though, the low bits of j and c (those below
//    `gruppo`) trade places: weight j of that perceptron is at row (j & ~m) | (c & m), lane
//    (c & ~m) | (j & m), with m = gruppo - 1. These are the first stages of the block transpose
//    the back-propagation needs, done once in the layout: the back-propagation is short of vector
//    ports, while the forward pass, which undoes them, has ports to spare as it waits for memory;
//  - the inputs of a tiled layer in the same mixed form, one vector per group of `gruppo` rows:
//    espanse[g][c] = input g * gruppo + (c & m).
// Padding weights, inputs and deltas are +0.0, which leaves every real sum unchanged.
#pragma once

#include <cstdint>

namespace classificatore {

// A pixel row of layer 0 that a sample touches: the correction of an earlier sample still to
// apply to it (that sample's input and layer-0 deltas), and this sample's input to read from it.
// An input of nessun_ingresso, a NaN, means "none": no input the engine trains on is NaN (the bound
// of limite.h refuses such samples), and every other value, negative or -0.0, is an input.
constexpr double nessun_ingresso = __builtin_nan("");
struct RigaPixel {
    int32_t riga;
    double da_correggere;
    double da_leggere;
    const double* delta;  // the deltas of the correction, when there is one
};

struct NucleiMotore {
    int32_t corsie;  // lanes per vector: 8, 4 or 2
    int32_t gruppo;  // rows per group of the tile layout: a power of 2, at most corsie

    // For each listed row, in order: correggi_pesi_percettrone_byte() of the earlier sample with
    // its deltas, then this sample's z[k] = bias[k] + s_k with s_k summed as sigmoide() does, over
    // the listed rows (ascending). larghezza is a multiple of corsie.
    void (*correggi_e_avanti_pixel)(double* righe, int32_t larghezza, const RigaPixel* lista,
                                    int32_t quante, const double* bias, double* z, double tasso);

    // espanse_sotto, the righe outputs of the layer below (its padding outputs are +0.0) in
    // mixed form; then z[k] = bias[k] + s_k for the tiled layer above, reading those outputs.
    void (*espandi_e_avanti)(const double* uscite_sotto, double* espanse_sotto,
                             const double* tessere, int32_t righe, int32_t numero_tessere,
                             const double* bias, double* z);

    // One pass over a tiled layer that does what calcola_gradiente_disceso() and
    // correggi_pesi_percettrone_double() do: somme[j] = sum over k ascending of w[k][j] * delta[k]
    // from the weights before the pass, then w[k][j] = tasso * (ingresso j * delta[k]) + w[k][j],
    // with the inputs given in mixed form (espanse, from espandi_e_avanti()).
    void (*indietro_e_correggi)(double* tessere, int32_t righe, int32_t numero_tessere,
                                const double* espanse, const double* delta, double* somme,
                                double tasso);

    // Only the corrections of correggi_e_avanti_pixel(), for rows no sample reads now.
    void (*correggi_pixel)(double* righe, int32_t larghezza, const RigaPixel* lista,
                           int32_t quante, double tasso);

    // Only the correction of indietro_e_correggi(), for a copy whose sums another copy gives.
    void (*correggi_tessere)(double* tessere, int32_t righe, int32_t numero_tessere,
                             const double* espanse, const double* delta, double tasso);

    // espandi_e_avanti() over rows da .. a of the layer below only (multiples of corsie), without
    // the biases: each sum s_k continues from somme[k] and is left there (+0.0 before the first
    // row). Over consecutive ranges in ascending order, then z[k] = bias[k] + somme[k], it gives
    // espandi_e_avanti()'s bits, so that a layer's sums can start before all its inputs exist.
    void (*espandi_e_avanti_tratto)(const double* uscite_sotto, double* espanse_sotto,
                                    const double* tessere, int32_t righe, int32_t numero_tessere,
                                    int32_t da, int32_t a, double* somme);

    // indietro_e_correggi() over numero_tessere tiles only (tessere and delta pointing at the
    // first), each sum continuing from somme (+0.0 before the first tile): over consecutive runs of
    // tiles in ascending order it gives indietro_e_correggi()'s bits, so that the sums can start
    // before every delta exists.
    void (*indietro_e_correggi_tratto)(double* tessere, int32_t righe, int32_t numero_tessere,
                                       const double* espanse, const double* delta, double* somme,
                                       double tasso);
};

}  // namespace classificatore
