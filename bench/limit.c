/* The fastest reading of the mail directory this machine allows, as a
 * yardstick for echoforge's default: the job of floor.c (open each *.msg
 * file for reading, read its first 390 bytes, close it, collect the
 * distinct tags) with the listing overlapped by the reading. The main
 * thread lists the directory with getdents64 and hands the names out in
 * blocks of 64; worker threads read the blocks, each with plain calls
 * (threads) or with an io_uring ring of its own, the open, read and close
 * of each file linked and on a direct descriptor (uring). No order is kept.
 *    limit threads|uring N DIR
 * Built with -DHAVE_LIBURING -luring where liburing is; without it, uring
 * exits 3. Exits 2 when the directory cannot be read. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef HAVE_LIBURING
#include <liburing.h>
#endif

#define BLOCK 64
#define READ_SIZE 390
#define SLOTS 4096
#define MAX_THREADS 256
#define CLOSED (~0ull)

struct block {
  int count;
  unsigned short at[BLOCK]; /* of each name in names */
  char names[BLOCK * 24];   /* a longer name starts a block of its own */
  struct block* next;
  char* spill; /* names that did not fit */
};

/* The blocks, in a queue the lister appends to and the workers take from. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
static struct block *head, *tail;
static int listed; /* the lister is done */
static int dir_fd;

static struct block* take(void) {
  pthread_mutex_lock(&lock);
  while (!head && !listed) pthread_cond_wait(&wake, &lock);
  struct block* b = head;
  if (b) {
    head = b->next;
    if (!head) tail = NULL;
  }
  pthread_mutex_unlock(&lock);
  return b;
}

static void give(struct block* b) {
  pthread_mutex_lock(&lock);
  if (tail)
    tail->next = b;
  else
    head = b;
  tail = b;
  pthread_cond_signal(&wake);
  pthread_mutex_unlock(&lock);
}

static const char* name_of(const struct block* b, int i) {
  return (b->spill ? b->spill : b->names) + b->at[i];
}

/* Each worker's distinct tags; merged at the end. */
struct tags {
  char tag[SLOTS][17];
  unsigned char used[SLOTS];
  long failed; /* reads that failed: none in a fair measurement */
};

static void collect(struct tags* t, const unsigned char* buf, long got) {
  if (got < 196 || memcmp(buf + 190, "AREA:", 5) != 0) return;
  size_t n = 0;
  while (195 + n < (size_t)got && buf[195 + n] != '\r' && n < 16) ++n;
  const char* tag = (const char*)buf + 195;
  unsigned h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)tag[i]) * 16777619u;
  for (unsigned i = h % SLOTS;; i = (i + 1) % SLOTS) {
    if (!t->used[i]) {
      t->used[i] = 1;
      memcpy(t->tag[i], tag, n);
      t->tag[i][n] = 0;
      return;
    }
    if (strlen(t->tag[i]) == n && memcmp(t->tag[i], tag, n) == 0) return;
  }
}

static void* read_threads(void* arg) {
  struct tags* t = arg;
  unsigned char buf[READ_SIZE];
  struct block* b;
  while ((b = take()) != NULL) {
    for (int i = 0; i < b->count; ++i) {
      int fd = openat(dir_fd, name_of(b, i), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      long got = read(fd, buf, sizeof buf);
      t->failed += got < 0;
      close(fd);
      collect(t, buf, got);
    }
    free(b->spill);
    free(b);
  }
  return NULL;
}

#ifdef HAVE_LIBURING
static int ring_flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;

static void* read_uring(void* arg) {
  struct tags* t = arg;
  struct io_uring ring;
  struct io_uring_params p;
  memset(&p, 0, sizeof p);
  p.flags = ring_flags;
  if (io_uring_queue_init_params(BLOCK * 4, &ring, &p) < 0) {
    memset(&p, 0, sizeof p); /* a kernel without those flags */
    if (io_uring_queue_init_params(BLOCK * 4, &ring, &p) < 0) exit(3);
  }
  if (io_uring_register_files_sparse(&ring, BLOCK) < 0) exit(3);
  static __thread unsigned char buf[BLOCK][READ_SIZE];
  struct block* b;
  while ((b = take()) != NULL) {
    for (int i = 0; i < b->count; ++i) {
      struct io_uring_sqe* s = io_uring_get_sqe(&ring);
      io_uring_prep_openat_direct(s, dir_fd, name_of(b, i), O_RDONLY | O_NONBLOCK, 0, i);
      s->flags |= IOSQE_IO_LINK | IOSQE_CQE_SKIP_SUCCESS;
      s = io_uring_get_sqe(&ring);
      io_uring_prep_read(s, i, buf[i], READ_SIZE, 0);
      s->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      s->user_data = (unsigned long)i + 1;
      s = io_uring_get_sqe(&ring);
      io_uring_prep_close_direct(s, i);
      s->user_data = CLOSED; /* waited for: the next block reuses the slot */
    }
    /* One completion for each read and each close; a failed open gives
     * one more, which is not counted. */
    int reads = b->count, closes = b->count;
    long got[BLOCK];
    io_uring_submit_and_wait(&ring, reads + closes);
    while (reads > 0 || closes > 0) {
      struct io_uring_cqe* c;
      if (io_uring_wait_cqe(&ring, &c) < 0) exit(4);
      if (c->user_data == CLOSED) {
        --closes;
      } else if (c->user_data) {
        got[c->user_data - 1] = c->res;
        t->failed += c->res < 0;
        --reads;
      }
      io_uring_cqe_seen(&ring, c);
    }
    for (int i = 0; i < b->count; ++i) collect(t, buf[i], got[i]);
    free(b->spill);
    free(b);
  }
  io_uring_queue_exit(&ring);
  return NULL;
}
#endif

struct linux_dirent64 {
  unsigned long long d_ino;
  long long d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: limit threads|uring N DIR\n");
    return 2;
  }
  const int uring = strcmp(argv[1], "uring") == 0;
  int n = atoi(argv[2]);
  if (n < 1) n = 1;
  if (n > MAX_THREADS) n = MAX_THREADS;
#ifndef HAVE_LIBURING
  if (uring) return 3;
#endif
  dir_fd = open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 2;
  static struct tags per_thread[MAX_THREADS];
  pthread_t threads[MAX_THREADS];
  for (int i = 0; i < n; ++i) {
#ifdef HAVE_LIBURING
    void* (*work)(void*) = uring ? read_uring : read_threads;
#else
    void* (*work)(void*) = read_threads;
#endif
    pthread_create(&threads[i], NULL, work, &per_thread[i]);
  }
  static char listing[1 << 16];
  struct block* b = calloc(1, sizeof *b);
  size_t used = 0;
  for (;;) {
    long got = syscall(SYS_getdents64, dir_fd, listing, sizeof listing);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const struct linux_dirent64* e = (const void*)(listing + at);
      at += e->d_reclen;
      size_t len = strlen(e->d_name);
      if (len < 4 || strcasecmp(e->d_name + len - 4, ".msg") != 0) continue;
      if (used + len + 1 > sizeof b->names || b->count == BLOCK) {
        if (b->count > 0) {
          give(b);
          b = calloc(1, sizeof *b);
          used = 0;
        }
        if (len + 1 > sizeof b->names) { /* a long name alone */
          b->spill = strdup(e->d_name);
          b->count = 1;
          give(b);
          b = calloc(1, sizeof *b);
          continue;
        }
      }
      b->at[b->count++] = (unsigned short)used;
      memcpy(b->names + used, e->d_name, len + 1);
      used += len + 1;
    }
  }
  if (b->count > 0)
    give(b);
  else
    free(b);
  pthread_mutex_lock(&lock);
  listed = 1;
  pthread_cond_broadcast(&wake);
  pthread_mutex_unlock(&lock);
  static struct tags all;
  for (int i = 0; i < n; ++i) {
    pthread_join(threads[i], NULL);
    for (int s = 0; s < SLOTS; ++s) {
      if (!per_thread[i].used[s]) continue;
      unsigned char fake[196 + 17];
      memcpy(fake + 190, "AREA:", 5);
      size_t len = strlen(per_thread[i].tag[s]);
      memcpy(fake + 195, per_thread[i].tag[s], len);
      fake[195 + len] = '\r';
      collect(&all, fake, (long)(196 + len));
    }
  }
  long failed = 0;
  for (int i = 0; i < n; ++i) failed += per_thread[i].failed;
  if (failed) fprintf(stderr, "%ld reads failed\n", failed);
  int distinct = 0;
  for (int s = 0; s < SLOTS; ++s) distinct += all.used[s];
  printf("%d distinct tags\n", distinct);
  return 0;
}
