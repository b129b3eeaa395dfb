// The weight-file writer on failing file systems: whatever goes wrong, the program says why,
// ends with status 1, and the file that stood at the path before is still there, byte for byte.
#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "aiuti.h"
#include "weights/file_pesi.h"

namespace {

constexpr uid_t utente_nessuno = 65534;  // nobody / nogroup on Debian

// Mounts made by a test stay in a mount namespace of this process only, so that none outlives
// it or shows up on the machine. Empty when mounting works here, else the reason it doesn't.
std::string prepara_montaggi() {
    static const std::string perche = [] {
        if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("mount --make-rprivate /: ") + std::strerror(errno);
        return std::string();
    }();
    return perche;
}

// A tmpfs mounted on a directory, unmounted when the object goes (before the directory is).
struct Tmpfs {
    std::string dove;
    std::string errore;  // empty when mounted
    Tmpfs(const std::string& cartella, const char* opzioni) : dove(cartella) {
        errore = prepara_montaggi();
        if (errore.empty() && mount("tmpfs", dove.c_str(), "tmpfs", 0, opzioni) != 0)
            errore = std::string("mount -t tmpfs -o ") + opzioni + ": " + std::strerror(errno);
    }
    bool rendi_sola_lettura() {
        return mount(nullptr, dove.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    ~Tmpfs() {
        if (errore.empty()) umount2(dove.c_str(), MNT_DETACH);
    }
};

// Root writes through any permission bits, so a directory without write permission only stops
// an ordinary user: as root the writing child becomes nobody first.
bool diventa_utente_qualunque() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(utente_nessuno) == 0 && setuid(utente_nessuno) == 0;
}

// Whether a child that gives up root (if it has it) is really kept out of the directory.
bool permessi_rispettati(const std::string& cartella) {
    const pid_t figlio = fork();
    if (figlio == 0) _exit(diventa_utente_qualunque() && access(cartella.c_str(), W_OK) != 0 ? 0 : 1);
    int stato = 0;
    return figlio > 0 && waitpid(figlio, &stato, 0) == figlio && WIFEXITED(stato) && WEXITSTATUS(stato) == 0;
}

size_t voci(const std::string& cartella) {
    size_t numero = 0;
    for ([[maybe_unused]] const auto& voce : std::filesystem::directory_iterator(cartella)) ++numero;
    return numero;
}

// Far larger than the tiny file system below.
const ReteNeurale& rete_grande() {
    static const ReteNeurale rete = rete_di_prova({64}, 784, 3);
    return rete;
}

class ScritturaCheFallisce : public testing::Test {
  protected:
    // Writes the small network at the path, then tries to replace it from a child that first runs
    // `prima`: the child must end with status 1 and this message, the old bytes must stay.
    void verifica(const std::string& dove, const std::function<void()>& prepara,
                  const std::function<void()>& prima, const char* messaggio) {
        const std::string percorso = dove + "/rete.bin";
        salvaReteNeurale(percorso, rete_di_prova({2}, 3, 2));
        const auto byte_prima = leggi_file(percorso);
        prepara();
        auto salva = [&] {
            prima();
            salvaReteNeurale(percorso, rete_grande());
        };
        EXPECT_EXIT(salva(), testing::ExitedWithCode(1), messaggio);
        EXPECT_EQ(leggi_file(percorso), byte_prima);
        EXPECT_EQ(voci(dove), 1u) << "un file temporaneo è rimasto in " << dove;
    }
    CartellaTemporanea cartella;
};

}  // namespace

TEST_F(ScritturaCheFallisce, UnFileSystemPieno) {
    Tmpfs piccolo(cartella.percorso.string(), "size=16k");
    if (!piccolo.errore.empty()) GTEST_SKIP() << "variante saltata, tmpfs non montabile qui: " << piccolo.errore;
    verifica(piccolo.dove, [] {}, [] {}, "^Errore nella scrittura del file: No space left on device\n$");
}

TEST_F(ScritturaCheFallisce, UnFileSystemInSolaLettura) {
    Tmpfs montato(cartella.percorso.string(), "size=1m");
    if (!montato.errore.empty()) GTEST_SKIP() << "variante saltata, tmpfs non montabile qui: " << montato.errore;
    verifica(montato.dove, [&] { ASSERT_TRUE(montato.rendi_sola_lettura()) << std::strerror(errno); }, [] {},
             "^Errore nell'apertura del file: Read-only file system\n$");
}

TEST_F(ScritturaCheFallisce, UnaCartellaSenzaPermessoDiScrittura) {
    const std::string chiusa = cartella / "chiusa";
    std::filesystem::create_directory(chiusa);
    // Open to everybody for reading and passing through, so that nobody can reach the file.
    ASSERT_EQ(chmod(cartella.percorso.c_str(), 0755), 0);
    auto chiudi = [&] { ASSERT_EQ(chmod(chiusa.c_str(), 0555), 0); };
    chiudi();
    const bool rispettati = permessi_rispettati(chiusa);
    ASSERT_EQ(chmod(chiusa.c_str(), 0755), 0);
    if (!rispettati) GTEST_SKIP() << "variante saltata: qui nessun utente resta fuori da una cartella chiusa";
    auto senza_privilegi = [] {
        if (!diventa_utente_qualunque()) std::_Exit(2);
    };
    verifica(chiusa, chiudi, senza_privilegi, "^Errore nell'apertura del file: Permission denied\n$");
    chmod(chiusa.c_str(), 0755);  // so that the directory can be removed
}

TEST_F(ScritturaCheFallisce, UnaCartellaCheNonCE) {
    // Nothing can stand at the path; nothing may be created on the way to it either.
    const ReteNeurale rete = rete_di_prova({2}, 3, 2);
    EXPECT_EXIT(salvaReteNeurale(cartella / "manca/rete.bin", rete), testing::ExitedWithCode(1),
                "^Errore nell'apertura del file: No such file or directory\n$");
    EXPECT_EQ(voci(cartella.percorso.string()), 0u);
}
