// What emscripten's C library declares for the writer but does not have: the reservation of a
// file's space and extended attributes. Its file systems hold neither, and say so as Linux's do
// where a file system lacks them (the writer then reserves nothing and carries no attribute).
#include <cerrno>
#include <cstddef>
#include <sys/types.h>

extern "C" {

int fallocate(int, int, off_t, off_t) {
    errno = EOPNOTSUPP;
    return -1;
}

ssize_t flistxattr(int, char*, size_t) {
    errno = EOPNOTSUPP;
    return -1;
}

ssize_t fgetxattr(int, const char*, void*, size_t) {
    errno = EOPNOTSUPP;
    return -1;
}

int fsetxattr(int, const char*, const void*, size_t, int) {
    errno = EOPNOTSUPP;
    return -1;
}

int fremovexattr(int, const char*) {
    errno = EOPNOTSUPP;
    return -1;
}

}  // extern "C"
