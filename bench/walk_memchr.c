/* The streaming floor: the file read in 64 KiB blocks, memchr finding
 * every '<'. Anything that visits every tag of a file it reads this way
 * does at least this much; bench/compare shows each program's time as a
 * share of it. Prints the count of '<' on stdout. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: walk_memchr FILE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    static char block[64 << 10];
    unsigned long long count = 0;
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0) {
            perror(argv[1]);
            return 1;
        }
        if (got == 0) break;
        const char* p = block;
        const char* end = block + got;
        while ((p = memchr(p, '<', (size_t)(end - p))) != NULL) {
            ++count;
            ++p;
        }
    }
    close(fd);
    printf("%llu\n", count);
    return 0;
}
