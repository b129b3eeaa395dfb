// The weight-file writer: where the bytes go (through links, in place on pipes and devices,
// into hard-linked files), what a replaced file keeps (owner, group, mode), and what happens on
// failing file systems: whatever goes wrong, the save says why and returns false, and the file
// that stood at the path before is still there, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "aiuti.h"
#include "classificatore/programma/file_pesi.h"
#include "classificatore/weights/file_pesi.h"

using namespace classificatore;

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
    // `prima`: the save must fail with this message (the child ends with status 1), the old bytes
    // must stay.
    void verifica(const std::string& dove, const std::function<void()>& prepara,
                  const std::function<void()>& prima, const char* messaggio) {
        const std::string percorso = dove + "/rete.bin";
        salvaReteNeurale(percorso, rete_di_prova({2}, 3, 2));
        const auto byte_prima = leggi_file(percorso);
        prepara();
        auto salva = [&] {
            prima();
            std::exit(salvaReteNeurale(percorso, rete_grande()) ? 0 : 1);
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
    testing::internal::CaptureStderr();
    EXPECT_FALSE(salvaReteNeurale(cartella / "manca/rete.bin", rete));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Errore nell'apertura del file: No such file or directory\n");
    EXPECT_EQ(voci(cartella.percorso.string()), 0u);
}

namespace {

// Whether anything of a save's temporary is left anywhere under the directory.
bool temporaneo_rimasto(const std::string& cartella) {
    for (const auto& voce : std::filesystem::recursive_directory_iterator(cartella))
        if (voce.path().filename().string().starts_with(".classificatore-")) return true;
    return false;
}

struct stat stat_di(const std::string& percorso) {
    struct stat info {};
    EXPECT_EQ(lstat(percorso.c_str(), &info), 0) << percorso << ": " << std::strerror(errno);
    return info;
}

std::vector<unsigned char> leggi_descrittore(int fd) {
    std::vector<unsigned char> byte(1 << 16);
    const ssize_t letti = read(fd, byte.data(), byte.size());
    byte.resize(letti > 0 ? static_cast<size_t>(letti) : 0);
    return byte;
}

// Unmounts what was mounted at the path when it goes.
struct Smonta {
    std::string dove;
    explicit Smonta(std::string montato) : dove(std::move(montato)) {}
    Smonta(const Smonta&) = delete;
    Smonta& operator=(const Smonta&) = delete;
    ~Smonta() { umount2(dove.c_str(), MNT_DETACH); }
};

std::optional<std::string> attributo(const std::string& percorso, const char* nome) {
    std::string valore(65536, '\0');
    const ssize_t lunghezza = getxattr(percorso.c_str(), nome, valore.data(), valore.size());
    if (lunghezza < 0) return std::nullopt;
    valore.resize(static_cast<size_t>(lunghezza));
    return valore;
}

// A POSIX ACL as the kernel stores it in system.posix_acl_access: version 2, then entries of a
// 16-bit tag, 16-bit permissions and a 32-bit id, by tag.
std::string acl(std::initializer_list<std::array<uint32_t, 3>> voci_acl) {
    std::string byte;
    auto accoda = [&](auto valore) { byte.append(reinterpret_cast<const char*>(&valore), sizeof valore); };
    accoda(uint32_t{2});
    for (const auto& [etichetta, permessi, id] : voci_acl) {
        accoda(static_cast<uint16_t>(etichetta));
        accoda(static_cast<uint16_t>(permessi));
        accoda(id);
    }
    return byte;
}
constexpr uint32_t acl_utente_proprietario = 1, acl_utente = 2, acl_gruppo_proprietario = 4, acl_maschera = 0x10,
                   acl_altri = 0x20, acl_nessun_id = 0xffffffff;

// Why the directory's file system can't hold the attributes a row needs, empty when it can.
std::string senza_attributi(const std::string& cartella) {
    const std::string prova = cartella + "/.prova-attributi";
    scrivi_file(prova, {});
    const bool riuscito = setxattr(prova.c_str(), "user.prova", "1", 1, 0) == 0;
    const std::string perche = riuscito ? "" : std::string("setxattr user.*: ") + std::strerror(errno);
    std::filesystem::remove(prova);
    return perche;
}

// A file's or a directory's inode flags (lsattr), nothing where it has none; and setting them
// (chattr), false where that can't be done.
std::optional<int> flag_di(const std::string& percorso) {
    const int fd = open(percorso.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flag = 0;
    const bool letti = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flag) == 0;
    if (fd >= 0) close(fd);
    return letti ? std::optional<int>(flag) : std::nullopt;
}
bool dai_flag(const std::string& percorso, int flag) {
    const int fd = open(percorso.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const bool dati = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flag) == 0;
    if (fd >= 0) close(fd);
    return dati;
}

// Why the directory's file system can't hold the flags the rows set (chattr +d +A), empty when it can.
std::string senza_flag(const std::string& cartella) {
    const std::string prova = cartella + "/.prova-flag";
    scrivi_file(prova, {});
    const std::optional<int> flag = flag_di(prova);
    const bool riuscito = flag && dai_flag(prova, *flag | FS_NODUMP_FL | FS_NOATIME_FL);
    const std::string perche = riuscito ? "" : std::string("chattr +d +A (FS_IOC_SETFLAGS): ") + std::strerror(errno);
    std::filesystem::remove(prova);
    return perche;
}

// One place a network is saved to: how the directory is made ready (returning the path given to
// salvaReteNeurale), who saves, how the save ends and what must hold after it. `vecchi` are the
// bytes of the network saved first wherever a file is made, `nuovi` those of the one saved next.
struct Destinazione {
    const char* nome;
    bool serve_root;           // the setup hands files to nobody, or the row is about root
    bool da_utente_qualunque;  // the save runs as nobody
    std::function<std::string(const CartellaTemporanea&)> prepara;
    int stato;
    const char* messaggio;
    std::function<void(const CartellaTemporanea&)> verifica;
    // Why the row can't run here (mounting not allowed, no extended attributes); empty when it can.
    std::function<std::string(const CartellaTemporanea&)> impedimento = {};
};

}  // namespace

TEST(DoveScrive, OgniDestinazioneRicevePoiIByteDovutiSenzaTemporaneiRimasti) {
    const ReteNeurale nuova = rete_di_prova({3, 2}, 4, 5);
    const auto vecchi = codifica_rete(rete_di_prova({2}, 3, 2));
    const auto nuovi = codifica_rete(nuova);
    // Made without the writer under test, which could end this process.
    auto salva_vecchia = [&](const std::string& percorso) { scrivi_file(percorso, vecchi); };
    auto passa_a_nessuno = [](const std::string& percorso) {
        ASSERT_EQ(chown(percorso.c_str(), utente_nessuno, utente_nessuno), 0) << percorso;
    };
    std::shared_ptr<int> lettore;  // a descriptor the rows that use one keep open
    auto prepara_fifo = [&](const CartellaTemporanea& c) {
        EXPECT_EQ(mkfifo((c / "fifo").c_str(), 0644), 0);
        // Open for reading and writing, so that neither this open nor the writer's blocks.
        lettore = std::shared_ptr<int>(new int(open((c / "fifo").c_str(), O_RDWR | O_NONBLOCK)), [](int* fd) {
            close(*fd);
            delete fd;
        });
    };
    const std::string nome_lungo = std::string(251, 'r') + ".bin";  // 255 bytes, the longest name
    std::vector<std::shared_ptr<Smonta>> montati;  // what a row mounted, unmounted once the row is checked
    struct stat prima {};           // the file a row saves over, before the save
    std::string acl_prima;
    auto montaggi = [](const CartellaTemporanea&) { return prepara_montaggi(); };
    auto monta_tmpfs = [&](const CartellaTemporanea& c, const char* opzioni) {
        ASSERT_EQ(mount("tmpfs", c.percorso.c_str(), "tmpfs", 0, opzioni), 0) << std::strerror(errno);
        montati.push_back(std::make_shared<Smonta>(c.percorso.string()));
    };
    auto monta_bind = [&](const std::string& fonte, const std::string& dove) {
        ASSERT_EQ(mount(fonte.c_str(), dove.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        montati.push_back(std::make_shared<Smonta>(dove));
    };
    // +A on the directory, which a new file inherits (ext4, tmpfs), +d alone on the file.
    auto prepara_flag = [&](const std::string& cartella) {
        salva_vecchia(cartella + "/rete.bin");
        ASSERT_TRUE(dai_flag(cartella, flag_di(cartella).value_or(0) | FS_NOATIME_FL)) << std::strerror(errno);
        const int flag = flag_di(cartella + "/rete.bin").value_or(0);
        ASSERT_TRUE(dai_flag(cartella + "/rete.bin", (flag & ~FS_NOATIME_FL) | FS_NODUMP_FL)) << std::strerror(errno);
        prima = stat_di(cartella + "/rete.bin");
    };
    auto verifica_flag = [&](const std::string& cartella) {
        EXPECT_EQ(leggi_file(cartella + "/rete.bin"), nuovi);
        EXPECT_NE(stat_di(cartella + "/rete.bin").st_ino, prima.st_ino) << "sovrascritto, non sostituito";
        EXPECT_EQ(flag_di(cartella + "/rete.bin").value_or(-1) & (FS_NODUMP_FL | FS_NOATIME_FL), FS_NODUMP_FL)
            << "lsattr dovrebbe dare d senza A";
    };
    const std::vector<Destinazione> casi = {
        {"catena di collegamenti relativi", false, false,
         [&](const CartellaTemporanea& c) {
             std::filesystem::create_directory(c / "sotto");
             salva_vecchia(c / "vera.bin");
             std::filesystem::create_symlink("sotto/b.bin", c / "a.bin");
             std::filesystem::create_symlink("../vera.bin", c / "sotto/b.bin");
             return c / "a.bin";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             EXPECT_EQ(leggi_file(c / "vera.bin"), nuovi);
             EXPECT_TRUE(S_ISLNK(stat_di(c / "a.bin").st_mode));
             EXPECT_TRUE(S_ISLNK(stat_di(c / "sotto/b.bin").st_mode));
         }},
        {"collegamento pendente", false, false,
         [&](const CartellaTemporanea& c) {
             std::filesystem::create_symlink(c / "nuova.bin", c / "link.bin");
             return c / "link.bin";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             EXPECT_EQ(leggi_file(c / "nuova.bin"), nuovi);
             EXPECT_TRUE(S_ISLNK(stat_di(c / "link.bin").st_mode));
         }},
        {"FIFO", false, false,
         [&](const CartellaTemporanea& c) {
             prepara_fifo(c);
             return c / "fifo";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             EXPECT_EQ(leggi_descrittore(*lettore), nuovi);
             EXPECT_TRUE(S_ISFIFO(stat_di(c / "fifo").st_mode));
         }},
        {"/proc/self/fd/N di una FIFO", false, false,
         [&](const CartellaTemporanea& c) {
             prepara_fifo(c);
             return "/proc/self/fd/" + std::to_string(*lettore);
         },
         0, "^$", [&](const CartellaTemporanea&) { EXPECT_EQ(leggi_descrittore(*lettore), nuovi); }},
        {"/proc/self/fd/N di un file regolare", false, false,
         [&](const CartellaTemporanea& c) {
             salva_vecchia(c / "aperto.bin");
             lettore = std::shared_ptr<int>(new int(open((c / "aperto.bin").c_str(), O_RDONLY)), [](int* fd) {
                 close(*fd);
                 delete fd;
             });
             return "/proc/self/fd/" + std::to_string(*lettore);
         },
         0, "^$", [&](const CartellaTemporanea& c) { EXPECT_EQ(leggi_file(c / "aperto.bin"), nuovi); }},
        {"nome di 255 byte, nuovo", false, false, [&](const CartellaTemporanea& c) { return c / nome_lungo; }, 0,
         "^$", [&](const CartellaTemporanea& c) { EXPECT_EQ(leggi_file(c / nome_lungo), nuovi); }},
        {"nome di 255 byte, sostituito", false, false,
         [&](const CartellaTemporanea& c) {
             salva_vecchia(c / nome_lungo);
             return c / nome_lungo;
         },
         0, "^$", [&](const CartellaTemporanea& c) { EXPECT_EQ(leggi_file(c / nome_lungo), nuovi); }},
        {"collegamento fisico", false, false,
         [&](const CartellaTemporanea& c) {
             salva_vecchia(c / "a.bin");
             std::filesystem::create_hard_link(c / "a.bin", c / "b.bin");
             return c / "a.bin";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             EXPECT_EQ(leggi_file(c / "b.bin"), nuovi);
             EXPECT_EQ(stat_di(c / "a.bin").st_ino, stat_di(c / "b.bin").st_ino);
             EXPECT_EQ(stat_di(c / "a.bin").st_nlink, 2u);
         }},
        {"proprietario, gruppo e modo di un altro utente, salvando da root", true, false,
         [&](const CartellaTemporanea& c) {
             salva_vecchia(c / "rete.bin");
             passa_a_nessuno(c / "rete.bin");
             chmod((c / "rete.bin").c_str(), 0640);
             return c / "rete.bin";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             const struct stat info = stat_di(c / "rete.bin");
             EXPECT_EQ(leggi_file(c / "rete.bin"), nuovi);
             EXPECT_EQ(info.st_uid, utente_nessuno);
             EXPECT_EQ(info.st_gid, utente_nessuno);
             EXPECT_EQ(info.st_mode & 07777, 0640u);
         }},
        {"file 0444 salvato da root, che i permessi non fermano", true, false,
         [&](const CartellaTemporanea& c) {
             salva_vecchia(c / "rete.bin");
             chmod((c / "rete.bin").c_str(), 0444);
             return c / "rete.bin";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             EXPECT_EQ(leggi_file(c / "rete.bin"), nuovi);
             EXPECT_EQ(stat_di(c / "rete.bin").st_mode & 07777, 0444u);
         }},
        {"file 0444 di un utente qualunque", true, true,
         [&](const CartellaTemporanea& c) {
             salva_vecchia(c / "rete.bin");
             passa_a_nessuno(c / "rete.bin");
             passa_a_nessuno(c.percorso.string());
             chmod((c / "rete.bin").c_str(), 0444);
             return c / "rete.bin";
         },
         1, "^Errore nell'apertura del file: Permission denied\n$",
         [&](const CartellaTemporanea& c) { EXPECT_EQ(leggi_file(c / "rete.bin"), vecchi); }},
        {"file altrui scrivibile da tutti: un utente qualunque non può dare il proprietario, sovrascrive",
         true, true,
         [&](const CartellaTemporanea& c) {
             salva_vecchia(c / "rete.bin");
             chmod((c / "rete.bin").c_str(), 0666);
             passa_a_nessuno(c.percorso.string());
             return c / "rete.bin";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             const struct stat info = stat_di(c / "rete.bin");
             EXPECT_EQ(leggi_file(c / "rete.bin"), nuovi);
             EXPECT_EQ(info.st_uid, 0u);
             EXPECT_EQ(info.st_mode & 07777, 0666u);
         }},
        {"file proprio in una cartella chiusa: sovrascritto", true, true,
         [&](const CartellaTemporanea& c) {
             salva_vecchia(c / "rete.bin");
             passa_a_nessuno(c / "rete.bin");
             return c / "rete.bin";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             EXPECT_EQ(leggi_file(c / "rete.bin"), nuovi);
             EXPECT_EQ(stat_di(c / "rete.bin").st_uid, utente_nessuno);
         }},
        {"file con ACL e attributi estesi: sostituito da uno nuovo che li ha tutti", false, false,
         [&](const CartellaTemporanea& c) {
             salva_vecchia(c / "rete.bin");
             chmod((c / "rete.bin").c_str(), 0644);
             // u:nobody:rw with the mask rw: the mode shows 0664, yet the group may only read.
             const std::string voci_acl = acl({{acl_utente_proprietario, 6, acl_nessun_id},
                                               {acl_utente, 6, utente_nessuno},
                                               {acl_gruppo_proprietario, 4, acl_nessun_id},
                                               {acl_maschera, 6, acl_nessun_id},
                                               {acl_altri, 4, acl_nessun_id}});
             EXPECT_EQ(setxattr((c / "rete.bin").c_str(), "system.posix_acl_access", voci_acl.data(), voci_acl.size(), 0), 0)
                 << std::strerror(errno);
             EXPECT_EQ(setxattr((c / "rete.bin").c_str(), "user.origine", "prova", 5, 0), 0) << std::strerror(errno);
             acl_prima = attributo(c / "rete.bin", "system.posix_acl_access").value_or("");
             prima = stat_di(c / "rete.bin");
             return c / "rete.bin";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             const struct stat dopo = stat_di(c / "rete.bin");
             EXPECT_EQ(leggi_file(c / "rete.bin"), nuovi);
             EXPECT_NE(dopo.st_ino, prima.st_ino) << "sovrascritto, non sostituito";
             EXPECT_EQ(dopo.st_mode & 07777, 0664u);
             EXPECT_EQ(attributo(c / "rete.bin", "system.posix_acl_access"), acl_prima);
             EXPECT_EQ(attributo(c / "rete.bin", "user.origine"), "prova");
         },
         [](const CartellaTemporanea& c) { return senza_attributi(c.percorso.string()); }},
        {"attributo che chi salva non può leggere (file 0200): sovrascritto al suo posto", true, true,
         [&](const CartellaTemporanea& c) {
             salva_vecchia(c / "rete.bin");
             EXPECT_EQ(setxattr((c / "rete.bin").c_str(), "user.origine", "prova", 5, 0), 0) << std::strerror(errno);
             passa_a_nessuno(c / "rete.bin");
             passa_a_nessuno(c.percorso.string());
             chmod((c / "rete.bin").c_str(), 0200);
             prima = stat_di(c / "rete.bin");
             return c / "rete.bin";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             const struct stat dopo = stat_di(c / "rete.bin");
             EXPECT_EQ(leggi_file(c / "rete.bin"), nuovi);
             EXPECT_EQ(dopo.st_ino, prima.st_ino) << "sostituito, e l'attributo perso";
             EXPECT_EQ(dopo.st_mode & 07777, 0200u);
             EXPECT_EQ(attributo(c / "rete.bin", "user.origine"), "prova");
         },
         [](const CartellaTemporanea& c) { return senza_attributi(c.percorso.string()); }},
        {"file montato con --bind su un altro: la rinomina è rifiutata (EBUSY), sovrascritto", false, false,
         [&](const CartellaTemporanea& c) {
             salva_vecchia(c / "fonte.bin");
             salva_vecchia(c / "rete.bin");
             monta_bind(c / "fonte.bin", c / "rete.bin");
             return c / "rete.bin";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             EXPECT_EQ(leggi_file(c / "rete.bin"), nuovi);
             EXPECT_EQ(leggi_file(c / "fonte.bin"), nuovi);
             EXPECT_EQ(stat_di(c / "rete.bin").st_ino, stat_di(c / "fonte.bin").st_ino);
         },
         montaggi},
        // The source's name can be replaced, but the mount would keep the old file.
        {"sorgente di un file montato con --bind su un altro: sovrascritta, il nome montato la vede", false, false,
         [&](const CartellaTemporanea& c) {
             salva_vecchia(c / "fonte.bin");
             salva_vecchia(c / "rete.bin");
             monta_bind(c / "fonte.bin", c / "rete.bin");
             prima = stat_di(c / "fonte.bin");
             return c / "fonte.bin";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             EXPECT_EQ(leggi_file(c / "fonte.bin"), nuovi);
             EXPECT_EQ(leggi_file(c / "rete.bin"), nuovi);
             EXPECT_EQ(stat_di(c / "fonte.bin").st_ino, prima.st_ino);
         },
         montaggi},
        // The file's path from the root of its file system is found through a mount whose root
        // is a directory: the source reached through a directory bound elsewhere.
        {"sorgente di un file montato con --bind, raggiunta da una cartella montata con --bind: sovrascritta",
         false, false,
         [&](const CartellaTemporanea& c) {
             std::filesystem::create_directory(c / "dati");
             std::filesystem::create_directory(c / "vista");
             salva_vecchia(c / "dati/fonte.bin");
             salva_vecchia(c / "rete.bin");
             monta_bind(c / "dati/fonte.bin", c / "rete.bin");
             monta_bind(c / "dati", c / "vista");
             prima = stat_di(c / "dati/fonte.bin");
             return c / "vista/fonte.bin";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             EXPECT_EQ(leggi_file(c / "rete.bin"), nuovi);
             EXPECT_EQ(leggi_file(c / "dati/fonte.bin"), nuovi);
             EXPECT_EQ(stat_di(c / "dati/fonte.bin").st_ino, prima.st_ino);
         },
         montaggi},
        // A directory bound elsewhere shares its names: replacing the file is seen through both.
        {"file in una cartella montata con --bind su un'altra: sostituito, visto da entrambe", false, false,
         [&](const CartellaTemporanea& c) {
             std::filesystem::create_directory(c / "dati");
             std::filesystem::create_directory(c / "vista");
             salva_vecchia(c / "dati/rete.bin");
             monta_bind(c / "dati", c / "vista");
             prima = stat_di(c / "dati/rete.bin");
             return c / "vista/rete.bin";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             EXPECT_EQ(leggi_file(c / "dati/rete.bin"), nuovi);
             EXPECT_EQ(leggi_file(c / "vista/rete.bin"), nuovi);
             EXPECT_NE(stat_di(c / "dati/rete.bin").st_ino, prima.st_ino) << "sovrascritto, non sostituito";
         },
         montaggi},
        {"file con flag dell'inode (chattr +d, la cartella +A): sostituito da uno nuovo con d e senza A", false, false,
         [&](const CartellaTemporanea& c) {
             prepara_flag(c.percorso.string());
             return c / "rete.bin";
         },
         0, "^$", [&](const CartellaTemporanea& c) { verifica_flag(c.percorso.string()); },
         [](const CartellaTemporanea& c) { return senza_flag(c.percorso.string()); }},
        {"file con flag dell'inode su tmpfs: sostituito da uno nuovo con d e senza A", false, false,
         [&](const CartellaTemporanea& c) {
             monta_tmpfs(c, "size=1m");
             prepara_flag(c.percorso.string());
             return c / "rete.bin";
         },
         0, "^$", [&](const CartellaTemporanea& c) { verifica_flag(c.percorso.string()); },
         [&](const CartellaTemporanea& c) {
             if (std::string perche = prepara_montaggi(); !perche.empty()) return perche;
             if (mount("tmpfs", c.percorso.c_str(), "tmpfs", 0, "size=1m") != 0)
                 return std::string("mount -t tmpfs: ") + std::strerror(errno);
             std::string perche = senza_flag(c.percorso.string());
             umount2(c.percorso.c_str(), MNT_DETACH);
             return perche.empty() ? perche : "tmpfs: " + perche;
         }},
        {"file system senza inode liberi: il file c'è, sovrascritto al suo posto", false, false,
         [&](const CartellaTemporanea& c) {
             monta_tmpfs(c, "size=1m,nr_inodes=2");  // its root and the file
             salva_vecchia(c / "rete.bin");
             prima = stat_di(c / "rete.bin");
             return c / "rete.bin";
         },
         0, "^$",
         [&](const CartellaTemporanea& c) {
             EXPECT_EQ(leggi_file(c / "rete.bin"), nuovi);
             EXPECT_EQ(stat_di(c / "rete.bin").st_ino, prima.st_ino);
         },
         montaggi},
        {"file system senza inode liberi: un file nuovo non si può creare", false, false,
         [&](const CartellaTemporanea& c) {
             monta_tmpfs(c, "size=1m,nr_inodes=1");  // its root alone
             return c / "rete.bin";
         },
         1, "^Errore nell'apertura del file: No space left on device\n$",
         [&](const CartellaTemporanea& c) { EXPECT_FALSE(std::filesystem::exists(c / "rete.bin")); }, montaggi},
    };
    for (const Destinazione& caso : casi) {
        SCOPED_TRACE(caso.nome);
        if (caso.serve_root && geteuid() != 0) {
            std::cout << "[ SALTATO  ] " << caso.nome << ": serve root per dare i file a nobody\n";
            continue;
        }
        CartellaTemporanea cartella;
        if (caso.impedimento) {
            if (const std::string perche = caso.impedimento(cartella); !perche.empty()) {
                std::cout << "[ SALTATO  ] " << caso.nome << ": " << perche << "\n";
                continue;
            }
        }
        ASSERT_EQ(chmod(cartella.percorso.c_str(), 0755), 0);  // so that nobody can reach it
        const std::string percorso = caso.prepara(cartella);
        auto salva = [&] {
            if (caso.da_utente_qualunque && !diventa_utente_qualunque()) std::_Exit(2);
            std::exit(salvaReteNeurale(percorso, nuova) ? 0 : 1);
        };
        EXPECT_EXIT(salva(), testing::ExitedWithCode(caso.stato), caso.messaggio);
        caso.verifica(cartella);
        EXPECT_FALSE(temporaneo_rimasto(cartella.percorso.string()));
        lettore.reset();
        montati.clear();
    }
}

// /dev/stdout is a link to /proc/self/fd/1. A /dev of its own, in a mount namespace of the child
// only, so that a writer that replaced the link could not touch the machine's. Standard output is
// a pipe, then a regular file.
TEST(DoveScrive, DevStdoutScriveSulloStandardOutput) {
    const ReteNeurale rete = rete_di_prova({3}, 4, 6);
    for (const bool su_file : {false, true}) {
        SCOPED_TRACE(su_file ? "standard output su un file" : "standard output su una pipe");
        CartellaTemporanea cartella;
        const std::string file_uscita = cartella / "uscita.bin";
        int tubo[2];
        ASSERT_EQ(pipe(tubo), 0);
        const int uscita = su_file ? open(file_uscita.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : tubo[1];
        const pid_t figlio = fork();
        if (figlio == 0) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") != 0)
                std::_Exit(77);
            if (symlink("/proc/self/fd/1", "/dev/stdout") != 0 || dup2(uscita, 1) != 1) std::_Exit(3);
            salvaReteNeurale("/dev/stdout", rete);
            struct stat info {};
            std::_Exit(lstat("/dev/stdout", &info) == 0 && S_ISLNK(info.st_mode) ? 0 : 4);
        }
        int stato = 0;
        ASSERT_EQ(waitpid(figlio, &stato, 0), figlio);
        close(tubo[1]);
        if (su_file) close(uscita);
        const auto scritti = su_file ? leggi_file(file_uscita) : leggi_descrittore(tubo[0]);
        close(tubo[0]);
        ASSERT_TRUE(WIFEXITED(stato));
        if (WEXITSTATUS(stato) == 77)
            GTEST_SKIP() << "saltato: qui non si può montare un /dev proprio in un mount namespace";
        EXPECT_EQ(WEXITSTATUS(stato), 0) << "3: preparazione fallita, 4: /dev/stdout non è più un collegamento";
        EXPECT_EQ(scritti, codifica_rete(rete));
        EXPECT_FALSE(temporaneo_rimasto(cartella.percorso.string()));
    }
}

// Without /proc the save can't tell whether a file is mounted on another name, so it overwrites
// an existing file in place, which leaves every name of it right; a new file is still created
// whole. /proc is covered by an empty tmpfs in a mount namespace of the child only.
TEST(DoveScrive, SenzaProcUnFileEsistenteESovrascrittoAlSuoPosto) {
    CartellaTemporanea cartella;
    const std::string esistente = cartella / "rete.bin", nuovo = cartella / "nuova.bin";
    scrivi_file(esistente, codifica_rete(rete_di_prova({2}, 3, 2)));
    const ino_t prima = stat_di(esistente).st_ino;
    const ReteNeurale rete = rete_di_prova({3}, 4, 6);
    const pid_t figlio = fork();
    if (figlio == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0)
            std::_Exit(77);
        std::_Exit(salvaReteNeurale(esistente, rete) && salvaReteNeurale(nuovo, rete) ? 0 : 1);
    }
    int stato = 0;
    ASSERT_EQ(waitpid(figlio, &stato, 0), figlio);
    ASSERT_TRUE(WIFEXITED(stato));
    if (WEXITSTATUS(stato) == 77) GTEST_SKIP() << "saltato: qui non si può coprire /proc in un mount namespace";
    EXPECT_EQ(WEXITSTATUS(stato), 0);
    EXPECT_EQ(leggi_file(esistente), codifica_rete(rete));
    EXPECT_EQ(stat_di(esistente).st_ino, prima) << "sostituito senza sapere se è montato altrove";
    EXPECT_EQ(leggi_file(nuovo), codifica_rete(rete));
    EXPECT_FALSE(temporaneo_rimasto(cartella.percorso.string()));
}

// A save killed between linking its temporary and renaming it leaves a whole copy under its
// process's name; the next save in the directory removes those nobody holds locked, and no other
// file. A temporary whose PID is gone here but that another process holds locked, as a save in
// another PID namespace would, is left alone until its lock goes.
TEST(DoveScrive, UnSalvataggioRimuoveITemporaneiDeiProcessiFiniti) {
    CartellaTemporanea cartella;
    auto pid_finito = [] {
        const pid_t finito = fork();
        if (finito == 0) _exit(0);
        waitpid(finito, nullptr, 0);
        return finito;
    };
    const pid_t finito = pid_finito();
    const std::string morto = ".classificatore-" + std::to_string(finito) + "-0.tmp";
    const std::string vivo = ".classificatore-" + std::to_string(getppid()) + "-0.tmp";
    const std::string bloccato = ".classificatore-" + std::to_string(pid_finito()) + "-3.tmp";
    const std::string estranei[] = {vivo, ".classificatore-" + std::to_string(finito) + "-0.tmpx", "rete.bin.tmp",
                                    bloccato};
    scrivi_file(cartella / morto, {1, 2, 3});
    for (const std::string& nome : estranei) scrivi_file(cartella / nome, {4});
    // The lock's holder keeps it until the pipe is closed.
    int pronto[2], fine[2];
    ASSERT_EQ(pipe(pronto), 0);
    ASSERT_EQ(pipe(fine), 0);
    const pid_t detentore = fork();
    if (detentore == 0) {
        close(fine[1]);
        const int fd = open((cartella / bloccato).c_str(), O_WRONLY);
        const char esito = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'b' : 'x';
        if (write(pronto[1], &esito, 1) != 1) _exit(1);
        char niente;
        while (read(fine[0], &niente, 1) > 0) {
        }
        _exit(0);
    }
    close(pronto[1]);
    close(fine[0]);
    char esito = 0;
    ASSERT_EQ(read(pronto[0], &esito, 1), 1);
    ASSERT_EQ(esito, 'b');
    EXPECT_TRUE(salvaReteNeurale(cartella / "rete.bin", rete_di_prova({2}, 3, 2)));
    EXPECT_FALSE(std::filesystem::exists(cartella / morto));
    for (const std::string& nome : estranei) EXPECT_TRUE(std::filesystem::exists(cartella / nome)) << nome;
    close(fine[1]);
    ASSERT_EQ(waitpid(detentore, nullptr, 0), detentore);
    close(pronto[0]);
    EXPECT_TRUE(salvaReteNeurale(cartella / "rete.bin", rete_di_prova({2}, 3, 2)));
    EXPECT_FALSE(std::filesystem::exists(cartella / bloccato));
}

namespace {

// What a save's temporary's name records of its maker: this boot's ID without its dashes, the
// inode of the PID namespace, the PID there.
std::string avvio_di_questa_macchina() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string avvio;
    std::getline(file, avvio);
    std::erase(avvio, '-');
    return avvio;
}
uint64_t spazio_dei_pid() {
    struct stat info {};
    EXPECT_EQ(stat("/proc/self/ns/pid", &info), 0) << std::strerror(errno);
    return info.st_ino;
}
std::string temporaneo_di(const std::string& avvio, uint64_t spazio, pid_t processo, int tentativo) {
    return ".classificatore-" + avvio + "-" + std::to_string(spazio) + "-" + std::to_string(processo) + "-" +
           std::to_string(tentativo) + ".tmp";
}

pid_t pid_finito() {
    const pid_t finito = fork();
    if (finito == 0) _exit(0);
    waitpid(finito, nullptr, 0);
    return finito;
}

// A process that holds the file's flock until it is stopped.
struct Detentore {
    pid_t processo = -1;
    int fine = -1;
    explicit Detentore(const std::string& percorso) {
        int pronto[2], chiusura[2];
        if (pipe(pronto) != 0 || pipe(chiusura) != 0) return;
        processo = fork();
        if (processo == 0) {
            close(chiusura[1]);
            const int fd = open(percorso.c_str(), O_RDONLY);
            const char esito = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'b' : 'x';
            if (write(pronto[1], &esito, 1) != 1) _exit(1);
            char niente;
            while (read(chiusura[0], &niente, 1) > 0) {
            }
            _exit(0);
        }
        close(pronto[1]);
        close(chiusura[0]);
        fine = chiusura[1];
        char esito = 0;
        if (processo < 0 || read(pronto[0], &esito, 1) != 1 || esito != 'b') ferma();
        close(pronto[0]);
    }
    bool tiene() const { return processo > 0; }
    void ferma() {
        if (fine >= 0) close(std::exchange(fine, -1));
        if (processo > 0) waitpid(std::exchange(processo, -1), nullptr, 0);
    }
    ~Detentore() { ferma(); }
};

}  // namespace

// A save killed in a container (another PID namespace, or another boot) left its temporary under
// its PID there, which may be a live PID here (1, this test's parent). On a file system whose locks
// are this kernel's, the lock that can be taken proves it left over, whatever its PID; one that
// another process holds locked, a live save's, is kept until its lock goes.
TEST(DoveScrive, UnSalvataggioRimuoveITemporaneiDeiSalvataggiUccisiInUnContenitore) {
    CartellaTemporanea cartella;
    const std::string avvio = avvio_di_questa_macchina();
    const uint64_t estraneo = spazio_dei_pid() + 1;  // no PID namespace of this process's
    ASSERT_EQ(avvio.size(), 32u);
    const std::string morti[] = {temporaneo_di(avvio, estraneo, 1, 0), temporaneo_di(avvio, estraneo, getppid(), 7),
                                 temporaneo_di("0123456789abcdef0123456789abcdef", spazio_dei_pid(), getppid(), 0),
                                 temporaneo_di("0", 0, 1, 0)};
    const std::string vivo = temporaneo_di(avvio, estraneo, 1, 1);
    for (const std::string& nome : morti) scrivi_file(cartella / nome, {1, 2, 3});
    scrivi_file(cartella / vivo, {4});
    Detentore detentore(cartella / vivo);
    ASSERT_TRUE(detentore.tiene());
    EXPECT_TRUE(salvaReteNeurale(cartella / "rete.bin", rete_di_prova({2}, 3, 2)));
    for (const std::string& nome : morti) EXPECT_FALSE(std::filesystem::exists(cartella / nome)) << nome;
    EXPECT_TRUE(std::filesystem::exists(cartella / vivo));
    detentore.ferma();
    EXPECT_TRUE(salvaReteNeurale(cartella / "rete.bin", rete_di_prova({2}, 3, 2)));
    EXPECT_FALSE(std::filesystem::exists(cartella / vivo));
}

// Where a lock that can be taken proves nothing (overlayfs, like NFS, is not among the file systems
// whose locks are this kernel's), the name alone can: a temporary made in this boot and this PID
// namespace whose PID is gone is swept; one of a live PID, of another namespace or of an older
// build's name is kept, and so is one of this namespace locked by a process.
TEST(DoveScrive, DoveIBlocchiNonBastanoSiRimuovonoSoloITemporaneiDiPidFinitiDiQuestoSpazio) {
    CartellaTemporanea cartella;
    for (const char* parte : {"sotto", "sopra", "lavoro", "unione"})
        std::filesystem::create_directory(cartella / parte);
    if (const std::string perche = prepara_montaggi(); !perche.empty()) GTEST_SKIP() << "saltato: " << perche;
    const std::string opzioni = "lowerdir=" + cartella / "sotto" + ",upperdir=" + cartella / "sopra" +
                                ",workdir=" + cartella / "lavoro";
    const std::string unione = cartella / "unione";
    if (mount("overlay", unione.c_str(), "overlay", 0, opzioni.c_str()) != 0)
        GTEST_SKIP() << "saltato: mount -t overlay: " << std::strerror(errno);
    const Smonta smonta(unione);
    const std::string avvio = avvio_di_questa_macchina();
    const pid_t finito = pid_finito();
    const std::string morto = temporaneo_di(avvio, spazio_dei_pid(), finito, 0);
    const std::string bloccato = temporaneo_di(avvio, spazio_dei_pid(), pid_finito(), 0);
    const std::string tenuti[] = {temporaneo_di(avvio, spazio_dei_pid(), getppid(), 0),
                                  temporaneo_di(avvio, spazio_dei_pid() + 1, finito, 0),
                                  temporaneo_di("0123456789abcdef0123456789abcdef", spazio_dei_pid(), finito, 0),
                                  ".classificatore-" + std::to_string(finito) + "-0.tmp", bloccato};
    scrivi_file(unione + "/" + morto, {1, 2, 3});
    for (const std::string& nome : tenuti) scrivi_file(unione + "/" + nome, {4});
    Detentore detentore(unione + "/" + bloccato);
    ASSERT_TRUE(detentore.tiene());
    EXPECT_TRUE(salvaReteNeurale(unione + "/rete.bin", rete_di_prova({2}, 3, 2)));
    EXPECT_FALSE(std::filesystem::exists(unione + "/" + morto));
    for (const std::string& nome : tenuti) EXPECT_TRUE(std::filesystem::exists(unione + "/" + nome)) << nome;
}

// A hard-linked file is overwritten in place, not replaced: its space is reserved before its
// first byte changes, so a full disk costs it nothing.
TEST_F(ScritturaCheFallisce, UnFileConAltriNomiSuUnFileSystemPieno) {
    Tmpfs piccolo(cartella.percorso.string(), "size=16k");
    if (!piccolo.errore.empty()) GTEST_SKIP() << "variante saltata, tmpfs non montabile qui: " << piccolo.errore;
    const std::string percorso = piccolo.dove + "/rete.bin";
    scrivi_file(percorso, codifica_rete(rete_di_prova({2}, 3, 2)));
    std::filesystem::create_hard_link(percorso, piccolo.dove + "/altro.bin");
    const auto byte_prima = leggi_file(percorso);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(salvaReteNeurale(percorso, rete_grande()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Errore nella scrittura del file: No space left on device\n");
    EXPECT_EQ(leggi_file(percorso), byte_prima);
    EXPECT_EQ(stat_di(piccolo.dove + "/altro.bin").st_nlink, 2u);
    EXPECT_EQ(voci(piccolo.dove), 2u);
}
