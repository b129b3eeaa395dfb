// A file descriptor that is closed when it goes; chiudi() closes it early and says how it went.
// And whether two descriptions are of one file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace classificatore::file {

struct Descrittore {
    int fd = -1;

    explicit Descrittore(int aperto = -1) : fd(aperto) {}
    Descrittore(Descrittore&& altro) noexcept : fd(std::exchange(altro.fd, -1)) {}
    Descrittore& operator=(Descrittore&& altro) noexcept {
        std::swap(fd, altro.fd);
        return *this;
    }
    ~Descrittore() {
        if (fd >= 0) ::close(fd);
    }
    bool aperto() const { return fd >= 0; }
    bool chiudi() { return ::close(std::exchange(fd, -1)) == 0; }
};

inline bool stesso_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace classificatore::file
