// The peer of the comparison: the program's network and its on-line training written plainly with
// Eigen's dense matrices, as one would without the library, built with -O3 -march=native, so that
// Eigen's own vector kernels use fused multiply-adds. It follows the same steps (forward pass,
// deltas against the raw sigmoid outputs and a one-hot target, every weight corrected by 0.1 *
// input * delta) from the same weights, but Eigen orders and fuses its sums as it likes: other
// bits, close accuracies. A program of its own, so that no code built for this machine alone can
// end up in the library's.
//
//   build/bench/bench/pari_eigen     one epoch over mnist/: its accuracy line and its seconds
#include <Eigen/Dense>

#include <chrono>
#include <cstdio>
#include <vector>

#include "comune.h"

using namespace classificatore;

namespace {

struct LayerEigen {
    Eigen::MatrixXd pesi;  // one row per perceptron
    Eigen::VectorXd bias;
};

std::vector<LayerEigen> in_eigen(const ReteNeurale& rete) {
    std::vector<LayerEigen> layers;
    for (const Layer& layer : rete.layers) {
        const auto righe = static_cast<Eigen::Index>(layer.percettroni.size());
        const auto colonne = static_cast<Eigen::Index>(layer.percettroni[0].pesi.size());
        LayerEigen nuovo{Eigen::MatrixXd(righe, colonne), Eigen::VectorXd(righe)};
        for (Eigen::Index k = 0; k < righe; ++k) {
            const Percettrone& percettrone = layer.percettroni[static_cast<size_t>(k)];
            for (Eigen::Index i = 0; i < colonne; ++i) nuovo.pesi(k, i) = percettrone.pesi[static_cast<size_t>(i)];
            nuovo.bias(k) = percettrone.bias;
        }
        layers.push_back(std::move(nuovo));
    }
    return layers;
}

// Trains on one sample; true when its class was predicted right before the correction.
bool addestra_campione(std::vector<LayerEigen>& layers, const Immagine& campione,
                       std::vector<Eigen::VectorXd>& a, std::vector<Eigen::VectorXd>& d) {
    Eigen::VectorXd pixel(784);
    for (int i = 0; i < 784; ++i) pixel(i) = campione.pixel[i] / 255.0;
    const size_t n = layers.size();
    for (size_t l = 0; l < n; ++l) {
        const Eigen::VectorXd& ingresso = l == 0 ? pixel : a[l - 1];
        a[l] = ((-(layers[l].pesi * ingresso + layers[l].bias)).array().exp() + 1.0).inverse().matrix();
    }
    Eigen::VectorXd::Index previsione;
    a[n - 1].maxCoeff(&previsione);  // the softmax keeps the order of its values

    Eigen::VectorXd obiettivo = Eigen::VectorXd::Zero(a[n - 1].size());
    if (campione.label < obiettivo.size()) obiettivo(campione.label) = 1.0;
    d[n - 1] = ((1.0 - a[n - 1].array()) * a[n - 1].array() * (obiettivo - a[n - 1]).array()).matrix();
    for (size_t l = n - 1; l-- > 0;)
        d[l] = ((layers[l + 1].pesi.transpose() * d[l + 1]).array() * (1.0 - a[l].array()) *
                a[l].array()).matrix();
    for (size_t l = 0; l < n; ++l) {
        const Eigen::VectorXd& ingresso = l == 0 ? pixel : a[l - 1];
        layers[l].pesi.noalias() += (0.1 * d[l]) * ingresso.transpose();
        layers[l].bias += 0.1 * d[l];
    }
    return previsione == campione.label;
}

}  // namespace

int main() {
    const auto dataset = mnist();
    if (!dataset) {
        std::fprintf(stderr, "pari_eigen: manca mnist/ (scripts/get-mnist)\n");
        return 2;
    }
    std::vector<LayerEigen> layers = in_eigen(rete_del_programma());
    std::vector<Eigen::VectorXd> a(layers.size()), d(layers.size());
    const auto inizio = std::chrono::steady_clock::now();
    int64_t corrette = 0;
    for (const Immagine& campione : dataset->immagini) corrette += addestra_campione(layers, campione, a, d);
    const std::chrono::duration<double> durata = std::chrono::steady_clock::now() - inizio;
    std::printf("Risposte corrette: %lld%%\nsecondi: %.3f\n",
                static_cast<long long>(corrette * 100 / dataset->numero_immagini()), durata.count());
    return 0;
}
