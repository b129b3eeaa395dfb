// Whether a file is also mounted on another name, found in /proc/self/mountinfo.
#pragma once

#include <string>

namespace classificatore::file {

enum class Altrove { no, si, forse, fallito };

// Whether the file at the name in the directory is also mounted on another name (mount --bind
// FILE NAME), which would keep the old file if this one were replaced. It is, when a mount of the
// directory's file system has that file's path, from the root of the file system, as its root:
// the directory's path as this process sees it, less where its mount is mounted, after that
// mount's root. Mounts covered by another are found too; those of other mount namespaces can't be
// seen. Forse when it can't tell (no /proc, a kernel without STATX_MNT_ID, a directory that isn't
// under its mount as listed): then the file is overwritten in place, which leaves every name of it
// right. Fallito, with errno set, when /proc is there and fails.
Altrove montato_altrove(int cartella, const std::string& nome);

}  // namespace classificatore::file
