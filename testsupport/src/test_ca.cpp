/*
 * Builds a P-256 certificate authority for tests, writes its certificate into a locked temporary
 * folder and signs localhost certificates with its key. create() makes the key, the certificate,
 * its extensions and the signature in that order, then hands the bundle to place(), which gives it
 * a folder and a lock. share_kept() reaches the same place() with a CA loaded from disk. shared()
 * and share_kept() hand out one process-wide instance, and shared_mutex is held for the whole of
 * both calls. Failures come back as the text in std::expected.
 */
#include "testsupport/test_ca.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "locked_folder.hpp"

namespace halvenrod::testsupport {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Reports the oldest queued error, the first thing that went wrong, and empties the rest of this
// thread's queue so that a later failure is not blamed on a leftover. With an empty queue the text
// reads like "X509_sign: no detail".
std::string openssl_error(std::string_view what) {
  unsigned long code = ERR_get_error();
  char text[256] = "no detail";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return fmt::format("{}: {}", what, text);
}

// The BIO keeps ownership of the bytes and they have no terminating zero, so they are copied by
// length while the BIO is still alive.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// The value is in OpenSSL's extension config syntax. A subject key identifier of "hash" is
// computed from cert's public key, so that key must be set by now; an authority key identifier is
// taken from issuer. X509_add_ext stores a copy, hence the free on both outcomes.
bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Returns an unsigned certificate without extensions: the caller adds those and then calls sign(),
// as the signature covers them. A null issuer makes it self-issued.
std::expected<Cert, std::string> make_cert(EVP_PKEY* key, const std::string& common_name,
                                           X509* issuer) {
  Cert cert(X509_new());
  if (!cert) return std::unexpected(openssl_error("X509_new"));
  // Versions count from zero, so 2 means X.509 v3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from an hour ago so that clock skew between threads never matters.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Counted from now, not from notBefore: 604800 seconds ahead, so the whole span is seven days
  // and one hour.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("HALVENROD tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // The subject must be filled in before this, since a self-issued certificate copies its own
  // subject as its issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  return cert;
}

std::expected<void, std::string> sign(X509* cert, EVP_PKEY* key) {
  if (X509_sign(cert, key, EVP_sha256()) <= 0) return std::unexpected(openssl_error("X509_sign"));
  return {};
}

std::expected<Pkey, std::string> new_key() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(openssl_error("EVP_EC_gen"));
  return key;
}

std::string cert_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(bio.get());
}

}  // namespace

// Has no destructor that cleans up folder and lock: TestCa's destructor does it, and place() must
// do it itself when it fails before a TestCa exists.
struct TestCa::Impl {
  Pkey key;
  Cert cert;
  std::string pem;
  std::filesystem::path dir;
  std::filesystem::path file;
  int lock = -1;  // held on dir/lock while this process lives
};

namespace {

constexpr std::string_view kFolderPrefix = "halv-test-";

}  // namespace

TestCa::TestCa(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The folder goes first, while the lock is still held, so that another process does not take it
// for a dead one halfway through. An empty dir or a lock of -1 means there is nothing to release.
TestCa::~TestCa() {
  if (!impl_->dir.empty()) remove_folder(impl_->dir);
  if (impl_->lock >= 0) ::close(impl_->lock);
}

const std::string& TestCa::cert_pem() const { return impl_->pem; }
const std::filesystem::path& TestCa::cert_file() const { return impl_->file; }
const std::filesystem::path& TestCa::folder() const { return impl_->dir; }

std::expected<std::shared_ptr<TestCa>, std::string> TestCa::create() {
  auto impl = std::make_unique<Impl>();
  auto key = new_key();
  if (!key) return std::unexpected(key.error());
  impl->key = std::move(*key);
  auto cert = make_cert(impl->key.get(), "HALVENROD Test CA", nullptr);
  if (!cert) return std::unexpected(cert.error());
  impl->cert = std::move(*cert);
  X509* c = impl->cert.get();
  // The subject key identifier is needed later: issue() asks for "keyid:always", which is copied
  // from this one.
  if (!add_extension(c, c, NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(c, c, NID_subject_key_identifier, "hash"))
    return std::unexpected(openssl_error("CA extensions"));
  if (auto s = sign(c, impl->key.get()); !s) return std::unexpected(s.error());
  // Qualified because inside the class the plain name finds the member cert_pem().
  impl->pem = testsupport::cert_pem(c);
  return place(std::move(impl));
}

std::expected<std::shared_ptr<TestCa>, std::string> TestCa::place(std::unique_ptr<Impl> impl) {
  // A private folder (0700, random name): another user cannot plant or read files in it.
  const char* tmp = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp.
  const std::filesystem::path base = tmp != nullptr && *tmp ? tmp : "/tmp";
  remove_dead_folders(base, kFolderPrefix);
  auto folder = make_locked_folder(base, kFolderPrefix);
  if (!folder) return std::unexpected(folder.error());
  impl->dir = folder->path;
  impl->lock = folder->lock;
  impl->file = impl->dir / "test-ca.pem";
  std::ofstream out(impl->file, std::ios::binary);
  out << impl->pem;
  // Closing flushes the buffer, so a full disk may show in the stream's state only after this.
  out.close();
  if (!out) {
    remove_folder(impl->dir);
    ::close(impl->lock);
    return std::unexpected(fmt::format("cannot write {}", impl->file.string()));
  }
  return std::shared_ptr<TestCa>(new TestCa(std::move(impl)));
}

namespace {

// Not recursive: code that holds it may call create(), which does not lock, but not shared().
std::mutex shared_mutex;
// Keeps a reference until static destruction, so the shared CA's folder outlasts callers that let
// go of their own pointer.
std::shared_ptr<TestCa> shared_instance;

std::expected<std::string, std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file instead of overwriting it: the old name is removed, a new file is created and
// its mode is set to 0600 while it is still empty.
std::expected<void, std::string> write_private(const std::filesystem::path& file, std::string_view text) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  std::ofstream out(file, std::ios::binary);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  out << text;
  out.close();
  if (!out || ec) return std::unexpected("cannot write " + file.string());
  return {};
}

}  // namespace

// Brings this process's CA and the one in the folder together. A usable pair on disk is adopted,
// or accepted if it matches the instance in use; otherwise the instance, made now if need be, is
// written there. A certificate without its key, or the reverse, counts as nothing kept.
std::expected<std::shared_ptr<TestCa>, std::string> TestCa::share_kept(const std::filesystem::path& folder) {
  const auto cert_file = folder / "ca.pem";
  const auto key_file = folder / "ca-key.pem";
  std::lock_guard lock(shared_mutex);
  std::shared_ptr<TestCa> kept;
  std::error_code ec;
  if (std::filesystem::exists(cert_file, ec) && std::filesystem::exists(key_file, ec)) {
    auto cert_text = read_text(cert_file);
    auto key_text = read_text(key_file);
    if (!cert_text || !key_text) return std::unexpected(cert_text ? key_text.error() : cert_text.error());
    Bio cert_bio(BIO_new_mem_buf(cert_text->data(), static_cast<int>(cert_text->size())));
    Bio key_bio(BIO_new_mem_buf(key_text->data(), static_cast<int>(key_text->size())));
    Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    Pkey key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1)
      return std::unexpected(fmt::format("the CA kept in {} is damaged", folder.string()));
    // One that expires within a day is replaced: its servers' certificates would soon fail.
    time_t tomorrow = time(nullptr) + 24 * 3600;
    // A CA made with seven days to run is thus reused for about six. An older one leaves kept null
    // and is overwritten further down.
    if (X509_cmp_time(X509_get0_notAfter(cert.get()), &tomorrow) > 0) {
      auto impl = std::make_unique<Impl>();
      impl->key = std::move(key);
      impl->cert = std::move(cert);
      // The bytes as read, not a new encoding, because the check below compares PEM texts.
      impl->pem = std::move(*cert_text);
      auto placed = place(std::move(impl));
      if (!placed) return placed;
      kept = std::move(*placed);
    }
  }
  if (shared_instance) {
    // This process already serves with its CA: that one is kept, unless another is kept here.
    if (kept && kept->cert_pem() != shared_instance->cert_pem())
      return std::unexpected(fmt::format("this process already uses another CA than the one kept in {}", folder.string()));
    // The copy just placed is dropped on return, and its temporary folder goes with it.
    if (kept) return shared_instance;
  } else if (kept) {
    shared_instance = std::move(kept);
    return shared_instance;
  } else {
    auto made = create();
    if (!made) return made;
    shared_instance = std::move(*made);
  }
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
  // The key goes first: if the second write fails in a fresh folder, a lone key is left, which the
  // next call treats as nothing kept.
  if (auto ok = write_private(key_file, key_pem(shared_instance->impl_->key.get())); !ok) return std::unexpected(ok.error());
  if (auto ok = write_private(cert_file, shared_instance->cert_pem()); !ok) return std::unexpected(ok.error());
  return shared_instance;
}

std::expected<std::shared_ptr<TestCa>, std::string> TestCa::shared() {
  std::lock_guard lock(shared_mutex);
  auto& instance = shared_instance;
  if (!instance) {
    auto made = create();
    if (!made) return std::unexpected(made.error());
    instance = std::move(*made);
  }
  return instance;
}

std::expected<ServerCertificate, std::string> TestCa::issue(
    const std::vector<std::string>& extra_names) const {
  auto key = new_key();
  if (!key) return std::unexpected(key.error());
  auto cert = make_cert(key->get(), "localhost", impl_->cert.get());
  if (!cert) return std::unexpected(cert.error());
  // "IP:::1" is the prefix "IP:" followed by the IPv6 loopback "::1". An extra name a.example.test
  // appends ",DNS:a.example.test".
  std::string san = "DNS:localhost,IP:127.0.0.1,IP:::1";
  for (const auto& name : extra_names) san += ",DNS:" + name;
  X509* c = cert->get();
  X509* ca = impl_->cert.get();
  if (!add_extension(c, ca, NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(c, ca, NID_key_usage, "critical,digitalSignature") ||
      !add_extension(c, ca, NID_ext_key_usage, "serverAuth") ||
      !add_extension(c, ca, NID_subject_key_identifier, "hash") ||
      !add_extension(c, ca, NID_authority_key_identifier, "keyid:always") ||
      !add_extension(c, ca, NID_subject_alt_name, san))
    return std::unexpected(openssl_error("server certificate extensions"));
  // Signed with the CA's key, not the new one, and last, since the signature covers the
  // extensions.
  if (auto s = sign(c, impl_->key.get()); !s) return std::unexpected(s.error());
  return ServerCertificate{testsupport::cert_pem(c), key_pem(key->get())};
}

}  // namespace halvenrod::testsupport
