// Ctrl-C during training: asked for, then honoured at the next epoch boundary.
#pragma once

namespace reti {

// From now on the first SIGINT only asks to stop (a second one ends the process at once, as
// SIGINT does by default). Where SIGINT was ignored when the process started, it stays ignored.
void intercetta_interruzione();

// Whether a SIGINT came since intercetta_interruzione().
bool interruzione_chiesta();

}  // namespace reti
