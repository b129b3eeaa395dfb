#include "comune.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

using namespace classificatore;

namespace {

ssize_t leggi(void* cookie, char* dove, size_t richiesti) {
    auto& resto = *static_cast<std::span<const uint8_t>*>(cookie);
    const size_t byte = std::min(richiesti, resto.size());
    std::memcpy(dove, resto.data(), byte);
    resto = resto.subspan(byte);
    return static_cast<ssize_t>(byte);
}

}  // namespace

std::FILE* apri_in_memoria(std::span<const uint8_t>& byte) {
    return fopencookie(&byte, "rb", {leggi, nullptr, nullptr, nullptr});
}

// AddressSanitizer keeps freed memory in quarantine to catch late uses, 256 MB of it by default,
// and that counts as resident: with the 256 MB limit the runs are given, a harmless target would
// be stopped as out of memory. A smaller quarantine still catches recent use after free.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

std::string file_in_memoria(int& descrittore, std::span<const uint8_t> byte) {
    if (descrittore < 0) descrittore = memfd_create("idx", 0);
    VERIFICA(descrittore >= 0);
    VERIFICA(ftruncate(descrittore, 0) == 0);
    VERIFICA(pwrite(descrittore, byte.data(), byte.size(), 0) == static_cast<ssize_t>(byte.size()));
    return "/proc/self/fd/" + std::to_string(descrittore);
}
