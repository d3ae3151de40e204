/*
 * Carries one request to the account service from configuration to decoded answer.
 * account_request_bytes builds the address, writes the body with sorted keys, runs
 * service_exchange and turns a status outside 200..299 into the player's sentence; the
 * account_request template then decodes the bytes. fetch_capabilities sits on top and adds the
 * version check. service_exchange knows nothing of the status table, so a caller that uses it
 * directly has to judge the status itself.
 */
#include "core/account/account_service.hpp"

#include <algorithm>
#include <vector>

#include "common/http/client.hpp"
#include "common/json/fields.hpp"
#include "common/json/writer.hpp"
#include "core/config/config_checks.hpp"
#include "core/http_fetch/http_fetch.hpp"

namespace halvenrod::core {
namespace {

// Sorts pointers to the members, so the value is neither copied nor changed. Arrays keep their
// order but their items are sorted inside: {"b":1,"a":[{"d":2,"c":3}]} becomes
// {"a":[{"c":3,"d":2}],"b":1}.
void write_sorted(json::Writer& w, const json::Value& value) {
  if (value.kind() == json::Value::Kind::Object) {
    std::vector<const json::Member*> members;
    members.reserve(value.members().size());
    for (const auto& m : value.members()) members.push_back(&m);
    // Byte order: std::string compares as unsigned char.
    std::sort(members.begin(), members.end(), [](const json::Member* a, const json::Member* b) { return a->first < b->first; });
    w.begin_object();
    for (const auto* m : members) {
      w.key(m->first);
      write_sorted(w, m->second);
    }
    w.end_object();
  } else if (value.kind() == json::Value::Kind::Array) {
    w.begin_array();
    for (const auto& item : value.items()) write_sorted(w, item);
    w.end_array();
  } else {
    w.value(value);
  }
}

// The service's own record: strict, as an object or as an array of three or four values.
constexpr auto kCapabilitiesTable = json::table<Capabilities>(
    "Capabilities", {.unknown = json::UnknownKeys::Deny},
    json::field<&Capabilities::version>("version"),
    json::field<&Capabilities::password_registration>("passwordRegistration"),
    json::field<&Capabilities::discord_enabled>("discordEnabled"),
    json::field<&Capabilities::reserve_enabled>("reserveEnabled", json::Presence::Defaulted));

}  // namespace

// The default also takes redirects, since they are not followed, as well as 401 and 500.
std::string_view account_status_sentence(int status) {
  switch (status) {
    case 400:
    case 409: return kAccountRequestRefused;
    case 410: return kSignInExpired;
    case 426: return kUpdateForSecureTransfer;
    case 429: return kTooManyAccountRequests;
    case 503: return kAccountServiceUnavailable;
    default: return kAccountActionNotConfirmed;
  }
}

std::expected<url::Url, std::string> account_service_url(const LauncherConfig& config, std::string_view relative) {
  if (auto valid = validate_launcher_config(config); !valid) return std::unexpected(user_message(valid.error()));
  // A copy, so the path change below does not touch the configuration.
  url::Url base = config.auth_base_url;
  std::string path = base.pathname();
  while (path.ends_with('/')) path.pop_back();
  base.set_pathname(path + '/');
  auto joined = base.join(relative);
  if (!joined) return std::unexpected(std::string(kBadAccountAddress));
  return std::move(*joined);
}

std::string sorted_json(const json::Value& value) {
  std::string out;
  json::Writer w(out);
  write_sorted(w, value);
  return out;
}

// request.url is dereferenced unchecked, so it must be set and outlive the call.
CoreResult<ServiceAnswer> service_exchange(const ServiceRequest& request) {
  auto client = build_no_redirect_client();
  if (!client) return std::unexpected(std::move(client.error()));

  http::Request http_request;
  http_request.method = request.body ? http::Method::Post : http::Method::Get;
  http_request.url = request.url->href();
  if (request.body) {
    http_request.body = *request.body;
    http_request.headers.set("Content-Type", "application/json");
  }
  if (request.bearer) http_request.headers.set("Authorization", "Bearer " + std::string(*request.bearer));
  http_request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kServiceRequestTimeout);

  // The two callbacks fill these by reference while perform runs. The flags record that a callback
  // ended the transfer on purpose, which the response alone need not tell.
  ServiceAnswer answer;
  bool too_large = false;
  bool stopped_at_head = false;
  http_request.on_head = [&](const http::ResponseHead& head) {
    answer.status = head.status;
    // A failed status is judged by its number alone; its body is never read.
    if (head.status < 200 || head.status > 299 || !request.read_body) {
      stopped_at_head = true;
      return false;
    }
    return true;
  };
  http_request.on_body = [&](std::string_view chunk) {
    // Checked before appending, so the body never passes the limit: with 65000 bytes held, a chunk
    // of 536 still fits and one of 537 is refused.
    if (answer.body.size() + chunk.size() > kServiceAnswerLimit) {
      too_large = true;
      return false;
    }
    answer.body.append(chunk);
    return true;
  };

  auto response = client->perform(http_request);
  // Both flags come before the response check; otherwise a stop made by a callback could be
  // reported as a network failure and the status lost.
  if (too_large) return std::unexpected(CoreError::invalid(request.too_large));
  if (stopped_at_head) return answer;
  if (!response) return std::unexpected(CoreError::network(response.error().message));
  answer.status = response->status;
  return answer;
}

CoreResult<std::string> account_request_bytes(const LauncherConfig& config, std::string_view relative,
                                              const std::optional<json::Value>& body,
                                              std::optional<std::string_view> bearer) {
  auto address = account_service_url(config, relative);
  if (!address) return std::unexpected(CoreError::invalid(std::move(address.error())));
  // The request points into address, which therefore has to live until the exchange is over; its
  // href is also used in the error detail below.
  ServiceRequest request{.url = &*address, .bearer = bearer, .too_large = kBadAccountAnswer};
  if (body) request.body = sorted_json(*body);
  auto answer = service_exchange(request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299) {
    // The player sees the sentence; the status number and address go only into the detail.
    return std::unexpected(CoreError::invalid(account_status_sentence(answer->status))
                               .with_detail("HTTP " + std::to_string(answer->status) + " from " + address->href()));
  }
  return std::move(answer->body);
}

json::Result<Capabilities> read_capabilities(json::Reader& reader) { return json::read(reader, kCapabilitiesTable); }

std::string write_capabilities(const Capabilities& caps) { return json::write_document(kCapabilitiesTable, caps); }

CoreResult<Capabilities> fetch_capabilities(const LauncherConfig& config) {
  auto caps = account_request<Capabilities>(config, "launcher/capabilities?reserve=1", std::nullopt, std::nullopt,
                                            read_capabilities);
  if (!caps) return caps;
  // Checked after decoding, so a record of another version that doesn't fit the strict table fails
  // earlier, as a Json error.
  if (caps->version != 1) return std::unexpected(CoreError::invalid(kUpdateForAccountService));
  return caps;
}

}  // namespace halvenrod::core
