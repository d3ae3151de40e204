#include "tessellark/download/fetch.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <mutex>
#include <utility>
#include <optional>
#include <string>

#include "common/crypto/digest.hpp"
#include "common/crypto/hex.hpp"
#include "common/crypto/random.hpp"
#include "common/http/curl_setup.hpp"
#include "common/http/headers.hpp"
#include "folders.hpp"
#include "platform/clock.hpp"
#include "runtime_impl.hpp"
#include "tessellark/download/cache_meta.hpp"
#include "tessellark/download/test_hooks.hpp"

namespace tessellark {

namespace http = halvenrod::http;
namespace platform = halvenrod::platform;
namespace crypto = halvenrod::crypto;

void SingleProgressSink::advance(std::uint32_t length) {
  *counter_ += length;  // wraps, as every size of the engine does
  handler_->progress(0, 1, *counter_, total_size_);
}

namespace {

// The body of a refused answer is read (to keep the connection) up to this size, then dropped.
constexpr std::size_t kDiscardLimit = 64 * 1024;
constexpr std::uint64_t kSizeLimit = std::uint64_t{1} << 32;
// Body bytes of one fetch waiting for the disk before its transfer is paused.
constexpr std::size_t kMaxQueuedBytes = 1 << 20;
// Bodies up to this size are kept in memory, then hashed, written and renamed in one go on
// the blocking pool: the runtime's thread only moves bytes.
constexpr std::uint64_t kBufferedBodySize = 256 * 1024;

// A validator is kept only as visible ASCII (tab allowed), so it can be sent back as a header.
std::optional<std::string> validator(const http::Headers& headers, std::string_view name) {
  auto v = headers.get(name);
  if (!v) return std::nullopt;
  for (char c : *v) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return std::nullopt;
  }
  return std::string(*v);
}

std::string temporary_name(const std::string& name) {
  std::array<std::uint8_t, 8> random{};
  crypto::random_fill(random);
  return "." + name + "." + crypto::hex_encode(random) + ".part";
}

http::Error transfer_error(std::string message) {
  return http::Error{http::ErrorKind::Other, std::move(message), 0, 0};
}

class Fetch final : public Task {
 public:
  Fetch(Runtime::Impl& rt, DownloadClientHandle client, const Entry& entry,
        std::chrono::milliseconds conditional_timeout, ProgressSink& sink,
        std::function<void(FetchOutcome)> done)
      : rt_(rt), client_(std::move(client)), entry_(entry), conditional_timeout_(conditional_timeout),
        sink_(sink), done_(std::move(done)) {}

  ~Fetch() override {
    if (handle_ != nullptr) rt_.release(handle_);
    if (headers_ != nullptr) curl_slist_free_all(headers_);
    // An abandoned fetch leaves the target as it was; its temporary file is ours alone.
    temp_.reset();
    if (dir_ && !temp_name_.empty()) (void)dir_->remove_file(temp_name_);
  }

  void begin() {
    if (entry_.use_cache) trace_ = http_trace_enabled();
    fetch_start_ = platform::monotonic_now();
    if (!entry_.use_cache) return send(false);
    // Reading and hashing a cached copy runs on the blocking pool; transfers go on meanwhile.
    rt_.spawn_blocking(
        [this] {
          auto copy = load_cache_meta(entry_.core.file, sidecar_path(entry_.core.file));
          if (!copy) {
            cache_error_ = copy.error();
          } else if (*copy && judge_cached_copy(entry_, (*copy)->meta) == CachedCopyVerdict::Usable) {
            // A copy of another URL, or one this entry's size and SHA-1 refuse, is never
            // served: not on a 304, not when the server is unreachable.
            cached_ = std::move(**copy);
          }
        },
        [this] { cache_checked(); });
  }

  void on_transfer_done(CURL* handle, CURLcode code) override {
    long response_code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response_code);
    rt_.release(handle);
    handle_ = nullptr;
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    // Chunks still being written belong to this attempt: decide only once they are on disk.
    after_writes([this, code, response_code] { transfer_done(code, response_code); });
  }

 private:
  void transfer_done(CURLcode code, long response_code) {
    if (write_error_ && !pending_) pending_ = EntryErrorKind::from(std::move(*write_error_));
    write_error_.reset();
    if (!pending_ && !head_seen_ && code == CURLE_OK) {
      // A complete answer whose head we did not take as final (a redirect we could not follow).
      head_seen_ = true;
      status_ = static_cast<int>(response_code);
      (void)handle_head();
    }
    if (pending_) {
      if (temp_) return fail(std::move(*pending_));
      return finish(std::unexpected(std::move(*pending_)));
    }
    if (!head_seen_) {
      http::Error err = http::classify_failure(code, errbuf_.data(), false, parser_.redirect_seen(), false);
      err.url = entry_.core.url;
      if (stage_ == Stage::Request) return send_failed(std::move(err));
      return fail(EntryErrorKind::from(std::move(err)));
    }
    if (!receiving_) {
      if (serve_cached_) return succeed_from_cache();
      return finish(std::unexpected(EntryErrorKind::invalid_status(static_cast<std::uint16_t>(status_))));
    }
    if (code != CURLE_OK) {
      http::Error err = http::classify_failure(code, errbuf_.data(), true, parser_.redirect_seen(), false);
      err.url = entry_.core.url;
      const bool restartable = err.kind == http::ErrorKind::Timeout || err.kind == http::ErrorKind::BodyRead;
      if (restartable && restarts_ < entry_.retries) {
        ++restarts_;
        return restart();
      }
      // The server answered but cannot deliver: the good copy still serves, as when it is
      // unreachable.
      if (fallback_ && restartable) return fall_back_to_cache();
      return fail(EntryErrorKind::from(std::move(err)));
    }
    verify_and_commit();
  }

  enum class Stage { Request, Restart };

  void cache_checked() {
    if (cache_error_) return finish(std::unexpected(EntryErrorKind::from(std::move(*cache_error_))));
    trace("cache_checked", cached_.has_value(), elapsed_ms_since(fetch_start_));
    send(cached_.has_value());
  }

  void trace(std::string_view phase, bool validated, std::uint64_t elapsed) const {
    if (trace_) trace_http_phase(entry_, phase, validated, elapsed);
  }

  void send(bool conditional) {
    parser_ = http::ResponseHeadParser{};
    head_seen_ = false;
    receiving_ = false;
    status_ = 0;
    discarded_ = 0;
    errbuf_[0] = '\0';

    std::optional<http::Error> build_error;
    handle_ = rt_.take_handle(client_);
    if (handle_ == nullptr) {
      build_error = transfer_error("cannot create a transfer handle");
    } else {
      curl_easy_setopt(handle_, CURLOPT_URL, entry_.core.url.c_str());
      curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errbuf_.data());
      curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Fetch::header_callback);
      curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
      curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Fetch::write_callback);
      curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
      if (conditional) {
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(conditional_timeout_.count()));
        const CacheMeta& meta = cached_->meta;
        auto add = [&](std::string_view name, const std::optional<std::string>& value) {
          if (!value || build_error) return;
          // A stored validator that could split the request is a request that cannot be built.
          if (!http::valid_header_value(*value)) {
            build_error = transfer_error("invalid header value for \"" + std::string(name) + "\"");
            return;
          }
          std::string line = std::string(name) + ": " + *value;
          if (value->empty()) line = std::string(name) + ";";
          curl_slist* grown = curl_slist_append(headers_, line.c_str());
          if (grown == nullptr) build_error = transfer_error("out of memory building headers");
          else headers_ = grown;
        };
        add("if-none-match", meta.etag);
        add("if-modified-since", meta.last_modified);
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
      }
    }

    if (stage_ == Stage::Request) {
      request_start_ = platform::monotonic_now();
      trace("request_start", cached_.has_value(), 0);
    }
    if (!build_error && !rt_.start(handle_, this)) build_error = transfer_error("cannot start the transfer");
    if (build_error) {
      if (handle_ != nullptr) rt_.release(handle_);
      handle_ = nullptr;
      if (stage_ == Stage::Request) return send_failed(std::move(*build_error));
      return fail(EntryErrorKind::from(std::move(*build_error)));
    }
  }

  // Sending failed before a response head.
  void send_failed(http::Error err) {
    const bool unreachable = err.kind == http::ErrorKind::Timeout || err.kind == http::ErrorKind::Connect ||
                             err.kind == http::ErrorKind::Tls || err.kind == http::ErrorKind::SendFailed;
    if (cached_ && unreachable && err.curl_code != 0) {
      trace("verified_cache_fallback", true, elapsed_ms_since(request_start_));
      return succeed_from_cache();
    }
    trace("request_failed", cached_.has_value(), elapsed_ms_since(request_start_));
    finish(std::unexpected(EntryErrorKind::from(std::move(err))));
  }

  static size_t header_callback(char* data, size_t size, size_t count, void* user) {
    return static_cast<Fetch*>(user)->on_header_line(std::string_view(data, size * count));
  }
  static size_t write_callback(char* data, size_t size, size_t count, void* user) {
    return static_cast<Fetch*>(user)->on_body(data, size * count);
  }

  size_t on_header_line(std::string_view line) {
    if (head_seen_) return line.size();  // trailers
    parser_.feed(line);
    if (!parser_.complete()) return line.size();
    const http::ResponseHead& head = parser_.head();
    if (head.status < 200) return line.size();  // interim answer
    const bool followed = client_->options().max_redirects > 0 && head.status >= 300 && head.status < 400 &&
                          head.headers.contains("Location");
    if (followed) return line.size();
    head_seen_ = true;
    status_ = head.status;
    return handle_head() ? line.size() : 0;
  }

  // The final response head. False stops the transfer.
  bool handle_head() {
    if (stage_ == Stage::Request) {
      trace("response_headers", cached_.has_value(), elapsed_ms_since(request_start_));
      if (status_ == 304 && cached_) {
        serve_cached_ = true;
        return true;
      }
      if (status_ != 200) return true;  // refused; its body is dropped
      fallback_ = std::move(cached_);
      cached_.reset();
    } else if (status_ != 200) {
      pending_ = EntryErrorKind::invalid_status(static_cast<std::uint16_t>(status_));
      return false;
    }
    etag_ = validator(parser_.head().headers, "etag");
    last_modified_ = validator(parser_.head().headers, "last-modified");
    bytes_ = 0;
    hasher_.reset();
    receiving_ = true;
    // A small body costs less to write here than to hand over to the pool.
    std::uint64_t announced = entry_.expected_size.value_or(kSizeLimit);
    if (auto length = parser_.head().headers.get("content-length")) {
      std::uint64_t v = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), v);
      if (ec == std::errc() && end == length->data() + length->size()) announced = std::min(announced, v);
    }
    buffer_.clear();
    buffered_ = !temp_ && announced <= kBufferedBodySize;
    return buffered_ || temp_ || prepare_target();
  }

  bool prepare_target() {
    auto dir = open_parent_dir(entry_.core.file, true);
    if (!dir) {
      pending_ = EntryErrorKind::from(dir.error());
      return false;
    }
    dir_ = std::move(*dir);
    name_ = entry_.core.file.filename().string();
    if (name_.empty() || name_ == "." || name_ == "..") {
      pending_ = EntryErrorKind::from(
          platform::make_error(platform::ErrorKind::InvalidArgument, "the target path names no file"));
      return false;
    }
    // The body goes to a fresh file beside the target: a failed download never replaces or
    // truncates a good file that is already there.
    std::string temp_name = temporary_name(name_);
    platform::OpenOptions options = platform::OpenOptions::create_new_file();
    options.read = true;
    auto file = dir_->open_file(temp_name, options);
    if (!file) {
      pending_ = EntryErrorKind::from(file.error());
      return false;
    }
    temp_ = std::move(*file);
    temp_name_ = std::move(temp_name);
    return true;
  }

  size_t on_body(const char* data, size_t n) {
    if (!head_seen_) {
      head_seen_ = true;
      status_ = parser_.head().status;
      if (!handle_head()) return CURL_WRITEFUNC_ERROR;
    }
    if (!receiving_) {
      discarded_ += n;
      return discarded_ > kDiscardLimit ? CURL_WRITEFUNC_ERROR : n;
    }
    {
      std::lock_guard lock(writes_mutex_);
      if (write_failed_) return CURL_WRITEFUNC_ERROR;  // reported once the queue is drained
      // Back-pressure: the transfer waits while too much is queued for the disk.
      if (queued_bytes_ >= kMaxQueuedBytes) {
        paused_ = true;
#ifdef HALV_TEST_HOOKS
        test_hooks::note_pause();
#endif
        return CURL_WRITEFUNC_PAUSE;
      }
    }
    bytes_ += n;
    // Cut off as soon as the body passes what the entry allows.
    if (bytes_ >= kSizeLimit || (entry_.expected_size && bytes_ > *entry_.expected_size) ||
        (entry_.size_limit && bytes_ > *entry_.size_limit)) {
      pending_ = EntryErrorKind::invalid_size();
      return CURL_WRITEFUNC_ERROR;
    }
    if (buffered_ && buffer_.size() + n > kBufferedBodySize) {
      // Longer than announced: on to the file like a large body.
      if (!prepare_target()) return CURL_WRITEFUNC_ERROR;
      buffered_ = false;
      queue_write(std::exchange(buffer_, {}));
    }
    if (buffered_) {
      buffer_.append(data, n);
    } else {
      queue_write(std::string(data, n));
    }
    sink_.advance(static_cast<std::uint32_t>(n));
    return n;
  }

  // Writing and hashing run on the blocking pool, one chunk after another per fetch.
  void queue_write(std::string chunk) {
    std::lock_guard lock(writes_mutex_);
    queued_bytes_ += chunk.size();
    writes_.push_back(std::move(chunk));
    if (!writer_running_) {
      writer_running_ = true;
      rt_.pool.submit([this] { drain_writes(); });
    }
  }

  // On a pool thread.
  void drain_writes() {
    std::unique_lock lock(writes_mutex_);
    while (!writes_.empty()) {
      std::string chunk = std::move(writes_.front());
      writes_.pop_front();
      const bool skip = write_failed_;
      lock.unlock();
#ifdef HALV_TEST_HOOKS
      test_hooks::run_before_queued_write();
#endif
      if (!skip) {
        if (auto written = temp_->write_all(chunk); !written) {
          lock.lock();
          write_failed_ = true;
          write_error_ = written.error();
          lock.unlock();
        } else {
          hasher_.update(chunk);
        }
      }
      lock.lock();
      queued_bytes_ -= chunk.size();
      if (paused_ && queued_bytes_ < kMaxQueuedBytes / 2) {
        paused_ = false;
        rt_.post([this] {
          if (handle_ == nullptr) return;
#ifdef HALV_TEST_HOOKS
          test_hooks::note_resume();
#endif
          curl_easy_pause(handle_, CURLPAUSE_CONT);
        });
      }
    }
    writer_running_ = false;
    std::function<void()> then = std::exchange(after_writes_, {});
    lock.unlock();
    // The continuation may end this fetch: nothing of it is touched after handing it over.
    if (then) rt_.complete(std::move(then));
  }

  // Runs `then` on the runtime's thread once every queued chunk is written.
  void after_writes(std::function<void()> then) {
    {
      std::lock_guard lock(writes_mutex_);
      if (writer_running_) {
        ++rt_.outstanding;  // keeps the runtime waiting for the continuation
        after_writes_ = std::move(then);
        return;
      }
    }
    then();
  }

  void restart() {
    write_failed_ = false;
    buffer_.clear();
    if (temp_) {
      if (auto r = temp_->seek(0); !r) return fail(EntryErrorKind::from(r.error()));
      if (auto r = temp_->truncate(0); !r) return fail(EntryErrorKind::from(r.error()));
    }
    stage_ = Stage::Restart;
    send(false);
  }

  // Checking, writing and renaming run on the blocking pool; the fetch is idle meanwhile.
  void verify_and_commit() {
    rt_.spawn_blocking([this] { committed_ = commit(); }, [this] { finish(std::move(*committed_)); });
  }

  // On a pool thread.
  FetchOutcome commit() {
    if (buffered_) hasher_.update(buffer_);
    HexBytes digest;
    hasher_.finish_into(digest.bytes);
    if (entry_.expected_size && *entry_.expected_size != bytes_) return discard(EntryErrorKind::invalid_size());
    if (entry_.expected_sha1 && *entry_.expected_sha1 != digest) return discard(EntryErrorKind::invalid_sha1());
    if (buffered_) {
      if (!prepare_target()) return std::unexpected(std::move(*std::exchange(pending_, std::nullopt)));
      auto written = temp_->write_all(buffer_);
      buffer_ = {};
      if (!written) return discard(EntryErrorKind::from(written.error()));
    }

    if (auto moved = dir_->rename(temp_name_, name_); !moved) return discard(EntryErrorKind::from(moved.error()));
    temp_name_.clear();

    EntrySuccessInner inner;
    inner.size = static_cast<std::uint32_t>(bytes_);
    inner.sha1 = digest;
    const std::string side = name_ + ".cache";
    if (entry_.use_cache && !etag_ && !last_modified_) {
      // The old sidecar describes the content just replaced.
      (void)dir_->remove_file(side);
    }
    if (entry_.use_cache && (etag_ || last_modified_)) {
      auto file = dir_->open_file(side, platform::OpenOptions::create_truncate());
      if (!file) return std::unexpected(EntryErrorKind::from(file.error()));
      CacheMeta meta{entry_.core.url, inner.size, digest, etag_, last_modified_};
      // A sidecar that could not be written whole is worse than none.
      if (!write_cache_meta(std::move(*file), meta)) (void)dir_->remove_file(side);
    }
    if (entry_.keep_open) {
      if (auto r = temp_->seek(0); !r) return std::unexpected(EntryErrorKind::from(r.error()));
      inner.handle = std::move(*temp_);
    }
    temp_.reset();
    return inner;
  }

  // The temporary file goes, the target stays as it was.
  FetchOutcome discard(EntryErrorKind kind) {
    drop_temp();
    return std::unexpected(std::move(kind));
  }

  void drop_temp() {
    temp_.reset();
    if (dir_ && !temp_name_.empty()) (void)dir_->remove_file(temp_name_);
    temp_name_.clear();
  }

  void succeed_from_cache() {
    EntrySuccessInner inner;
    inner.size = cached_->meta.size;
    inner.sha1 = cached_->meta.sha1;
    if (entry_.keep_open) inner.handle = std::move(cached_->file);
    cached_.reset();
    finish(std::move(inner));
  }

  void fall_back_to_cache() {
    drop_temp();
    cached_ = std::move(fallback_);
    fallback_.reset();
    trace("verified_cache_fallback", true, elapsed_ms_since(request_start_));
    succeed_from_cache();
  }

  // The failure of a started body.
  void fail(EntryErrorKind kind) { finish(discard(std::move(kind))); }

  void finish(FetchOutcome outcome) {
    if (finished_) return;
    finished_ = true;
    cached_.reset();
    fallback_.reset();
    outcome_ = std::move(outcome);
    // Reported from the loop, not from inside a libcurl callback or the starter's frame.
    rt_.defer([this] {
      auto done = std::move(done_);
      done(std::move(*outcome_));
      rt_.retire(this);
    });
  }

  Runtime::Impl& rt_;
  DownloadClientHandle client_;
  const Entry& entry_;
  std::chrono::milliseconds conditional_timeout_;
  ProgressSink& sink_;
  std::function<void(FetchOutcome)> done_;

  bool trace_ = false;
  std::chrono::nanoseconds fetch_start_{};
  std::chrono::nanoseconds request_start_{};
  std::optional<CachedCopy> cached_;
  // The verified copy set aside while a 200's body comes in.
  std::optional<CachedCopy> fallback_;
  std::optional<platform::Error> cache_error_;
  bool serve_cached_ = false;

  Stage stage_ = Stage::Request;
  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::array<char, CURL_ERROR_SIZE> errbuf_{};
  http::ResponseHeadParser parser_;
  bool head_seen_ = false;
  bool receiving_ = false;
  int status_ = 0;
  std::size_t discarded_ = 0;
  std::optional<std::string> etag_;
  std::optional<std::string> last_modified_;

  DirHandle dir_;
  std::string name_;
  std::string temp_name_;
  std::optional<platform::File> temp_;
  std::uint64_t bytes_ = 0;
  crypto::Hasher hasher_{crypto::DigestAlgorithm::Sha1};
  std::uint8_t restarts_ = 0;
  std::optional<EntryErrorKind> pending_;

  std::mutex writes_mutex_;  // guards the write queue between this thread and the pool
  std::deque<std::string> writes_;
  std::size_t queued_bytes_ = 0;
  bool writer_running_ = false;
  bool paused_ = false;
  bool buffered_ = false;
  std::string buffer_;  // a small body, until it is committed
  bool write_failed_ = false;
  std::optional<platform::Error> write_error_;
  std::function<void()> after_writes_;

  bool finished_ = false;
  std::optional<FetchOutcome> committed_;  // written by the pool, read once it is done
  std::optional<FetchOutcome> outcome_;
};

}  // namespace

void start_fetch(Runtime& runtime, DownloadClientHandle client, const Entry& entry,
                 std::chrono::milliseconds conditional_timeout, ProgressSink& sink,
                 std::function<void(FetchOutcome)> done) {
  auto& rt = runtime.impl();
  auto* fetch = static_cast<Fetch*>(rt.adopt(
      std::make_unique<Fetch>(rt, std::move(client), entry, conditional_timeout, sink, std::move(done))));
  fetch->begin();
}

FetchOutcome fetch_entry(Runtime& runtime, DownloadClientHandle client, const Entry& entry,
                         std::chrono::milliseconds conditional_timeout, ProgressSink& sink) {
  std::optional<FetchOutcome> outcome;
  start_fetch(runtime, std::move(client), entry, conditional_timeout, sink,
              [&outcome](FetchOutcome o) { outcome = std::move(o); });
  runtime.impl().run_until([&outcome] { return outcome.has_value(); });
  return std::move(*outcome);
}

}  // namespace tessellark
