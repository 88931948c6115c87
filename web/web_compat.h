// What the browser build's C library and C++ library (libc++ 13) lack and the
// game uses, given to every file of that build ahead of its own includes:
// renameat2's no-replace rename, std::to_chars and std::from_chars for float
// (shortest text that reads back to the same value), and std::bit_cast.
#pragma once
#ifdef __cplusplus
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
// The page runs one thread and no other program shares its files, so a look
// before the rename leaves nobody to slip in between.
inline int renameat2(int, const char* from, int, const char* to, unsigned flags) {
    struct stat info {};
    if ((flags & RENAME_NOREPLACE) != 0 && ::stat(to, &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}
#endif

namespace std {

#ifndef __cpp_lib_bit_cast
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
#endif

inline to_chars_result to_chars(char* first, char* last, float value) {
    char text[32];
    int length = 0;
    for (int digits = 1; digits <= 9; ++digits) {
        length = std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    if (length <= 0 || length > last - first) return {last, errc::value_too_large};
    std::memcpy(first, text, static_cast<size_t>(length));
    return {first + length, errc{}};
}

// The decimal form from_chars takes: an optional '-', digits with at most one
// point, an optional exponent; no blanks, no '+', nothing hexadecimal.
inline from_chars_result from_chars(const char* first, const char* last, float& value) {
    const char* p = first;
    if (p < last && *p == '-') ++p;
    const char* digitsStart = p;
    bool point = false, anyDigit = false;
    for (; p < last && ((*p >= '0' && *p <= '9') || (*p == '.' && !point)); ++p) {
        if (*p == '.') point = true;
        else anyDigit = true;
    }
    if (!anyDigit || p == digitsStart) return {first, errc::invalid_argument};
    if (p < last && (*p == 'e' || *p == 'E')) {
        const char* e = p + 1;
        if (e < last && (*e == '-' || *e == '+')) ++e;
        const char* expStart = e;
        while (e < last && *e >= '0' && *e <= '9') ++e;
        if (e > expStart) p = e;
    }
    const std::string text(first, p);
    errno = 0;
    const float parsed = std::strtof(text.c_str(), nullptr);
    if (errno == ERANGE) return {p, errc::result_out_of_range};
    value = parsed;
    return {p, errc{}};
}

}  // namespace std
#endif
