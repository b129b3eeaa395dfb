// What a save reads of /proc, and why a part of it may not be there to be read.
#pragma once

#include <cerrno>
#include <string>

namespace classificatore::file {

// Reads a small file of /proc whole. False with errno set.
bool leggi_tutto(const char* percorso, std::string& testo);

// Why a part of /proc can't be had that means only that it isn't there to be had: no /proc
// mounted, or one of another PID namespace, or one this process may not read.
inline bool proc_assente(int errore) { return errore == ENOENT || errore == EACCES || errore == EPERM; }

}  // namespace classificatore::file
