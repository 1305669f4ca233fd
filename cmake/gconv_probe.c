/* Asks the C library where its own converters lie and which charset names it converts by
 * itself. Prints "dir DIR", then "known NAME" for each NAME of the arguments that the C
 * library opens without a converter of this family (whose files are all MZK-*.so). */
#define _GNU_SOURCE 1
#include <iconv.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct search {
    const char* suffix;
    char found[4096];
};

static int find_object(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct search* s = (struct search*)data;
    const char* name = info->dlpi_name;
    const size_t n = strlen(name), k = strlen(s->suffix);
    if (n > k && n < sizeof s->found && strcmp(name + n - k, s->suffix) == 0) {
        strcpy(s->found, name);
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
    struct search s = {"/UTF-16.so", ""};
    dl_iterate_phdr(find_object, &s);
    iconv_close(cd);
    if (s.found[0] == '\0') return 1;
    *strrchr(s.found, '/') = '\0';
    printf("dir %s\n", s.found);

    for (int i = 1; i < argc; ++i) {
        cd = iconv_open("UTF-8//", argv[i]);
        if (cd == (iconv_t)-1) continue;
        struct search ours = {"", ""};
        /* An installed copy of this family answers to the name too: that is not the C
         * library's own. */
        char suffix[256];
        snprintf(suffix, sizeof suffix, "/MZK-%s.so", argv[i]);
        ours.suffix = suffix;
        dl_iterate_phdr(find_object, &ours);
        iconv_close(cd);
        if (ours.found[0] == '\0') printf("known %s\n", argv[i]);
    }
    return 0;
}
