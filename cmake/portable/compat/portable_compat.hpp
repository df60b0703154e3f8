// What the portable build's C library (musl) and C++ library (the libc++ of Zig 0.11, LLVM 16)
// lack and the tree uses, forced into every C++ unit of that build (-include).
#pragma once

#ifdef __cplusplus
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
// glibc's headers bring these in with others; musl's do not.
#include <unistd.h>

#ifndef __GLIBC__
// glibc 2.34's posix_spawn_file_actions_addclosefrom_np: a close action for every descriptor
// from `from` up that is open now (musl ignores the close of one that is not).
static inline int posix_spawn_file_actions_addclosefrom_np(posix_spawn_file_actions_t* actions, int from) {
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        int rc = 0;
        while (struct dirent* entry = readdir(dir)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            const int fd = atoi(entry->d_name);
            if (fd >= from && fd != own && rc == 0)
                rc = posix_spawn_file_actions_addclose(actions, fd);
        }
        closedir(dir);
        return rc;
    }
    for (int fd = from; fd < 1024; ++fd) {
        if (int rc = posix_spawn_file_actions_addclose(actions, fd))
            return rc;
    }
    return 0;
}
#endif

#ifndef RENAME_EXCHANGE
#include <sys/syscall.h>
// glibc 2.28's renameat2 (musl has it from 1.2.5 on): the system call itself.
#define RENAME_EXCHANGE (1 << 1)
static inline int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
    return static_cast<int>(syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}
#endif

// Floating-point std::from_chars: musl's strtod reads '.' whatever the locale, and the checks
// below keep from_chars' own grammar (no leading space or '+', hexadecimal only when asked for).
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace std {

template <class T>
inline from_chars_result vx_from_chars_fp(const char* first, const char* last, T& value, chars_format fmt) {
    const char* p = first;
    if (p != last && *p == '-')
        ++p;
    if (p == last || *p == '+' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        return {first, errc::invalid_argument};
    std::string text(first, last);
    if (fmt != chars_format::hex && p + 1 < last && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // "0x1" in a decimal grammar is the number 0 followed by "x1".
        text.resize(static_cast<std::size_t>(p + 1 - first));
    } else if (fmt == chars_format::hex) {
        text.insert(static_cast<std::size_t>(p - first), "0x");
    }
    errno = 0;
    char* end = nullptr;
    long double parsed = std::strtold(text.c_str(), &end);
    std::size_t used = static_cast<std::size_t>(end - text.c_str());
    if (fmt == chars_format::hex && used >= 2)
        used -= 2;
    if (used == 0)
        return {first, errc::invalid_argument};
    const char* stop = first + used;
    if (fmt == chars_format::fixed) {
        for (const char* q = first; q != stop; ++q) {
            if (*q == 'e' || *q == 'E') {
                stop = q;
                break;
            }
        }
        if (stop != first + used) {
            std::string head(first, stop);
            parsed = std::strtold(head.c_str(), &end);
        }
    }
    if (errno == ERANGE)
        return {stop, errc::result_out_of_range};
    T narrowed = static_cast<T>(parsed);
    if (parsed != 0 && narrowed == 0)
        return {stop, errc::result_out_of_range};
    if ((narrowed == static_cast<T>(1.0 / 0.0) || narrowed == -static_cast<T>(1.0 / 0.0)) &&
        parsed == parsed && parsed != static_cast<long double>(1.0L / 0.0L) &&
        parsed != -static_cast<long double>(1.0L / 0.0L))
        return {stop, errc::result_out_of_range};
    value = narrowed;
    return {stop, errc{}};
}

inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format fmt = chars_format::general) {
    return vx_from_chars_fp(first, last, value, fmt);
}
inline from_chars_result from_chars(const char* first, const char* last, float& value,
                                    chars_format fmt = chars_format::general) {
    return vx_from_chars_fp(first, last, value, fmt);
}
inline from_chars_result from_chars(const char* first, const char* last, long double& value,
                                    chars_format fmt = chars_format::general) {
    return vx_from_chars_fp(first, last, value, fmt);
}

}  // namespace std
#endif
