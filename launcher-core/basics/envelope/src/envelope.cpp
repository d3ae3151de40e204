/*
 * Opens a signed document in a fixed order: size, JSON record, base64 of both fields, trust key,
 * signature. Each step returns its own error at once, and payload bytes leave open_envelope only
 * after the signature has been verified. read_envelope does the record step alone and verifies
 * nothing.
 */
#include "core/envelope/envelope.hpp"

#include <array>

#include "common/crypto/base64.hpp"
#include "common/crypto/ed25519.hpp"
#include "core/config/config_checks.hpp"
#include "core/config/record_fields.hpp"

namespace halvenrod::core {
namespace {

constexpr auto kEnvelopeTable = json::table<Envelope>(
    "Envelope", {.unknown = json::UnknownKeys::Deny, .array_form = false},
    json::field<&Envelope::payload>("payload"),
    json::field<&Envelope::signature>("signature"));

}  // namespace

CoreResult<Envelope> read_envelope(std::string_view bytes) {
  auto env = json::read_document(bytes, kEnvelopeTable);
  if (!env) return std::unexpected(CoreError::json(env.error().text()));
  return std::move(*env);
}

CoreResult<std::string> open_envelope(const LauncherConfig& config, std::string_view bytes) {
  // The limit applies to the whole text, white space included, and comes before parsing so that
  // oversized input costs no work.
  if (bytes.size() > kEnvelopeLimit) return std::unexpected(CoreError::invalid(kEnvelopeTooLargeMessage));
  auto envelope = read_envelope(bytes);
  if (!envelope) return std::unexpected(std::move(envelope.error()));

  auto payload = crypto::base64_decode_standard(envelope->payload);
  if (!payload) return std::unexpected(CoreError::invalid(kBadPayloadMessage));

  auto signature_bytes = crypto::base64_decode_standard(envelope->signature);
  if (!signature_bytes) return std::unexpected(CoreError::invalid(kBadSignatureMessage));
  auto signature = crypto::ed25519_signature_from_bytes(*signature_bytes);
  if (!signature) return std::unexpected(CoreError::invalid(kBadSignatureMessage));

  auto key = trust_key(config);
  if (!key) return std::unexpected(std::move(key.error()));

  // The signature covers the decoded bytes, not their base64 text, so the wrapper's key order and
  // spacing cannot affect the outcome.
  if (!crypto::ed25519_verify(*key, crypto::ByteView(*payload), *signature)) {
    return std::unexpected(CoreError::invalid(kSignatureRejectedMessage));
  }
  return std::string(crypto::as_text(*payload));
}

}  // namespace halvenrod::core
