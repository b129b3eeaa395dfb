#include "reti/interruzione.h"

#include <signal.h>

namespace reti {

namespace {

volatile sig_atomic_t chiesta = 0;

void alla_interruzione(int) { chiesta = 1; }

}  // namespace

void intercetta_interruzione() {
    // A SIGINT ignored from the start (a job started in the background by a shell without job
    // control, nohup) stays ignored, as the user asked.
    struct sigaction prima {};
    if (sigaction(SIGINT, nullptr, &prima) == 0 && prima.sa_handler == SIG_IGN) return;
    struct sigaction azione {};
    azione.sa_handler = alla_interruzione;
    sigemptyset(&azione.sa_mask);
    // The disposition goes back to the default once it has run: a second Ctrl-C ends the
    // process; SA_RESTART so that no read or write in flight fails with EINTR.
    azione.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &azione, nullptr);
}

bool interruzione_chiesta() { return chiesta != 0; }

}  // namespace reti
