/* The floor under every reader: the whole file read with pread in 1 MiB pieces into one
 * buffer, nothing parsed. Prints
 *   seconds=S bytes=B
 * Usage: bench_pread_floor FILE */
#define _XOPEN_SOURCE 700
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

enum { kPiece = 1 << 20 };

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bench_pread_floor FILE\n");
    return 1;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    perror(argv[1]);
    return 2;
  }
  unsigned char* buffer = malloc(kPiece);
  if (buffer == NULL) return 2;
  const double begin = Now();
  uint64_t bytes = 0, sum = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer, kPiece, (off_t)bytes);
    if (n < 0) {
      perror(argv[1]);
      return 2;
    }
    if (n == 0) break;
    bytes += (uint64_t)n;
    sum += buffer[0]; /* keeps the reads from being dropped */
  }
  printf("seconds=%.3f bytes=%" PRIu64 " first_bytes=%" PRIu64 "\n", Now() - begin, bytes, sum);
  free(buffer);
  close(fd);
  return 0;
}
