// LD_PRELOAD shim for the race row of folder_guard_sandbox_test.sh: at the first unlinkat below
// VX_SWAP_STORE (through a descriptor or by path), the store is renamed to VX_SWAP_STORE.moved and VX_SWAP_STORE becomes a link to
// "/", the moment a removal led by the store's path would turn to the host's own folders.
// With VX_SWAP_PATHLED=1 it also plays such a remover: every openat, fstatat and unlinkat below the
// store is redone by the store's path (from the root, links on the way followed), so that the
// test can show that its row catches a remover that follows links.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int swapped;

// The path of `name` below `dirfd` as the store's path names it, or 0 when dirfd is not in it.
static int store_path_of(int dirfd, const char* name, char* out, size_t size) {
    const char* store = getenv("VX_SWAP_STORE");
    if (store == NULL || dirfd == AT_FDCWD || name[0] == '/')
        return 0;
    char link[64], held[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, held, sizeof held - 1);
    if (n <= 0)
        return 0;
    held[n] = 0;
    char moved[4096];
    snprintf(moved, sizeof moved, "%s.moved", store);
    const char* rest = NULL;
    size_t len = strlen(moved);
    if (strncmp(held, moved, len) == 0 && (held[len] == 0 || held[len] == '/'))
        rest = held + len;
    len = strlen(store);
    if (rest == NULL && strncmp(held, store, len) == 0 && (held[len] == 0 || held[len] == '/'))
        rest = held + len;
    if (rest == NULL)
        return 0;
    snprintf(out, size, "%s%s/%s", store, rest, name);
    return 1;
}

static int path_led(void) {
    const char* mode = getenv("VX_SWAP_PATHLED");
    return mode != NULL && strcmp(mode, "1") == 0;
}

int unlinkat(int dirfd, const char* name, int flags) {
    static int (*real)(int, const char*, int);
    if (real == NULL)
        real = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
    char path[8192];
    const int below = store_path_of(dirfd, name, path, sizeof path);
    // A removal by a path below the store counts too.
    const char* store = getenv("VX_SWAP_STORE");
    const size_t len = store == NULL ? 0 : strlen(store);
    const int by_path = store != NULL && dirfd == AT_FDCWD && strncmp(name, store, len) == 0 && name[len] == '/';
    if ((below || by_path) && !swapped) {
        swapped = 1;
        char moved[4096];
        snprintf(moved, sizeof moved, "%s.moved", store);
        if (rename(store, moved) != 0 || symlink("/", store) != 0)
            perror("store_swap_shim");
    }
    if (below && path_led())
        return real(AT_FDCWD, path, flags);
    return real(dirfd, name, flags);
}

static int open_below(const char* symbol, int dirfd, const char* name, int flags, mode_t mode) {
    int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, symbol);
    char path[8192];
    if (swapped && path_led() && store_path_of(dirfd, name, path, sizeof path))
        return real(AT_FDCWD, path, flags, mode);
    return real(dirfd, name, flags, mode);
}

int openat(int dirfd, const char* name, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return open_below("openat", dirfd, name, flags, mode);
}

int openat64(int dirfd, const char* name, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return open_below("openat64", dirfd, name, flags, mode);
}

static int stat_below(const char* symbol, int dirfd, const char* name, void* st, int flags) {
    int (*real)(int, const char*, void*, int) = (int (*)(int, const char*, void*, int))dlsym(RTLD_NEXT, symbol);
    char path[8192];
    if (swapped && path_led() && name[0] != 0 && store_path_of(dirfd, name, path, sizeof path))
        return real(AT_FDCWD, path, st, flags);
    return real(dirfd, name, st, flags);
}

int fstatat(int dirfd, const char* name, struct stat* st, int flags) {
    return stat_below("fstatat", dirfd, name, st, flags);
}

int fstatat64(int dirfd, const char* name, struct stat64* st, int flags) {
    return stat_below("fstatat64", dirfd, name, st, flags);
}
