// The sweep of a directory for the temporaries that killed saves left in it.
#pragma once

#include "file/temporanei.h"

namespace classificatore::file {

// The temporaries that killed saves left in the directory are removed, those certainly left over:
// - on a file system whose locks are this kernel's, one whose lock can be taken, which no running
//   save on this machine, in whatever PID namespace (a container's), allows: its maker locked it
//   before it had a name. An older build's (`.classificatore-PID-N.tmp`) held no lock, so its PID
//   must be gone here too;
// - on any other, one made in this boot and this PID namespace whose PID is gone, which no lock
//   held elsewhere (another host's) could make live; a lock held on it still keeps it.
// Housekeeping only: a failure here costs the save nothing.
void rimuovi_orfani(int cartella, const Proprietario& io);

}  // namespace classificatore::file
