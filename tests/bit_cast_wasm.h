// std::bit_cast where the C++ library lacks it (emscripten 3.1.6's libc++), from the compiler's
// builtin, the same reinterpretation of the bits. Included before every test source there.
#pragma once

#include <version>

#if !defined(__cpp_lib_bit_cast)
#include <bit>
namespace std {
template <class A, class Da>
constexpr A bit_cast(const Da& da) noexcept {
    static_assert(sizeof(A) == sizeof(Da));
    return __builtin_bit_cast(A, da);
}
}  // namespace std
#endif
