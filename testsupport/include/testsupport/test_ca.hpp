#pragma once
// A certificate authority made at test time, in memory, trusted only by test builds that
// are pointed at its file. One per process, shared by every server the process starts.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace halvenrod::testsupport {

struct ServerCertificate {
  std::string cert_pem;  // leaf certificate
  std::string key_pem;   // its private key (PKCS#8)
};

class TestCa {
 public:
  // The process-wide CA, created on first use; its PEM file lies in a private folder
  // (mode 0700) that is removed when the process ends, or, when it is killed outright, by the
  // next process that places a CA folder.
  static std::expected<std::shared_ptr<TestCa>, std::string> shared();
  static std::expected<std::shared_ptr<TestCa>, std::string> create();
  // The process-wide CA kept in `folder` ("ca.pem" and "ca-key.pem", mode 0600) across
  // processes: the one found there while it is valid for another day, else the process's own
  // (made if needed) written there. Fails when the process already uses a different CA.
  static std::expected<std::shared_ptr<TestCa>, std::string> share_kept(const std::filesystem::path& folder);

  ~TestCa();
  const std::string& cert_pem() const;
  const std::filesystem::path& cert_file() const;
  const std::filesystem::path& folder() const;  // private per-process folder for test files

  // A server certificate for "localhost", 127.0.0.1, ::1 and the extra DNS names given.
  std::expected<ServerCertificate, std::string> issue(
      const std::vector<std::string>& extra_names) const;

 private:
  struct Impl;
  explicit TestCa(std::unique_ptr<Impl> impl);
  // The CA with its PEM file in a new private folder.
  static std::expected<std::shared_ptr<TestCa>, std::string> place(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvenrod::testsupport
