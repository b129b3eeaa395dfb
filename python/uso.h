// One call at a time on a network. Each network has a mutex, waited for with the GIL released, so
// that a thread waiting for it never blocks the thread that holds it. The mutex is held only while
// the library works, never while a Python object is built (a collection may start there, and a
// finalizer use the network); only a phase of epochs holds it while signal handlers run. A call
// on a network whose mutex this very thread holds (a handler, a finalizer) raises RuntimeError:
// waiting would wait for ever.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace classificatore::python {

class UsoEsclusivo {
    // Marks this thread as the mutex's holder for as long as it lives.
    class Proprietario {
      public:
        explicit Proprietario(std::atomic<std::thread::id>& chi) : chi_(chi) {
            chi_.store(std::this_thread::get_id());
        }
        ~Proprietario() { chi_.store(std::thread::id{}); }
        Proprietario(const Proprietario&) = delete;
        Proprietario& operator=(const Proprietario&) = delete;

      private:
        std::atomic<std::thread::id>& chi_;
    };

  public:
    // The library's work on the network, with the GIL released: the mutex is taken after the
    // GIL is let go and let go before the GIL is taken back, so that no Python code runs in this
    // thread while it holds the mutex. `lavoro` touches no Python object.
    template <class Lavoro>
    void usa(Lavoro&& lavoro) {
        non_gia_in_uso();
        pybind11::gil_scoped_release senza_gil;
        std::lock_guard<std::mutex> uso(mutex_);
        Proprietario proprietario(proprietario_);
        lavoro();
    }

    // The mutex held with the GIL, across a phase's epochs and the signal handlers between
    // them. Waiting for it releases the GIL: the thread holding it may need the GIL to finish.
    class Uso {
      public:
        explicit Uso(UsoEsclusivo& esclusivo);

      private:
        std::unique_lock<std::mutex> uso_;
        std::optional<Proprietario> proprietario_;  // destroyed first: cleared, then unlocked
    };

  private:
    // RuntimeError when this thread holds the mutex already: a signal handler or a finalizer
    // using the network during one of its calls. Waiting would wait for ever.
    void non_gia_in_uso() const;

    std::mutex mutex_;
    std::atomic<std::thread::id> proprietario_{};  // the thread holding mutex_, if any
};

}  // namespace classificatore::python
