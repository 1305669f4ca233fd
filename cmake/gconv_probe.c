/* Asks the C library where its own converters lie and which charset names it converts by
 * itself. Prints "dir DIR", then "known NAME" for each NAME of the arguments that the C
 * library opens without a converter of this family. */
#define _GNU_SOURCE 1
#include <iconv.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* The path of the first loaded object whose file name starts with `prefix` and ends with
 * `suffix`. */
struct search {
    const char* prefix;
    const char* suffix;
    char found[4096];
};

static int find_object(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct search* s = (struct search*)data;
    const char* slash = strrchr(info->dlpi_name, '/');
    if (slash == NULL) return 0;
    const char* file = slash + 1;
    const size_t n = strlen(file), p = strlen(s->prefix), k = strlen(s->suffix);
    if (n >= p + k && strncmp(file, s->prefix, p) == 0 && strcmp(file + n - k, s->suffix) == 0) {
        snprintf(s->found, sizeof s->found, "%s", info->dlpi_name);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    /* The C library's own list, not one that the environment adds. */
    unsetenv("GCONV_PATH");
    /* UTF-16 is one of the C library's loadable converters on every system that has any. */
    iconv_t cd = iconv_open("UTF-16//", "UTF-8//");
    if (cd == (iconv_t)-1) return 1;
    struct search lib = {"", "UTF-16.so", ""};
    dl_iterate_phdr(find_object, &lib);
    iconv_close(cd);
    if (lib.found[0] == '\0') return 1;
    *strrchr(lib.found, '/') = '\0';
    printf("dir %s\n", lib.found);

    /* Each name in a process of its own, in which nothing is loaded yet but what the name
     * brings: an installed copy of this family answers to its names too, and its
     * converters are all MZK-*.so. */
    for (int i = 1; i < argc; ++i) {
        fflush(stdout);
        const pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            if (iconv_open("UTF-8//", argv[i]) == (iconv_t)-1) _exit(1);
            struct search ours = {"MZK-", ".so", ""};
            dl_iterate_phdr(find_object, &ours);
            _exit(ours.found[0] == '\0' ? 0 : 1);
        }
        int status;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            printf("known %s\n", argv[i]);
        }
    }
    return 0;
}
