// Saving a file: the bytes go where opening the path for writing would put them, through its
// symbolic links; in place on a device or a pipe; a regular file is replaced atomically by a whole
// new one that carries all the old one had, or overwritten in place where a new one can't stand
// for it. Knows nothing of what it writes. docs/file-pesi.md walks through every case.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "errori/messaggi.h"

namespace classificatore::file {

// The two messages of a failed save, told apart by their address (errori/messaggi.h).
inline constexpr const char* errore_apertura = errori::apertura_file;
inline constexpr const char* errore_scrittura = errori::scrittura_file;

// Why a save failed: the message (errore_apertura or errore_scrittura) and the errno that goes
// with it.
struct Guasto {
    const char* cosa;
    int codice;
};
using Esito = std::optional<Guasto>;  // empty: saved

inline Guasto guasto(const char* cosa) { return {cosa, errno}; }

// Where a content's bytes go, in order: a regular file from its start (pwrite), or a stream as
// it takes them (write).
class Uscita {
  public:
    Uscita(int fd, bool dall_inizio) : fd_(fd), dall_inizio_(dall_inizio) {}
    // All the bytes, after those written before. False with errno set.
    bool scrivi(std::span<const unsigned char> byte);

  private:
    int fd_;
    bool dall_inizio_;
    off_t posizione_ = 0;
};

// What is saved: its size, and a callable (bool(Uscita&), false with errno set as soon as a write
// fails) that gives the bytes to an output in order. A save may ask for them more than once (a
// replacement that turns into a write in place starts over on the old file), so they must come
// whole every time. Whatever producing them needs (a buffer) is had before the save, which then
// fails for nothing but the system's calls. Holds the callable by reference, not a copy, and
// calls it through a plain function pointer: UndefinedBehaviorSanitizer checks a virtual call with
// system calls of its own (a pipe and a write), which would then be in every save's trace.
class Contenuto {
  public:
    template <class Scrittore>
    Contenuto(uint64_t dimensione, Scrittore& scrittore)
        : dimensione_(dimensione),
          scrittore_(&scrittore),
          chiama_([](void* chi, Uscita& uscita) -> bool { return (*static_cast<Scrittore*>(chi))(uscita); }) {}

    uint64_t dimensione() const { return dimensione_; }
    bool scrivi(Uscita& uscita) { return chiama_(scrittore_, uscita); }

  private:
    uint64_t dimensione_;
    void* scrittore_;
    bool (*chiama_)(void*, Uscita&);
};

// Saves the content at the path. Nothing when saved; else what failed: the path can't be
// opened for writing or its directory opened (errore_apertura), or the bytes can't be written
// and made durable (errore_scrittura). A failed save leaves a file that stood at the path whole
// and old or, once the rename is done, whole and new; one written in place that fails past
// its first byte is part new, part old.
// Throws std::bad_alloc when a name can't be had; the old file is not touched then.
Esito salva_file(const std::string& percorso, Contenuto& contenuto);

}  // namespace classificatore::file
