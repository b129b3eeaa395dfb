// The weight file when the system fails it: a save killed at any moment, and every system call of
// a save and of a load failed in turn, in the manner of SQLite's I/O-error tests. Each time the
// target holds either the network that stood there or the whole new one, no temporary is left,
// the failure is reported with its message and status, and nothing crashes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "aiuti.h"
#include "classificatore/programma/file_pesi.h"
#include "classificatore/weights/file_pesi.h"

using namespace classificatore;

namespace {

size_t voci(const std::filesystem::path& cartella) {
    size_t numero = 0;
    for ([[maybe_unused]] const auto& voce : std::filesystem::directory_iterator(cartella)) ++numero;
    return numero;
}

}  // namespace

TEST(SalvataggioUcciso, UnSigkillInUnPuntoQualunqueNonLasciaTemporaneiNeFileAMeta) {
    CartellaTemporanea cartella;
    const std::string percorso = cartella / "rete.bin";
    const auto vecchi = codifica_rete(rete_di_prova({2}, 3, 2));
    scrivi_file(percorso, vecchi);
    const ReteNeurale grande = rete_di_prova({2000}, 784, 9);  // 12.6 MB
    const auto nuovi = codifica_rete(grande);
    auto salva_in_un_figlio = [&] {
        const pid_t figlio = fork();
        if (figlio == 0) {
            salvaReteNeurale(percorso, grande);
            _exit(0);
        }
        return figlio;
    };
    // How long a whole save takes here, so that the kills fall all over it.
    const auto inizio = std::chrono::steady_clock::now();
    const pid_t misurato = salva_in_un_figlio();
    int stato = 0;
    ASSERT_EQ(waitpid(misurato, &stato, 0), misurato);
    ASSERT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0);
    const auto durata = std::chrono::steady_clock::now() - inizio;
    scrivi_file(percorso, vecchi);

    const unsigned seme = std::random_device{}();
    std::mt19937 generatore(seme);
    std::uniform_int_distribution<int64_t> attesa(0, std::chrono::duration_cast<std::chrono::microseconds>(durata).count());
    int vecchio = 0, nuovo = 0, orfani = 0;
    std::set<pid_t> uccisi;
    for (int colpo = 0; colpo < 40; ++colpo) {
        SCOPED_TRACE("seme " + std::to_string(seme) + ", colpo " + std::to_string(colpo));
        const auto dopo = std::chrono::microseconds(attesa(generatore));
        const pid_t figlio = salva_in_un_figlio();
        std::this_thread::sleep_for(dopo);
        kill(figlio, SIGKILL);
        ASSERT_EQ(waitpid(figlio, &stato, 0), figlio);
        const auto trovati = leggi_file(percorso);
        ASSERT_TRUE(trovati == vecchi || trovati == nuovi) << "ucciso dopo " << dopo.count() << " us";
        (trovati == vecchi ? vecchio : nuovo) += 1;
        // Killed between the link and the rename: a whole copy under the dead process's name
        // (.classificatore-BOOT-PIDNS-PID-0.tmp), which the next save that ends removes.
        uccisi.insert(figlio);
        for (const auto& voce : std::filesystem::directory_iterator(cartella.percorso)) {
            const std::string nome = voce.path().filename();
            if (nome == "rete.bin") continue;
            int processo = 0;
            const size_t fine_pid = nome.rfind("-0.tmp");
            const size_t inizio_pid = fine_pid == std::string::npos ? std::string::npos : nome.rfind('-', fine_pid - 1);
            ASSERT_TRUE(nome.starts_with(".classificatore-") && inizio_pid != std::string::npos &&
                        std::sscanf(nome.c_str() + inizio_pid, "-%d-0.tmp", &processo) == 1)
                << nome;
            ASSERT_TRUE(uccisi.count(processo)) << nome;
            EXPECT_EQ(leggi_file(voce.path()), nuovi) << nome;
            orfani += processo == figlio;
        }
        if (trovati == nuovi) scrivi_file(percorso, vecchi);
    }
    const pid_t ultimo = salva_in_un_figlio();
    ASSERT_EQ(waitpid(ultimo, &stato, 0), ultimo);
    EXPECT_EQ(voci(cartella.percorso), 1u);
    std::cout << "[          ] salvataggio di " << std::chrono::duration_cast<std::chrono::milliseconds>(durata).count()
              << " ms: " << vecchio << " colpi prima della sostituzione, " << nuovo << " dopo, " << orfani
              << " tra il collegamento e la sostituzione\n";
}

namespace {

// One system call in a trace: its name, its line, whether strace failed it on purpose.
struct Chiamata {
    std::string nome;
    std::string testo;
    bool iniettata = false;
};

// The calls of the operation (between the two markers of prova_guasti) and, for each name, how
// many came before it: strace counts a call's occurrences from the start of the process.
struct Traccia {
    std::vector<Chiamata> operazione;
    std::map<std::string, int> prima;
    bool completa = false;
};

// The name of the system call on a line of strace's, or nothing for its other lines (signals,
// the exit).
std::string nome_della_chiamata(const std::string& riga) {
    const size_t aperta = riga.find('(');
    if (aperta == 0 || aperta == std::string::npos || riga.find(" = ") == std::string::npos) return "";
    for (size_t i = 0; i < aperta; ++i)
        if (!std::islower(static_cast<unsigned char>(riga[i])) && !std::isdigit(static_cast<unsigned char>(riga[i])) &&
            riga[i] != '_')
            return "";
    return riga.substr(0, aperta);
}

Traccia leggi_traccia(const std::string& file) {
    Traccia traccia;
    std::ifstream righe(file);
    int fase = 0;  // 0 before the operation, 1 during it, 2 after
    for (std::string riga; std::getline(righe, riga);) {
        if (riga.find("/prova-guasti/inizio") != std::string::npos) fase = 1;
        else if (riga.find("/prova-guasti/fine") != std::string::npos) fase = 2, traccia.completa = true;
        const std::string nome = nome_della_chiamata(riga);
        if (fase == 2 || nome.empty() || nome == "access") continue;
        if (fase == 0) ++traccia.prima[nome];
        else traccia.operazione.push_back({nome, riga, riga.ends_with("(INJECTED)")});
    }
    return traccia;
}

int prima_di(const Traccia& traccia, const std::string& nome) {
    const auto trovata = traccia.prima.find(nome);
    return trovata == traccia.prima.end() ? 0 : trovata->second;
}

// The calls the test fails; the others (memory, pids) can't fail with EIO.
const char* const chiamate_provate =
    "openat,newfstatat,readlink,fchown,fchmod,fallocate,ftruncate,write,pwrite64,fsync,linkat,renameat,"
    "renameat2,unlinkat,close,read,pread64,getdents64,flock,flistxattr,fgetxattr,fsetxattr,fremovexattr,fstatfs,"
    "statx,ioctl";

struct Esecuzione {
    int stato = -1;
    std::string errore;  // what prova_guasti printed
    Traccia traccia;
};

class GuastiIniettati : public testing::Test {
  protected:
    void SetUp() override {
        if (const std::string motivo = strace_non_utilizzabile(); !motivo.empty())
            GTEST_SKIP() << motivo;
    }

    // prova_guasti under strace with the given injections; LeakSanitizer's own tracing can't
    // run under strace, so leaks are left to the memory test.
    Esecuzione esegui_traccia(const std::string& operazione, const std::string& iniezioni) {
        Esecuzione esecuzione;
        const std::string log = cartella / "traccia";
        const std::string comando = "ASAN_OPTIONS=detect_leaks=0 strace -qq -o '" + log + "' -e trace=" +
                                    chiamate_provate + ",access " + iniezioni + " " + comando_del_programma(CLASSIFICATORE_PROVA_GUASTI) +
                                    " " + operazione + " '" + dati + "/rete.bin'";
        esecuzione.stato = esegui(comando, esecuzione.errore);  // prova_guasti prints nothing else
        esecuzione.traccia = leggi_traccia(log);
        return esecuzione;
    }

    // Fails each call of the save or the load in turn (`fisse`: injections kept in every run).
    void fallisci_ogni_chiamata(const std::string& operazione, const std::string& fisse) {
        const auto vecchi = codifica_rete(rete_di_prova({3, 2}, 5, 1));
        const auto nuovi = codifica_rete(rete_di_prova({40, 10}, 30, 7));
        const bool salva = operazione == "salva";
        scrivi_file(dati + "/rete.bin", vecchi);
        const Esecuzione base = esegui_traccia(operazione, fisse);
        ASSERT_EQ(base.stato, 0) << base.errore;
        ASSERT_TRUE(base.traccia.completa);
        ASSERT_EQ(leggi_file(dati + "/rete.bin"), salva ? nuovi : vecchi);
        ASSERT_FALSE(base.traccia.operazione.empty());
        // Failures up to the last open are failures to open; the rename is where the new file
        // takes the old one's place.
        size_t ultima_apertura = 0, sostituzione = base.traccia.operazione.size();
        for (size_t i = 0; i < base.traccia.operazione.size(); ++i) {
            const std::string& nome = base.traccia.operazione[i].nome;
            if (nome == "openat") ultima_apertura = i;
            if (nome.starts_with("renameat") && sostituzione == base.traccia.operazione.size()) sostituzione = i;
        }
        auto fissa = [&](const std::string& nome) { return fisse.find("inject=" + nome + ":") != std::string::npos; };
        std::map<std::string, int> viste;
        std::cout << "[          ] " << base.traccia.operazione.size() << " chiamate, fallite una per volta\n";
        for (size_t i = 0; i < base.traccia.operazione.size(); ++i) {
            const Chiamata& bersaglio = base.traccia.operazione[i];
            const int volta = prima_di(base.traccia, bersaglio.nome) + ++viste[bersaglio.nome];
            if (fissa(bersaglio.nome)) continue;
            SCOPED_TRACE(bersaglio.testo + ": fallisce con EIO");
            scrivi_file(dati + "/rete.bin", vecchi);
            const Esecuzione prova = esegui_traccia(
                operazione, fisse + " -e inject=" + bersaglio.nome + ":error=EIO:when=" + std::to_string(volta));
            // The call that failed is the one aimed at: the same call of the operation, no other.
            std::map<std::string, int> contate;
            std::vector<std::pair<std::string, int>> fallite;
            for (const Chiamata& chiamata : prova.traccia.operazione) {
                ++contate[chiamata.nome];
                if (chiamata.iniettata && !fissa(chiamata.nome)) fallite.emplace_back(chiamata.nome, contate[chiamata.nome]);
            }
            ASSERT_EQ(fallite, (std::vector<std::pair<std::string, int>>{{bersaglio.nome, viste[bersaglio.nome]}}));
            const auto trovati = leggi_file(dati + "/rete.bin");
            EXPECT_EQ(voci(dati), 1u) << "un temporaneo è rimasto";
            // Only a close or the housekeeping of leftover temporaries (the directory's listing, the
            // check that its locks are this machine's) may fail unnoticed, and only where nothing
            // was lost by it.
            const bool innocua = bersaglio.nome == "close" || bersaglio.nome == "getdents64" || bersaglio.nome == "fstatfs";
            if (prova.stato == 0 && innocua && prova.errore.empty()) {
                EXPECT_EQ(trovati, salva ? nuovi : vecchi);
                continue;
            }
            const char* messaggio = !salva ? (i <= ultima_apertura ? "apertura" : "lettura")
                                           : (i <= ultima_apertura ? "apertura" : "scrittura");
            EXPECT_EQ(prova.stato, salva ? 1 : 2);
            EXPECT_EQ(prova.errore, std::string("Errore nell") + (messaggio[0] == 'a' ? "'" : "a ") + messaggio +
                                        " del file: Input/output error\n");
            EXPECT_EQ(trovati, salva && i > sostituzione ? nuovi : vecchi);
        }
    }

    CartellaTemporanea cartella;
    // The target's directory, apart from the trace files.
    std::string dati = [this] {
        std::filesystem::create_directory(cartella / "dati");
        return cartella / "dati";
    }();
};

}  // namespace

TEST_F(GuastiIniettati, OgniChiamataDiUnSalvataggioSuUnFileEsistente) { fallisci_ogni_chiamata("salva", ""); }

TEST_F(GuastiIniettati, OgniChiamataDiUnCaricamento) { fallisci_ogni_chiamata("carica", ""); }

// Where the file system has no O_TMPFILE, the save falls back on a named temporary: the same
// guarantees, the name removed on every failure.
TEST_F(GuastiIniettati, OgniChiamataDiUnSalvataggioSenzaOTmpfile) {
    scrivi_file(dati + "/rete.bin", codifica_rete(rete_di_prova({3, 2}, 5, 1)));
    const Traccia base = esegui_traccia("salva", "").traccia;
    int volta = prima_di(base, "openat");
    for (const Chiamata& chiamata : base.operazione) {
        if (chiamata.nome == "openat") ++volta;
        if (chiamata.testo.find("O_TMPFILE") != std::string::npos) break;
    }
    fallisci_ogni_chiamata("salva", "-e inject=openat:error=EOPNOTSUPP:when=" + std::to_string(volta));
}

namespace {

// The file's inode flags (lsattr) after giving it +d (chattr +d) if asked: -1, errno set, where
// either can't be done.
int flag_dopo(const std::string& percorso, bool con_d) {
    const int fd = open(percorso.c_str(), O_RDONLY | O_CLOEXEC);
    int flag = 0;
    bool riuscito = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flag) == 0;
    if (riuscito && con_d) {
        flag |= FS_NODUMP_FL;
        riuscito = ioctl(fd, FS_IOC_SETFLAGS, &flag) == 0;
    }
    if (fd >= 0) close(fd);
    return riuscito ? flag : -1;
}

}  // namespace

// A file with inode flags to carry: the new file is given them (FS_IOC_SETFLAGS) and they are
// read back, and each of those calls can fail too.
TEST_F(GuastiIniettati, OgniChiamataDiUnSalvataggioSuUnFileConFlag) {
    scrivi_file(dati + "/rete.bin", codifica_rete(rete_di_prova({3, 2}, 5, 1)));
    if (flag_dopo(dati + "/rete.bin", true) == -1)
        GTEST_SKIP() << "saltato: chattr +d (FS_IOC_SETFLAGS) non riesce qui: " << std::strerror(errno);
    fallisci_ogni_chiamata("salva", "");
    EXPECT_EQ(flag_dopo(dati + "/rete.bin", false) & FS_NODUMP_FL, FS_NODUMP_FL);
}

// Inode flags the new file can't be given (FS_IOC_SETFLAGS refused with EPERM, as +j is to a
// user without CAP_SYS_RESOURCE): the old file is overwritten in place and keeps them.
TEST_F(GuastiIniettati, FlagDellInodeCheNonSiPossonoDareLascianoIlFileAlSuoPosto) {
    const std::string percorso = dati + "/rete.bin";
    scrivi_file(percorso, codifica_rete(rete_di_prova({3, 2}, 5, 1)));
    if (flag_dopo(percorso, true) == -1)
        GTEST_SKIP() << "saltato: chattr +d (FS_IOC_SETFLAGS) non riesce qui: " << std::strerror(errno);
    const Traccia base = esegui_traccia("salva", "").traccia;
    int volta = prima_di(base, "ioctl");
    bool trovata = false;
    for (const Chiamata& chiamata : base.operazione) {
        if (chiamata.nome == "ioctl") ++volta;
        if ((trovata = chiamata.testo.find("FS_IOC_SETFLAGS") != std::string::npos)) break;
    }
    ASSERT_TRUE(trovata) << "il salvataggio non dà i flag al nuovo file";
    scrivi_file(percorso, codifica_rete(rete_di_prova({3, 2}, 5, 1)));
    struct stat prima {}, dopo {};
    ASSERT_EQ(stat(percorso.c_str(), &prima), 0);
    const Esecuzione prova = esegui_traccia("salva", "-e inject=ioctl:error=EPERM:when=" + std::to_string(volta));
    EXPECT_EQ(prova.stato, 0) << prova.errore;
    EXPECT_EQ(leggi_file(percorso), codifica_rete(rete_di_prova({40, 10}, 30, 7)));
    ASSERT_EQ(stat(percorso.c_str(), &dopo), 0);
    EXPECT_EQ(dopo.st_ino, prima.st_ino) << "sostituito, e il flag perso";
    EXPECT_EQ(flag_dopo(percorso, false) & FS_NODUMP_FL, FS_NODUMP_FL);
    EXPECT_EQ(voci(dati), 1u);
}

// Memory that runs out in a save is the save's failure, with the writer's message; the old file
// stays whole. The address space is held at what the process uses, in a process of its own.
TEST(SalvataggioSenzaMemoria, EUnFallimentoDelSalvataggio) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "saltato sotto AddressSanitizer, che riserva terabyte di spazio d'indirizzi";
#else
    if (sotto_emulatore())
        GTEST_SKIP() << "saltato sotto emulazione: qemu-user non applica RLIMIT_AS, che "
                        "limiterebbe l'emulatore stesso";
    CartellaTemporanea cartella;
    const std::string percorso = cartella / "rete.bin";
    const auto vecchi = codifica_rete(rete_di_prova({3, 2}, 5, 1));
    scrivi_file(percorso, vecchi);
    std::string errore;
    EXPECT_EQ(esegui(comando_del_programma(CLASSIFICATORE_PROVA_GUASTI) + " salva-stretto '" + percorso + "'", errore), 1);
    EXPECT_EQ(errore, "Errore nella scrittura del file: Cannot allocate memory\n");
    EXPECT_EQ(leggi_file(percorso), vecchi);
    EXPECT_EQ(voci(cartella.percorso), 1u);
#endif
}
