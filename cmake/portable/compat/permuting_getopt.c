/* getopt for the portable runtime tools (repo2solv, rpmdb2solv), linked in ahead of musl's.
 *
 * musl's getopt stops at the first operand, as POSIX has it; the toolkit calls the tools the way
 * the development build's glibc parses them, with options after operands
 * ("repo2solv DIR -o OUT -CF"). At the first call of a parse (optind 1) the options and their
 * arguments are moved ahead of the operands, each group in its order, as glibc's getopt permutes
 * them; "--" ends the options, and an option string that begins with "+" (or POSIXLY_CORRECT in the
 * environment) keeps the POSIX order. The parse itself is POSIX's, with glibc's messages. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

char *optarg;
int optind = 1, opterr = 1, optopt;

static int optpos; /* position inside the current option cluster; 0: at its start */

/* Whether option character c takes an argument in optstring (-1: no such option). */
static int takes_argument(const char *optstring, int c) {
    if (c == ':')
        return -1;
    const char *found = strchr(optstring, c);
    if (found == NULL)
        return -1;
    return found[1] == ':';
}

/* Moves the options (with their arguments) of argv[1..argc-1] ahead of the operands. */
static void permute(int argc, char **argv, const char *optstring) {
    char **options = malloc(sizeof(char *) * (size_t)argc);
    char **operands = malloc(sizeof(char *) * (size_t)argc);
    if (options == NULL || operands == NULL) {
        free(options);
        free(operands);
        return;
    }
    int n_options = 0, n_operands = 0, i = 1;
    for (; i < argc; i++) {
        char *arg = argv[i];
        if (strcmp(arg, "--") == 0) {
            options[n_options++] = arg;
            i++;
            break;
        }
        if (arg[0] != '-' || arg[1] == '\0') {
            operands[n_operands++] = arg;
            continue;
        }
        options[n_options++] = arg;
        for (const char *p = arg + 1; *p != '\0'; p++) {
            if (takes_argument(optstring, (unsigned char)*p) == 1) {
                /* The rest of the cluster is the argument, else the next word. */
                if (p[1] == '\0' && i + 1 < argc)
                    options[n_options++] = argv[++i];
                break;
            }
        }
    }
    for (; i < argc; i++)
        operands[n_operands++] = argv[i];
    int k = 1;
    for (int j = 0; j < n_options; j++)
        argv[k++] = options[j];
    for (int j = 0; j < n_operands; j++)
        argv[k++] = operands[j];
    free(options);
    free(operands);
}

int getopt(int argc, char *const argv[], const char *optstring) {
    int posix_order = optstring[0] == '+' || getenv("POSIXLY_CORRECT") != NULL;
    if (optstring[0] == '+' || optstring[0] == '-')
        optstring++;
    const int quiet = optstring[0] == ':';
    if (optind == 0) {
        optind = 1;
        optpos = 0;
    }
    if (optind == 1 && optpos == 0 && !posix_order)
        permute(argc, (char **)argv, optstring);

    if (optind >= argc || argv[optind] == NULL)
        return -1;
    char *arg = argv[optind];
    if (optpos == 0) {
        if (arg[0] != '-' || arg[1] == '\0')
            return -1;
        if (strcmp(arg, "--") == 0) {
            optind++;
            return -1;
        }
        optpos = 1;
    }
    const int c = (unsigned char)arg[optpos++];
    const int wants = takes_argument(optstring, c);
    if (wants < 0) {
        optopt = c;
        if (arg[optpos] == '\0') {
            optind++;
            optpos = 0;
        }
        if (opterr && !quiet)
            fprintf(stderr, "%s: invalid option -- '%c'\n", argv[0], c);
        return '?';
    }
    if (wants == 0) {
        if (arg[optpos] == '\0') {
            optind++;
            optpos = 0;
        }
        return c;
    }
    if (arg[optpos] != '\0') {
        optarg = arg + optpos;
        optind++;
        optpos = 0;
        return c;
    }
    optind++;
    optpos = 0;
    if (optind >= argc) {
        optopt = c;
        if (quiet)
            return ':';
        if (opterr)
            fprintf(stderr, "%s: option requires an argument -- '%c'\n", argv[0], c);
        return '?';
    }
    optarg = argv[optind++];
    return c;
}
