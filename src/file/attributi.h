// What a new file must carry of the one it replaces: owner, group, mode, extended attributes
// (ACL included) and inode flags.
#pragma once

#include <sys/stat.h>

namespace classificatore::file {

// How far the new file got in carrying the old one's: all of it; not all, as the system can't do it
// (then the old file is overwritten in place instead); or a failure.
enum class Identita { portata, non_portabile, fallita };

// Gives the new file (the temporary, `nuovo`) the replaced file's owner, group, mode, extended
// attributes (ACL included) and inode flags, then reads them back and compares. The owner first,
// as a change of owner clears the set-ID bits; the mode after the attributes, as an ACL sets the
// permission bits too; the flags last, still before the first byte, as btrfs takes No_COW only on
// an empty file. errno set unless portata.
Identita porta_identita(int nuovo, int vecchio, const struct stat& esistente);

}  // namespace classificatore::file
