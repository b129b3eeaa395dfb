// A file descriptor that is closed when it goes; chiudi() closes it early and says how it went.
#pragma once

#include <unistd.h>

#include <utility>

namespace classificatore {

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

}  // namespace classificatore
