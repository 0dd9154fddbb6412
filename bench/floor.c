/* A floor under what a run over a large nav costs: a whole process that
 * does only part of a run's work over the nav, timed as the program is,
 * from its start to its end.
 *
 *   floor_... MAP POSITION SIZE
 * POSITION and SIZE are where the nav's data begin in MAP and how many
 * bytes they hold. FLOOR_WORK, set by the build, picks the work:
 *   FLOOR_OPEN        opens the map and exits;
 *   FLOOR_ONE_BUFFER  reads the nav once in 64 KiB reads through one
 *                     buffer, with one pass of zlib's CRC-32;
 *   FLOOR_KEPT        the same, but each read lands in its place in one
 *                     fresh allocation of the nav's size, kept;
 *   FLOOR_KEPT_REREAD that, then the nav read twice more through the one
 *                     buffer and compared with the kept copy, as a
 *                     correction's replay and read-back do.
 * Exits with status 0 when all went as it should, 1 after a message
 * otherwise. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#define FLOOR_OPEN 0
#define FLOOR_ONE_BUFFER 1
#define FLOOR_KEPT 2
#define FLOOR_KEPT_REREAD 3

#ifndef FLOOR_WORK
#error "FLOOR_WORK must name the work"
#endif

/* The size of the program's reads of a nav. */
#define BLOCK_SIZE 65536

static int Fail(const char* what) {
  fprintf(stderr, "floor: %s: %s\n", what, errno != 0 ? strerror(errno) : "unexpected");
  return 1;
}

#if FLOOR_WORK != FLOOR_OPEN
static unsigned char block[BLOCK_SIZE];

/* Reads count bytes at position into into, all of them or fails. */
static int ReadExactly(int handle, unsigned char* into, size_t count, off_t position) {
  errno = 0;
  return pread(handle, into, count, position) == (ssize_t)count;
}

/* Reads the size bytes at position in blocks, each into kept at its place
 * when kept is not null and into the one buffer otherwise, with one pass
 * of CRC-32 over them. */
static int ReadAndCheck(int handle, off_t position, size_t size, unsigned char* kept,
                        unsigned long* crc) {
  *crc = crc32(0L, Z_NULL, 0);
  for (size_t done = 0; done < size;) {
    const size_t count = size - done < BLOCK_SIZE ? size - done : BLOCK_SIZE;
    unsigned char* into = kept != NULL ? kept + done : block;
    if (!ReadExactly(handle, into, count, position + (off_t)done)) return 0;
    *crc = crc32(*crc, into, (uInt)count);
    done += count;
  }
  return 1;
}
#endif

#if FLOOR_WORK == FLOOR_KEPT_REREAD
/* Reads the size bytes at position again through the one buffer and
 * compares them with kept. */
static int ReadAndCompare(int handle, off_t position, size_t size, const unsigned char* kept) {
  for (size_t done = 0; done < size;) {
    const size_t count = size - done < BLOCK_SIZE ? size - done : BLOCK_SIZE;
    if (!ReadExactly(handle, block, count, position + (off_t)done)) return 0;
    if (memcmp(block, kept + done, count) != 0) return 0;
    done += count;
  }
  return 1;
}
#endif

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s MAP POSITION SIZE\n", argv[0]);
    return 1;
  }
  const off_t position = (off_t)strtoll(argv[2], NULL, 10);
  const size_t size = (size_t)strtoull(argv[3], NULL, 10);
  const int handle = open(argv[1], O_RDONLY);
  if (handle < 0) return Fail(argv[1]);
  int ok = 1;
#if FLOOR_WORK == FLOOR_ONE_BUFFER
  unsigned long crc = 0;
  ok = ReadAndCheck(handle, position, size, NULL, &crc);
#elif FLOOR_WORK == FLOOR_KEPT || FLOOR_WORK == FLOOR_KEPT_REREAD
  unsigned long crc = 0;
  unsigned char* kept = malloc(size);
  if (kept == NULL) return Fail("memory for the nav");
  ok = ReadAndCheck(handle, position, size, kept, &crc);
#if FLOOR_WORK == FLOOR_KEPT_REREAD
  for (int pass = 0; pass < 2 && ok; ++pass) ok = ReadAndCompare(handle, position, size, kept);
#endif
  free(kept);
#else
  (void)position;
  (void)size;
#endif
  close(handle);
  if (!ok) return Fail("reading the nav");
  return 0;
}
