#include "file/montaggi.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "file/proc.h"

namespace classificatore::file {

namespace {

// A field of /proc/self/mountinfo, whose space, tab, newline and backslash are written \ooo.
std::string campo_montaggio(std::string_view campo) {
    auto ottale = [&](size_t i) { return campo[i] >= '0' && campo[i] <= '7'; };
    std::string testo;
    for (size_t i = 0; i < campo.size(); ++i) {
        if (campo[i] == '\\' && i + 3 < campo.size() && ottale(i + 1) && ottale(i + 2) && ottale(i + 3)) {
            testo += static_cast<char>((campo[i + 1] - '0') * 64 + (campo[i + 2] - '0') * 8 + (campo[i + 3] - '0'));
            i += 3;
        } else {
            testo += campo[i];
        }
    }
    return testo;
}

// A line of /proc/self/mountinfo: the mount's ID, its file system's device, the path of its root
// within that file system (a file's path, for a file bound with mount --bind) and where it is
// mounted, as this process sees it.
struct Montaggio {
    uint64_t id = 0;
    std::string dispositivo, radice, punto;
};

std::vector<Montaggio> leggi_montaggi(std::string_view testo) {
    std::vector<Montaggio> montaggi;
    while (!testo.empty()) {
        const size_t a_capo = std::min(testo.find('\n'), testo.size());
        std::string_view riga = testo.substr(0, a_capo);
        testo.remove_prefix(std::min(a_capo + 1, testo.size()));
        std::string_view campi[5];
        size_t letti = 0;
        for (; letti < 5 && !riga.empty(); ++letti) {
            const size_t spazio = std::min(riga.find(' '), riga.size());
            campi[letti] = riga.substr(0, spazio);
            riga.remove_prefix(std::min(spazio + 1, riga.size()));
        }
        Montaggio montaggio;
        const auto [fine, errore] = std::from_chars(campi[0].data(), campi[0].data() + campi[0].size(), montaggio.id);
        if (letti < 5 || errore != std::errc{} || fine != campi[0].data() + campi[0].size()) continue;
        montaggio.dispositivo = campi[2];
        montaggio.radice = campo_montaggio(campi[3]);
        montaggio.punto = campo_montaggio(campi[4]);
        montaggi.push_back(std::move(montaggio));
    }
    return montaggi;
}

}  // namespace

#if CLASSIFICATORE_WASM
// WebAssembly runs in one process with its own file systems, where nothing is mounted on a file.
Altrove montato_altrove(int, const std::string&) { return Altrove::no; }
#else
Altrove montato_altrove(int cartella, const std::string& nome) {
    struct statx montaggio_cartella {};
    if (statx(cartella, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &montaggio_cartella) != 0)
        return errno == ENOSYS || errno == EINVAL || proc_assente(errno) ? Altrove::forse : Altrove::fallito;
    if (!(montaggio_cartella.stx_mask & STATX_MNT_ID)) return Altrove::forse;
    std::string percorso(PATH_MAX, '\0');
    const ssize_t lunghezza =
        readlink(("/proc/self/fd/" + std::to_string(cartella)).c_str(), percorso.data(), percorso.size());
    if (lunghezza < 0) return proc_assente(errno) || errno == ENAMETOOLONG ? Altrove::forse : Altrove::fallito;
    if (static_cast<size_t>(lunghezza) >= percorso.size()) return Altrove::forse;
    percorso.resize(static_cast<size_t>(lunghezza));
    std::string testo;
    if (!leggi_tutto("/proc/self/mountinfo", testo)) return proc_assente(errno) ? Altrove::forse : Altrove::fallito;
    const std::vector<Montaggio> montaggi = leggi_montaggi(testo);
    const auto suo = std::find_if(montaggi.begin(), montaggi.end(),
                                  [&](const Montaggio& m) { return m.id == montaggio_cartella.stx_mnt_id; });
    if (suo == montaggi.end() || !percorso.starts_with('/')) return Altrove::forse;
    std::string sotto;  // the directory's path below its mount point: empty or from a slash
    if (suo->punto == "/") sotto = percorso == "/" ? "" : percorso;
    else if (percorso == suo->punto) sotto = "";
    else if (percorso.starts_with(suo->punto + "/")) sotto = percorso.substr(suo->punto.size());
    else return Altrove::forse;
    const std::string nel_file_system = (suo->radice == "/" ? "" : suo->radice) + sotto + "/" + nome;
    const bool montato = std::any_of(montaggi.begin(), montaggi.end(), [&](const Montaggio& m) {
        return m.dispositivo == suo->dispositivo && m.radice == nel_file_system;
    });
    return montato ? Altrove::si : Altrove::no;
}

#endif

}  // namespace classificatore::file
