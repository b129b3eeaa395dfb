// The temporary that holds a new file's content until it replaces the old one: who made it,
// written in its name; its making and its lock; its publishing at the target's name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "file/descrittore.h"
#include "file/sostituzione.h"

namespace classificatore::file {

// Who makes a temporary, written in its name: this boot of the kernel (its boot ID, 32 hex
// digits), the PID namespace (the inode of /proc/self/ns/pid) and the PID in it. A part that
// can't be read is "0" or 0, and a name with such a part is never taken for this process's.
struct Proprietario {
    std::string avvio = "0";
    uint64_t spazio = 0;
    pid_t processo = 0;
    bool noto() const { return avvio != "0" && spazio != 0; }
    bool stesso_spazio(const Proprietario& altro) const {
        return noto() && avvio == altro.avvio && spazio == altro.spazio;
    }
};

// Read for each save, never kept: a child made in another PID namespace would carry its parent's.
// Nothing, with errno set, when /proc is there yet fails (EIO).
std::optional<Proprietario> questo_processo();

// What the name of a temporary tells of its maker: one of this build (its owner whole) or of an
// older one (`.classificatore-PID-N.tmp`: the PID alone, and no lock held). Nothing for any other
// name, or one not written the way the writer writes it.
struct NomeTemporaneo {
    Proprietario di;
    bool vecchio = false;
};

std::optional<NomeTemporaneo> leggi_nome(std::string_view nome);

// The new file's content, not yet under its name. Linux's O_TMPFILE makes it nameless until it is
// linked, so that nothing outlives the process whatever kills it; where the file system lacks it,
// a named file is the fallback. The name is short whatever the target's name, and says who made
// it (Proprietario). The file is locked (flock) for as long as the save has it open, before it has
// any name: that lock tells a later save, in whatever PID namespace, that it is not left over. A
// name it still has when it goes is removed.
struct Temporaneo {
    Descrittore file;
    int cartella = -1;
    std::string nome;  // empty while it has none

    Temporaneo(Descrittore aperto, int dove, std::string chiamato = {})
        : file(std::move(aperto)), cartella(dove), nome(std::move(chiamato)) {}
    Temporaneo(Temporaneo&& altro) noexcept
        : file(std::move(altro.file)), cartella(altro.cartella), nome(std::exchange(altro.nome, {})) {}
    Temporaneo& operator=(Temporaneo&&) = delete;
    ~Temporaneo() {
        if (!nome.empty()) unlinkat(cartella, nome.c_str(), 0);
    }
};

// `cosa` says what a failure was: the creation (an open) or what came after it.
std::optional<Temporaneo> crea_temporaneo(int cartella, mode_t modo, const Proprietario& io, const char*& cosa);

// Puts the finished temporary at the name, replacing what is there, and closes it. Linux can't
// link a nameless file over an existing name: between linkat and renameat the file has a
// temporary name, the one moment a kill leaves it behind (rimuovi_orfani() clears it later).
// `rinomina_rifiutata` is set when the rename alone failed, the temporary whole and named.
Esito pubblica(Temporaneo& temporaneo, const std::string& nome, bool nuovo, const Proprietario& io,
              bool& rinomina_rifiutata);

}  // namespace classificatore::file
