// The io_uring head reader: open, read and close linked per file.
#include "platform/platform_uring.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace echoforge {
namespace {

// Each file is three linked requests on one slot of the ring's own file
// table, so that no descriptor of the process is taken and the process's
// descriptor table, which every open and close would otherwise lock, is not
// touched: open into slot i, read from slot i, close slot i. A failed open
// cancels the read and the close; the read is hard-linked to the close, so
// that a failed or short read still closes. Every request gives one
// completion, so a batch of n files is done after 3n of them.
//
// The read does not wait (RWF_NOWAIT): io_uring would wait for a writer of
// a FIFO, or for a terminal, that has replaced a listed file since the
// listing, where File::Read on the O_NONBLOCK open returns at once. A
// regular file whose bytes are not in memory yet is then read again through
// the directory's own calls; the failed attempt has already started reading
// it from the disk, for all files of the batch at once.
enum Step : uint64_t { kOpenStep, kReadStep, kCloseStep };

IoResult Failed(int res) { return IoResult::OsError(-res); }

// A submission or a wait that may be tried again: a signal, or the kernel
// short of memory for the moment; a submission only so many times.
bool Transient(int res) { return res == -EINTR || res == -EAGAIN || res == -EBUSY; }
constexpr int kMostRefusals = 100;

class UringHeadReader : public HeadReader {
 public:
  UringHeadReader(int dir_fd, Directory& directory, std::size_t batch, std::size_t size)
      : dir_fd_(dir_fd), directory_(directory), batch_(batch), size_(size), buffers_(batch * size) {
  }
  ~UringHeadReader() override {
    if (ring_ready_) io_uring_queue_exit(&ring_);
  }

  IoResult Init() {
    unsigned entries = 1;
    while (entries < 3 * batch_) entries *= 2;
    io_uring_params params{};
    // One thread submits and reaps: the kernel then does the completions'
    // work when that thread waits, not by interrupting it.
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    int r = io_uring_queue_init_params(entries, &ring_, &params);
    if (r == -EINVAL) {  // a kernel before 6.1
      params = {};
      r = io_uring_queue_init_params(entries, &ring_, &params);
    }
    if (r < 0) return Failed(r);
    ring_ready_ = true;
    // Before 5.17 a read took its slot's file when submitted, before the
    // open linked ahead of it had filled the slot.
    if ((params.features & IORING_FEAT_LINKED_FILE) == 0) return IoResult::OsError(EOPNOTSUPP);
    if (r = io_uring_register_files_sparse(&ring_, unsigned(batch_)); r < 0) return Failed(r);
    return IoResult::Ok();
  }

  void Read(std::span<Head> heads) override {
    // Each head's bytes stay until the next call: more heads than the
    // batch take the ring's slots in turns, but buffers of their own.
    if (buffers_.size() < heads.size() * size_) buffers_.resize(heads.size() * size_);
    for (std::size_t at = 0; at < heads.size(); at += batch_) {
      ReadBatch(heads.subspan(at, std::min(batch_, heads.size() - at)),
                buffers_.data() + at * size_);
    }
  }

 private:
  void ReadBatch(std::span<Head> heads, uint8_t* buffers) {
    const auto Buffer = [&](std::size_t i) { return buffers + i * size_; };
    const std::size_t n = heads.size();
    names_.clear();
    for (const Head& head : heads) names_.append(head.name).push_back('\0');
    if (broken_) {
      for (std::size_t i = 0; i < n; ++i) ReadPlainly(heads[i], Buffer(i));
      return;
    }
    const char* name = names_.c_str();
    for (std::size_t i = 0; i < n; ++i) {
      heads[i].bytes = {};
      heads[i].open = heads[i].read = heads[i].close = IoResult::Ok();
      const int slot = int(i);
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      // O_NOFOLLOW: a name listed as a regular file that is a link by now
      // is not followed past the link rule.
      io_uring_prep_openat_direct(sqe, dir_fd_, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW,
                                  0, unsigned(slot));
      sqe->flags |= IOSQE_IO_LINK;
      io_uring_sqe_set_data64(sqe, i * 3 + kOpenStep);
      sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_read(sqe, slot, Buffer(i), unsigned(size_), 0);
      sqe->rw_flags = RWF_NOWAIT;
      sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      io_uring_sqe_set_data64(sqe, i * 3 + kReadStep);
      sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_close_direct(sqe, unsigned(slot));
      io_uring_sqe_set_data64(sqe, i * 3 + kCloseStep);
      name += heads[i].name.size() + 1;
    }
    // Whatever the kernel took gives its completions; should it refuse the
    // rest, the ring is given up and the files it did not finish are read
    // with plain calls.
    for (int refused = 0; io_uring_sq_ready(&ring_) > 0;) {
      const int r = io_uring_submit(&ring_);
      if (r > 0) continue;
      if (r == 0 || !Transient(r) || ++refused == kMostRefusals) {
        broken_ = true;
        break;
      }
    }
    std::size_t pending = 3 * n - io_uring_sq_ready(&ring_);
    std::vector<bool>& done = done_;  // of each step of each file
    done.assign(3 * n, false);
    while (pending > 0) {
      io_uring_cqe* cqe = nullptr;
      const int r = io_uring_wait_cqe(&ring_, &cqe);
      if (Transient(r)) continue;
      if (r < 0) {  // the ring no longer answers: plain calls from here on
        broken_ = true;
        break;
      }
      const uint64_t data = io_uring_cqe_get_data64(cqe);
      const int res = cqe->res;
      io_uring_cqe_seen(&ring_, cqe);
      --pending;
      const std::size_t i = data / 3;
      if (i >= n) continue;
      done[data] = true;
      Head& head = heads[i];
      switch (data % 3) {
        case kOpenStep:
          if (res < 0) head.open = Failed(res);
          break;
        case kReadStep:
          if (res >= 0) {
            head.bytes = std::span<const uint8_t>(Buffer(i), std::size_t(res));
          } else if (res != -ECANCELED) {
            head.read = Failed(res);
          }
          break;
        case kCloseStep:
          if (res < 0 && res != -ECANCELED && res != -EINTR) head.close = Failed(res);
          break;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      Head& head = heads[i];
      const bool finished = done[i * 3] && done[i * 3 + 1] && done[i * 3 + 2];
      const bool waits = head.read.code == EAGAIN || head.read.code == EOPNOTSUPP;
      if (!finished || (head.open.ok() && waits)) ReadPlainly(head, Buffer(i));
    }
  }

  // As a reading thread without a ring reads a file.
  void ReadPlainly(Head& head, uint8_t* buffer) {
    directory_.ReadHead(DirEntry{std::string(head.name), EntryType::kRegular},
                        std::span(buffer, size_), &head);
  }

  const int dir_fd_;
  Directory& directory_;
  const std::size_t batch_, size_;
  io_uring ring_{};
  bool ring_ready_ = false;
  bool broken_ = false;
  std::vector<uint8_t> buffers_;
  std::string names_;  // the batch's names, each closed by a NUL
  std::vector<bool> done_;
};

}  // namespace

IoResult OpenUringHeadReader(int dir_fd, Directory& directory, std::size_t batch, std::size_t size,
                             std::unique_ptr<HeadReader>* reader) {
  auto opened = std::make_unique<UringHeadReader>(dir_fd, directory, batch, size);
  if (IoResult r = opened->Init(); !r.ok()) return r;
  *reader = std::move(opened);
  return IoResult::Ok();
}

}  // namespace echoforge
