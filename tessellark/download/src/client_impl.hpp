#pragma once
// Inside the download client: the connection caches that runs borrow.

#include <curl/curl.h>

#include <mutex>
#include <vector>

#include "tessellark/download/client.hpp"

namespace tessellark {

// One libcurl share of connections, TLS sessions and DNS answers. A share is used by one
// run at a time, so it needs no locking; idle shares wait in the client's pool.
class ConnectionCache {
 public:
  static ConnectionCache* create();
  ~ConnectionCache();
  CURLSH* share() const { return share_; }

 private:
  CURLSH* share_ = nullptr;
};

struct DownloadClient::Impl {
  halvenrod::http::ClientOptions options;
  std::mutex mutex;
  std::vector<ConnectionCache*> idle;

  ~Impl();
  // A cache for one run (a new one when every cache is in use); nullptr when out of memory.
  ConnectionCache* borrow();
  void give_back(ConnectionCache* cache);
};

}  // namespace tessellark
