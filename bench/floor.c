/* The least work the job needs: read the mail directory once, open each
 * *.msg file, read its first 390 bytes in one read, close it, find the
 * AREA: line and collect the distinct tags. Nothing else.
 * The files are opened for reading only, as the job opens them. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#define SLOTS 4096

static char tags[SLOTS][17];
static int used[SLOTS];

static void collect(const char* tag, size_t n) {
  unsigned h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)tag[i]) * 16777619u;
  for (unsigned i = h % SLOTS;; i = (i + 1) % SLOTS) {
    if (!used[i]) {
      used[i] = 1;
      memcpy(tags[i], tag, n);
      tags[i][n] = 0;
      return;
    }
    if (strlen(tags[i]) == n && memcmp(tags[i], tag, n) == 0) return;
  }
}

int main(int argc, char** argv) {
  DIR* dir = opendir(argc > 1 ? argv[1] : ".");
  if (!dir) return 2;
  unsigned char buf[390];
  int distinct = 0;
  struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    size_t len = strlen(e->d_name);
    if (len < 4 || strcasecmp(e->d_name + len - 4, ".msg") != 0) continue;
    int fd = openat(dirfd(dir), e->d_name, O_RDONLY);
    if (fd < 0) continue;
    ssize_t got = read(fd, buf, sizeof buf);
    close(fd);
    if (got < 196 || memcmp(buf + 190, "AREA:", 5) != 0) continue;
    size_t n = 0;
    while (195 + n < (size_t)got && buf[195 + n] != '\r' && n < 16) ++n;
    collect((const char*)buf + 195, n);
  }
  closedir(dir);
  for (int i = 0; i < SLOTS; ++i) distinct += used[i];
  printf("%d distinct tags\n", distinct);
  return 0;
}
