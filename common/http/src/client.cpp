/*
 * Runs blocking HTTP requests on libcurl easy handles and turns each outcome into a Response or an
 * Error. A request checks its headers, takes a pooled handle, resets and configures it, runs it
 * and gives it back. During the run libcurl calls the two callbacks, which share one Transfer on
 * the stack of perform: header lines go to the parser, and body data first triggers delivery of
 * the head. A mutex guards the idle list but is not held during a transfer, so requests can run in
 * parallel.
 */
#include "common/http/client.hpp"

#include <mutex>
#include <vector>

#include "common/http/curl_setup.hpp"

namespace halvenrod::http {
namespace {

// Idle handles kept per client: a handle keeps its connections and TLS sessions, so a
// client reuses them across its requests.
constexpr std::size_t kMaxIdleHandles = 8;

// State of one running request, reached by the callbacks through their user pointer. It borrows
// the request and the handle. The aborted flag tells a stop asked for by the caller apart from a
// genuine failure.
struct Transfer {
  const Request* request = nullptr;
  ResponseHeadParser parser;
  std::string body;
  std::string effective_url;
  CURL* handle = nullptr;
  bool head_delivered = false;
  bool aborted = false;

  // Hands the final head to the caller once, before the first body byte (or at the end
  // of a bodiless answer).
  bool deliver_head() {
    if (head_delivered) return true;
    // Set before the callback runs, so a head the caller refused is not offered a second time.
    head_delivered = true;
    if (!request->on_head) return true;
    char* url = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
    // A copy, because the parser's own headers are still moved into the Response at the end.
    ResponseHead head = parser.head();
    head.effective_url = url != nullptr ? url : "";
    if (!request->on_head(head)) {
      aborted = true;
      return false;
    }
    return true;
  }
};

// Must return the full byte count, since libcurl treats any other value as an error and ends the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->parser.feed(std::string_view(data, size * count));
  return size * count;
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Makes curl_easy_perform return CURLE_WRITE_ERROR; t->aborted then records that the caller was
  // the cause.
  if (!t->deliver_head()) return CURL_WRITEFUNC_ERROR;
  if (t->request->on_body) {
    if (!t->request->on_body(std::string_view(data, n))) {
      t->aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->body.append(data, n);
  }
  return n;
}

}  // namespace

// Pool of idle handles. The mutex and the list are mutable because perform is const yet takes and
// returns handles.
struct Client::Impl {
  ClientOptions options;
  mutable std::mutex mutex;
  mutable std::vector<CURL*> idle;

  // Frees only handles that are in the list, so the client must outlive its running requests.
  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }

  // Hands out the most recently returned handle first. The result belongs to the calling request
  // until give_back, and is null if a new handle cannot be created.
  CURL* take() const {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* h) const {
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdleHandles) {
      idle.push_back(h);
      return;
    }
    // Above the limit the handle is closed along with its connections: twelve handles returned in
    // a row to an empty list leave eight.
    curl_easy_cleanup(h);
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because Impl is incomplete in the header. A moved-from client has a null impl_, so
// neither options nor perform may be called on it.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

const ClientOptions& Client::options() const { return impl_->options; }

std::expected<Client, Error> Client::create(ClientOptions options) {
  if (!ensure_curl_initialised())
    return std::unexpected(Error{ErrorKind::Other, "libcurl could not be initialised", 0, 0});
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  return Client(std::move(impl));
}

std::expected<Response, Error> Client::perform(const Request& request) const {
  // Runs before a handle is taken, so the early return has nothing to give back.
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_name(name) || !valid_header_value(value))
      return std::unexpected(
          Error{ErrorKind::Other, "invalid request header \"" + name + "\"", 0, 0});
  }
  CURL* handle = impl_->take();
  if (handle == nullptr)
    return std::unexpected(Error{ErrorKind::Other, "cannot create a transfer handle", 0, 0});
  // Per-request settings must not leak into the next request on this handle; the reset
  // keeps the connection and TLS session caches.
  curl_easy_reset(handle);
  apply_options(handle, impl_->options);

  Transfer t;
  t.request = &request;
  t.handle = handle;
  // libcurl keeps the pointer to this buffer, so it is detached before the function returns.
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &t);
  // Comes after apply_options so that it overrides the client's limit. libcurl reads 0 as no
  // limit, so a timeout of 0 ms is raised to 1.
  if (request.timeout)
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<long long>(1, request.timeout->count())));

  // POST and PUT count as having a body even when it is empty, so a length of zero is still
  // announced. An empty DELETE sends none.
  const bool has_body =
      !request.body.empty() || request.method == Method::Post || request.method == Method::Put;
  switch (request.method) {
    case Method::Get: curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L); break;
    case Method::Head: curl_easy_setopt(handle, CURLOPT_NOBODY, 1L); break;
    // Nothing to set here, because CURLOPT_POSTFIELDS below switches the handle to POST. For PUT
    // and DELETE only the verb is replaced.
    case Method::Post: break;
    case Method::Put: curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT"); break;
    case Method::Delete: curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
  }
  if (has_body) {
    // The explicit size lets a body contain zero bytes; without it libcurl would measure the data
    // with strlen.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    // libcurl does not copy this data, so the request must stay unchanged until the transfer ends.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
  }

  curl_slist* headers = nullptr;
  bool header_failure = false;
  auto append = [&](const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list intact, so the old pointer
    // is kept for freeing.
    curl_slist* grown = curl_slist_append(headers, line.c_str());
    if (grown == nullptr)
      header_failure = true;
    else
      headers = grown;
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // The request body is sent at once; waiting for "100 Continue" only adds a round trip.
  if (has_body && !request.headers.contains("Expect")) append("Expect:");
  if (header_failure) {
    curl_slist_free_all(headers);
    impl_->give_back(handle);
    return std::unexpected(Error{ErrorKind::Other, "out of memory building headers", 0, 0});
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);

  CURLcode code = curl_easy_perform(handle);
  // An answer without a body never reaches on_data, so its head is delivered here. A refusal
  // becomes a write error and takes the same path as one raised during the transfer.
  if (code == CURLE_OK && !t.deliver_head()) code = CURLE_WRITE_ERROR;

  std::expected<Response, Error> result;
  if (code == CURLE_OK) {
    Response response;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    response.headers = std::move(t.parser.head().headers);
    response.body = std::move(t.body);
    char* url = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
    response.effective_url = url != nullptr ? url : "";
    result = std::move(response);
  } else {
    const auto& head = t.parser.head();
    // A head counts as the response once it is complete and final: not an interim 1xx
    // answer and not a redirect that is being followed.
    bool followed_redirect = impl_->options.max_redirects > 0 && head.status >= 300 &&
                             head.status < 400 && head.headers.contains("Location");
    // With redirects on, a connection lost after a 302 with Location does not count as started;
    // one lost after a complete 200 head does. With max_redirects at 0, the 302 is itself the
    // response and counts.
    bool started =
        t.head_delivered || (t.parser.complete() && head.status >= 200 && !followed_redirect);
    Error error =
        classify_failure(code, error_buffer, started, t.parser.redirect_seen(), t.aborted);
    error.response_status = head.status;
    error.url = request.url;
    result = std::unexpected(std::move(error));
  }

  // The handle outlives this call, so it must let go of the list and the buffer first. Giving it
  // back comes last, because another thread may take it at once.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  impl_->give_back(handle);
  return result;
}

}  // namespace halvenrod::http
