/*
 * Multiplexes streams over one byte stream for the client side of a SPDY session. A single I/O
 * thread in SessionCore::run does the transport reads and writes, while callers meet it in state
 * guarded by mu_. Outgoing frames are encoded into outbox_ under the lock, and the thread, woken
 * through an eventfd, moves them to a buffer of its own and writes them unlocked. Incoming bytes
 * pass through the frame reader to handleFrame, which updates the StreamState and signals cv_.
 * Closing joins the thread before the transport is closed.
 */
#include "sts/spdy/session.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/format.hpp"
#include "sts/spdy/frames.hpp"

namespace orvane::sts::spdy {

namespace {

constexpr std::size_t kMaxDataFramePayload = 16 * 1024;
// Writers wait while this much is queued and not yet handed to the byte stream.
constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;
// Window is granted back to the peer once this much has been consumed.
constexpr std::uint32_t kWindowGrantThreshold = 32 * 1024;
// How long a local close keeps trying to deliver the final frames.
constexpr std::chrono::milliseconds kCloseFlushLimit{2000};

}  // namespace

// Shared by the session's map and the caller's Stream, and guarded by the session's mu_. Removal
// from the map stops frames from reaching it, but the Stream can still read what is in the inbox.
struct StreamState {
  std::uint32_t id = 0;
  // Set by SYN_REPLY alone; open waits for it.
  bool replied = false;
  HeaderList replyHeaders;
  std::string inbox;
  bool remoteFin = false;
  bool localFin = false;
  // Once set, writes fail, while reads first hand out what is left in the inbox.
  std::optional<Error> error;
  // Bytes taken by read that no WINDOW_UPDATE has reported yet.
  std::uint32_t consumedNotGranted = 0;
};

// Owned jointly by the Session and its Streams, so the mutex and map outlive a Session whose
// Streams are still held. Where both locks are needed, closeMu_ is taken before mu_.
class SessionCore {
 public:
  SessionCore(std::unique_ptr<ByteStream> transport, SessionOptions options)
      : transport_(std::move(transport)),
        options_(options),
        wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~SessionCore() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  void run();
  void close();
  Result<std::shared_ptr<StreamState>> open(const HeaderList& headers);

  // Queues a frame for the I/O thread. Caller holds mu_.
  Result<void> queueLocked(const Frame& frame, bool evenWhenClosing = false) {
    if (finished_) return fail(failure_.value_or(Error("spdy: session closed")));
    if (closing_ && !evenWhenClosing) return fail("spdy: session closed");
    // Encoding advances the header compressor, so it comes after the refusals above and under the
    // same lock as the append. A frame encoded but not sent, or sent out of order, would break
    // header decoding at the peer.
    TRY_ASSIGN(std::string bytes, writer_.encode(frame));
    outbox_ += bytes;
    wake();
    return ok();
  }

  // The eventfd adds up writes, so several wakes before the thread looks cost it one pass. The
  // result can be ignored: a full counter is already readable, and a session without a descriptor
  // has no thread to wake.
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

  // Ends every stream that has not finished with `err`. Caller holds mu_.
  void endStreamsLocked(const Error& err) {
    for (auto& [id, stream] : streams_) {
      // An earlier, more specific error such as a reset is kept.
      if (!stream->error) stream->error = err;
    }
    streams_.clear();
    cv_.notify_all();
  }

  void endSession(Error err) {
    std::lock_guard lock(mu_);
    finished_ = true;
    // The first failure wins, and an end that follows a local close is not recorded as a failure.
    if (!closing_ && !failure_) failure_ = err;
    endStreamsLocked(err);
  }

  void handleFrame(Frame frame);
  std::shared_ptr<StreamState> findLocked(std::uint32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second;
  }

  std::mutex mu_;
  // One condition variable serves replies, reads and queue space, so waiters need a predicate and
  // notifications go to all of them.
  std::condition_variable cv_;
  std::unique_ptr<ByteStream> transport_;
  SessionOptions options_;
  int wakeFd_;
  FrameWriter writer_;  // under mu_
  FrameReader reader_;  // I/O thread only
  std::string outbox_;  // under mu_
  std::map<std::uint32_t, std::shared_ptr<StreamState>> streams_;
  // Client streams take odd ids: 1, 3, 5 and so on.
  std::uint32_t nextStreamId_ = 1;
  std::uint32_t nextPingId_ = 1;
  // The total over all streams, granted back on stream id 0.
  std::uint32_t sessionConsumedNotGranted_ = 0;
  // closing_ means a local close was requested and the thread may still be flushing; finished_
  // means nothing more can be queued.
  bool closing_ = false;
  bool finished_ = false;
  bool goAwayReceived_ = false;
  std::optional<Error> failure_;
  std::mutex closeMu_;
  bool closed_ = false;
  std::thread thread_;
};

// Runs on the I/O thread and holds mu_ for the whole frame, so the branches may call queueLocked.
// Its result is dropped because a refusal means the session is already ending.
void SessionCore::handleFrame(Frame frame) {
  std::lock_guard lock(mu_);
  std::visit(
      [this](auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, DataFrame>) {
          auto stream = findLocked(f.streamId);
          if (!stream) return;  // data for a stream we reset or never had: drop it
          // The late data stays out of the inbox, so a reader that has seen the end of the stream
          // never gets more bytes.
          if (stream->remoteFin) {
            (void)queueLocked(RstStreamFrame{f.streamId, kStatusStreamAlreadyClosed});
            return;
          }
          stream->inbox += f.data;
          if (f.flags & kFlagFin) stream->remoteFin = true;
          cv_.notify_all();
        } else if constexpr (std::is_same_v<F, SynReplyFrame> || std::is_same_v<F, HeadersFrame>) {
          auto stream = findLocked(f.streamId);
          if (!stream) return;
          // HEADERS only adds fields; it does not release an open call that is waiting for
          // SYN_REPLY.
          if constexpr (std::is_same_v<F, SynReplyFrame>) stream->replied = true;
          for (auto& field : f.headers) stream->replyHeaders.push_back(std::move(field));
          if (f.flags & kFlagFin) stream->remoteFin = true;
          cv_.notify_all();
        } else if constexpr (std::is_same_v<F, RstStreamFrame>) {
          auto stream = findLocked(f.streamId);
          if (!stream) return;
          stream->error = errorf("spdy: stream %d reset by the server (status %d)", f.streamId, f.status);
          streams_.erase(f.streamId);
          cv_.notify_all();
        } else if constexpr (std::is_same_v<F, PingFrame>) {
          // Odd ids are our own pings coming back; even ones are the peer's to echo.
          if (f.id % 2 == 0) (void)queueLocked(PingFrame{f.id});
        } else if constexpr (std::is_same_v<F, GoAwayFrame>) {
          goAwayReceived_ = true;
          for (auto it = streams_.begin(); it != streams_.end();) {
            // With a last good id of 5, streams 1, 3 and 5 carry on and stream 7 fails.
            if (it->first > f.lastGoodStreamId) {
              it->second->error = errorf("spdy: stream %d refused: the server sent GOAWAY", it->first);
              it = streams_.erase(it);
            } else {
              ++it;
            }
          }
          cv_.notify_all();
        } else if constexpr (std::is_same_v<F, SynStreamFrame>) {
          // The client side of port-forwarding accepts no streams from the server.
          (void)queueLocked(RstStreamFrame{f.streamId, kStatusRefusedStream});
        }
        // SETTINGS, WINDOW_UPDATE and unknown frames need nothing: sending never
        // waits for the peer's window.
      },
      frame);
}

void SessionCore::run() {
  // Belongs to this thread alone, so a slow write never holds mu_.
  std::string sending;
  auto nextPing = std::chrono::steady_clock::now() + options_.pingPeriod;
  std::optional<std::chrono::steady_clock::time_point> closeDeadline;
  char buffer[16 * 1024];
  for (;;) {
    bool stopping = false;
    {
      std::lock_guard lock(mu_);
      // Take more only while the byte stream keeps up, so writers feel backpressure.
      if (!outbox_.empty() && sending.size() < kMaxQueuedBytes) {
        sending += outbox_;
        outbox_.clear();
        cv_.notify_all();  // writers waiting for queue space
      }
      // Read under the lock that takes the outbox, because close queues its GOAWAY and sets
      // closing_ in one locked step. Read separately afterwards, the flag could show up while that
      // frame still sat in outbox_.
      stopping = closing_;
    }
    while (!sending.empty()) {
      auto written = transport_->writeSome(sending);
      if (!written) return endSession(errorf("spdy: writing to the connection: %w", written.error()));
      if (written->wouldBlock) break;
      sending.erase(0, written->bytes);
    }
    const auto now = std::chrono::steady_clock::now();
    if (stopping) {
      if (sending.empty()) return endSession(Error("spdy: session closed"));
      // The limit runs from the first pass that sees the close and is not extended by later ones.
      if (!closeDeadline) closeDeadline = now + kCloseFlushLimit;
      if (now >= *closeDeadline) return endSession(Error("spdy: session closed"));
    }

    int timeout = 0;
    // Input the transport already holds does not make the descriptor readable, so poll must not
    // sleep on it. Otherwise the wait lasts until the next ping or the close deadline, clamped at
    // 0 because poll takes a negative timeout as endless.
    if (!transport_->hasBufferedInput()) {
      const auto until = stopping ? *closeDeadline : nextPing;
      timeout = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()));
    }
    short events = stopping ? 0 : POLLIN;
    if (!sending.empty() || transport_->wantsWritable()) events |= POLLOUT;
    pollfd fds[2] = {{transport_->descriptor(), events, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
      return endSession(errorf("spdy: poll: %s", std::strerror(errno)));
    }
    if (fds[1].revents & POLLIN) {
      // One read resets the counter to zero however many wakes it holds; without it, poll would
      // return at once on every pass.
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    if (stopping) continue;

    // Hang-ups and errors also lead to a read, so that the transport reports the end or the cause.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) || transport_->hasBufferedInput() ||
        transport_->wantsWritable()) {
      for (;;) {
        auto got = transport_->readSome(buffer);
        if (!got) return endSession(errorf("spdy: reading from the connection: %w", got.error()));
        if (got->wouldBlock) break;
        if (got->eof) {
          bool goAway = false;
          {
            std::lock_guard lock(mu_);
            goAway = goAwayReceived_;
          }
          return endSession(Error(goAway ? "spdy: the server closed the connection after GOAWAY"
                                         : "spdy: the server closed the connection"));
        }
        reader_.feed(std::string_view(buffer, got->bytes));
        // One read may bring several frames or only part of one; an incomplete frame stays in the
        // reader until more bytes arrive.
        for (;;) {
          auto frame = reader_.next();
          if (!frame) {
            {
              std::lock_guard lock(mu_);
              (void)queueLocked(GoAwayFrame{0, kStatusProtocolError});
              // Appended behind unsent bytes, so a frame already partly written is completed
              // before the GOAWAY.
              sending += outbox_;
              outbox_.clear();
            }
            (void)transport_->writeSome(sending);  // best effort: the session ends either way
            return endSession(errorf("spdy: protocol error from the server: %w", frame.error()));
          }
          if (!frame->has_value()) break;
          handleFrame(std::move(**frame));
        }
        if (got->bytes == 0) break;
      }
    }

    if (std::chrono::steady_clock::now() >= nextPing) {
      std::lock_guard lock(mu_);
      (void)queueLocked(PingFrame{nextPingId_});
      // Staying odd lets handleFrame tell the echo of this ping from one the peer started.
      nextPingId_ += 2;
      nextPing = std::chrono::steady_clock::now() + options_.pingPeriod;
    }
  }
}

// The lock is held from choosing the id to storing the stream, so SYN_STREAM frames are queued in
// rising id order and a reply cannot be handled before its stream is in the map. The wait then
// releases the lock.
Result<std::shared_ptr<StreamState>> SessionCore::open(const HeaderList& headers) {
  std::unique_lock lock(mu_);
  // A session that already ended says why, the same words its streams get.
  if (finished_) return fail(failure_.value_or(Error("spdy: session closed")));
  if (closing_) return fail("spdy: session closed");
  if (goAwayReceived_) return fail("spdy: cannot create a stream: the server sent GOAWAY");
  auto stream = std::make_shared<StreamState>();
  stream->id = nextStreamId_;
  if (auto queued = queueLocked(SynStreamFrame{stream->id, 0, 0, 0, headers}); !queued) {
    return fail(errorf("spdy: cannot create a stream: %v", queued.error()));
  }
  // Advanced only after queueing succeeds, so a refused frame uses up no id.
  nextStreamId_ += 2;
  streams_[stream->id] = stream;
  const bool answered =
      cv_.wait_for(lock, options_.replyTimeout, [&] { return stream->replied || stream->error; });
  if (stream->error) return fail(*stream->error);
  if (!answered) {
    stream->error = Error("spdy: stream reset");
    // Once the stream is out of the map, a reply that arrives late finds nothing and is dropped.
    streams_.erase(stream->id);
    (void)queueLocked(RstStreamFrame{stream->id, kStatusCancel});
    return fail(format("spdy: timed out waiting for the reply to stream %d", stream->id));
  }
  return stream;
}

// GOAWAY is queued before closing_ is set, since queueLocked refuses frames afterwards. mu_ is
// released before the join because the thread needs it to finish. A second caller waits on
// closeMu_ until the first is done, then returns.
void SessionCore::close() {
  std::lock_guard closeLock(closeMu_);
  if (closed_) return;
  closed_ = true;
  {
    std::lock_guard lock(mu_);
    if (!finished_) {
      (void)queueLocked(GoAwayFrame{0, kGoAwayOk});
      closing_ = true;
    }
    wake();
  }
  if (thread_.joinable()) thread_.join();
  transport_->close();
  std::lock_guard lock(mu_);
  finished_ = true;
  endStreamsLocked(Error("spdy: session closed"));
}

// id_ is read through the member state_, because the parameter has been moved from; state_ must
// therefore be declared before id_.
Stream::Stream(std::shared_ptr<SessionCore> core, std::shared_ptr<StreamState> state, HeaderList headers)
    : core_(std::move(core)), state_(std::move(state)), id_(state_->id), headers_(std::move(headers)) {}

Stream::~Stream() = default;

// Returns a copy made under the lock, since a HEADERS frame can add fields at any time.
HeaderList Stream::replyHeaders() const {
  std::lock_guard lock(core_->mu_);
  return state_->replyHeaders;
}

Result<std::size_t> Stream::read(std::span<char> into) {
  if (into.empty()) return std::size_t{0};
  std::unique_lock lock(core_->mu_);
  StreamState& s = *state_;
  // The order of the checks below matters: buffered bytes come first, then the peer's clean end as
  // 0, and an error last. A stream received in full thus ends normally even if the session failed
  // later.
  core_->cv_.wait(lock, [&] { return !s.inbox.empty() || s.remoteFin || s.error; });
  if (!s.inbox.empty()) {
    const std::size_t n = std::min(into.size(), s.inbox.size());
    std::memcpy(into.data(), s.inbox.data(), n);
    s.inbox.erase(0, n);
    // Grant the consumed bytes back so that a peer honouring flow control keeps sending.
    s.consumedNotGranted += static_cast<std::uint32_t>(n);
    core_->sessionConsumedNotGranted_ += static_cast<std::uint32_t>(n);
    // Two reads of 20000 bytes send nothing after the first and a grant of 40000 after the second.
    // A finished stream needs no more window, but its bytes still count towards the session's.
    if (s.consumedNotGranted >= kWindowGrantThreshold && !s.remoteFin && !s.error) {
      (void)core_->queueLocked(WindowUpdateFrame{s.id, s.consumedNotGranted});
      s.consumedNotGranted = 0;
    }
    if (core_->sessionConsumedNotGranted_ >= kWindowGrantThreshold) {
      (void)core_->queueLocked(WindowUpdateFrame{0, core_->sessionConsumedNotGranted_});
      core_->sessionConsumedNotGranted_ = 0;
    }
    return n;
  }
  if (s.remoteFin) return std::size_t{0};
  return fail(*s.error);
}

// Returns once the data is queued, not when it is delivered. The space check is repeated for each
// piece and its wait releases the lock, so other streams can interleave. After an error, earlier
// pieces may already be queued.
Result<void> Stream::write(std::string_view data) {
  std::unique_lock lock(core_->mu_);
  StreamState& s = *state_;
  while (!data.empty()) {
    core_->cv_.wait(lock,
                    [&] { return core_->outbox_.size() < kMaxQueuedBytes || s.error || core_->finished_; });
    if (s.error) return fail(*s.error);
    if (s.localFin) return fail("spdy: write on a stream closed for writing");
    // 40000 bytes become frames of 16384, 16384 and 7232 bytes.
    const std::size_t n = std::min(data.size(), kMaxDataFramePayload);
    TRY(core_->queueLocked(DataFrame{s.id, 0, std::string(data.substr(0, n))}));
    data.remove_prefix(n);
  }
  return ok();
}

Result<void> Stream::closeWrite() {
  std::lock_guard lock(core_->mu_);
  StreamState& s = *state_;
  if (s.localFin) return ok();
  if (s.error) return fail(*s.error);
  s.localFin = true;
  // An empty data frame carries the flag. It follows earlier writes through the same queue and
  // does not wait for queue space.
  return core_->queueLocked(DataFrame{s.id, kFlagFin, ""});
}

void Stream::reset() {
  std::lock_guard lock(core_->mu_);
  StreamState& s = *state_;
  // A stream that was already reset, refused or ended with the session sends no second RST_STREAM.
  if (s.error) return;
  s.error = Error("spdy: stream reset");
  core_->streams_.erase(s.id);
  (void)core_->queueLocked(RstStreamFrame{s.id, kStatusCancel});
  core_->cv_.notify_all();
}

Session::Session(std::unique_ptr<ByteStream> transport, SessionOptions options)
    : core_(std::make_shared<SessionCore>(std::move(transport), options)) {
  // Without the descriptor, callers could not interrupt poll, so no thread is started and
  // createStream reports this failure.
  if (core_->wakeFd_ < 0) {
    core_->endSession(Error("spdy: cannot create the session's wake-up descriptor"));
    return;
  }
  // The thread borrows the core through a raw pointer; the destructor's close joins it while core_
  // still holds the object.
  core_->thread_ = std::thread([core = core_.get()] { core->run(); });
}

Session::~Session() {
  close();
}

// Blocks until the server replies, the stream fails or replyTimeout passes.
Result<std::shared_ptr<Stream>> Session::createStream(const HeaderList& headers) {
  TRY_ASSIGN(auto state, core_->open(headers));
  return std::make_shared<Stream>(core_, std::move(state), headers);
}

void Session::close() {
  core_->close();
}

// Empty while the session runs and after a local close with no earlier failure.
std::optional<Error> Session::failure() const {
  std::lock_guard lock(core_->mu_);
  return core_->failure_;
}

}  // namespace orvane::sts::spdy
