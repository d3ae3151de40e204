/*
 * Builds the download client and lends out its libcurl shares. A run borrows a ConnectionCache and
 * gives it back, so a later run can reuse its connections, TLS sessions and DNS answers. The idle
 * list is never trimmed, so it can grow to the largest number of caches in use at once.
 * shared_download_client keeps one client for the whole process.
 */
#include "tessellark/download/client.hpp"

#include <chrono>
#include <mutex>

#include "client_impl.hpp"
#include "common/http/curl_setup.hpp"

namespace tessellark {

using namespace std::chrono_literals;
namespace http = halvenrod::http;

ConnectionCache* ConnectionCache::create() {
  CURLSH* share = curl_share_init();
  if (share == nullptr) return nullptr;
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  auto* cache = new ConnectionCache();
  cache->share_ = share;
  return cache;
}

ConnectionCache::~ConnectionCache() {
  // libcurl refuses to free a share that a transfer handle still uses, so those handles must be
  // detached or cleaned up first.
  if (share_ != nullptr) curl_share_cleanup(share_);
}

DownloadClient::Impl::~Impl() {
  // Only idle caches are freed here; a borrowed one has to come back before the client goes.
  for (ConnectionCache* c : idle) delete c;
}

ConnectionCache* DownloadClient::Impl::borrow() {
  {
    std::lock_guard lock(mutex);
    if (!idle.empty()) {
      // The cache returned last goes out first, as its connections are the likeliest to be still
      // open.
      ConnectionCache* c = idle.back();
      idle.pop_back();
      return c;
    }
  }
  return ConnectionCache::create();
}

// Must not be given nullptr: a later borrow() would hand it out, and it would read as a failed
// creation.
void DownloadClient::Impl::give_back(ConnectionCache* cache) {
  std::lock_guard lock(mutex);
  idle.push_back(cache);
}

DownloadClient::DownloadClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DownloadClient::~DownloadClient() = default;

const http::ClientOptions& DownloadClient::options() const { return impl_->options; }

http::ClientOptions download_client_options() {
  http::ClientOptions o;
  o.user_agent = std::string(kDownloadUserAgent);
  o.connect_timeout = 30s;
  // Less than 1 KiB/s for a whole minute counts as a stalled server.
  o.low_speed_limit = 1024;
  o.low_speed_time = 60s;
  // The fetch reads this limit too: while it is above 0, a 3xx answer with a Location header is
  // not taken as the final one.
  o.max_redirects = 10;
  return o;
}

std::expected<DownloadClientHandle, http::Error> build_download_client() {
  return build_download_client(download_client_options());
}

std::expected<DownloadClientHandle, http::Error> build_download_client(http::ClientOptions options) {
  if (!http::ensure_curl_initialised())
    return std::unexpected(http::Error{http::ErrorKind::Other, "libcurl could not be initialised", 0, 0});
  auto impl = std::make_unique<DownloadClient::Impl>();
  impl->options = std::move(options);
  // The first connection cache is made now so that a client that cannot get one fails here.
  ConnectionCache* first = ConnectionCache::create();
  if (first == nullptr)
    return std::unexpected(http::Error{http::ErrorKind::Other, "cannot create a connection cache", 0, 0});
  impl->idle.push_back(first);
  return std::shared_ptr<DownloadClient>(new DownloadClient(std::move(impl)));
}

std::expected<DownloadClientHandle, http::Error> shared_download_client() {
  // Filled once; builders are serialised and a failed build leaves the cell empty.
  static std::mutex mutex;
  // The cell holds a reference of its own, so the client and its idle caches outlive the handles
  // callers drop.
  static DownloadClientHandle cell;
  std::lock_guard lock(mutex);
  if (cell) return cell;
  auto built = build_download_client();
  if (!built) return std::unexpected(built.error());
  cell = *built;
  return cell;
}

}  // namespace tessellark
