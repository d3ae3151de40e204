#pragma once
// A tmpfs of a few pages and inodes, mounted for a test and unmounted when the object goes: a
// disk that fills up, as a player's does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace halvenrod::platform::testing {

class SmallDisk {
 public:
  // The mounted disk, or why this machine cannot make one.
  static std::expected<std::unique_ptr<SmallDisk>, std::string> mount(const std::filesystem::path& at,
                                                                      const std::string& size = "256k",
                                                                      int inodes = 64) {
    if (::geteuid() != 0) return std::unexpected("mounting a tmpfs needs root");
    std::filesystem::create_directories(at);
    const std::string options = "size=" + size + ",nr_inodes=" + std::to_string(inodes) + ",mode=0700";
    if (::mount("halv-small", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      return std::unexpected(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
    }
    return std::unique_ptr<SmallDisk>(new SmallDisk(at));
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (::umount(path_.c_str()) != 0) {
      ADD_FAILURE() << "the small disk was still in use; unmounted lazily";
      ::umount2(path_.c_str(), MNT_DETACH);
    }
  }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Gives back, once full, the room of one small file: an inode and a page.
  void free_one_small_file() const {
    const std::filesystem::path bytes = path_ / "filler/bytes";
    std::filesystem::resize_file(
        bytes, std::filesystem::file_size(bytes) - static_cast<std::uintmax_t>(::sysconf(_SC_PAGESIZE)));
    std::filesystem::remove(path_ / "filler/0");
  }

  // Takes every byte and, unless told otherwise, every inode left.
  void fill(bool inodes_too = true) const {
    const std::filesystem::path filler = path_ / "filler";
    std::filesystem::create_directory(filler);
    const int bytes = ::open((filler / "bytes").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(bytes, 0);
    const std::string block(64 * 1024, 'f');
    while (::write(bytes, block.data(), block.size()) > 0) {
    }
    ::close(bytes);
    for (int i = 0; inodes_too; ++i) {
      const int fd = ::open((filler / std::to_string(i)).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
      if (fd < 0) break;
      ::close(fd);
    }
  }

  // Gives back all that fill() took.
  void empty() const { std::filesystem::remove_all(path_ / "filler"); }

 private:
  explicit SmallDisk(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace halvenrod::platform::testing
