// Test helpers for the updater: a loopback HTTP server with fixed answers, a minisign key pair made
// with libsodium at test time, and a tar.gz writer that can also write the entries a safe unpacker
// must refuse.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update/minisign.h"

namespace rk::test {

struct Answer {
  int status = 200;
  std::string body;
};

// One background thread answers the connections one after another, each with one response and then
// a close. A test calls set() for the paths it wants answered, sends requests to url(), then reads
// back what arrived through accept() or heads(). A path that was not set gets a 404.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one. getsockname then
    // reads it back for url(), and test processes running side by side do not fight over a fixed
    // port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    // Started in the constructor's body, when the mutex and maps declared after thread_ already
    // exist; serve() uses them at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // The thread is normally blocked in accept4, where it cannot see the flag. Shutting the
    // listening socket down makes that call fail, serve() returns and the join can finish.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void set(const std::string& path, Answer answer) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(answer);
  }
  // The Accept header of the last request for the path.
  std::string accept(const std::string& path) {
    // For a path that has had no Accept header this gives an empty string.
    std::lock_guard lock(mu_);
    return accepts_[path];
  }
  // Every request's line and headers, as sent, in order.
  std::vector<std::string> heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      // The head may arrive in several pieces, so reading goes on until the blank line that ends
      // it. A request body is not waited for.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      // For "GET /updates/latest.json HTTP/1.1" the spaces are at 3 and 24, so the path is the 20
      // characters from 4.
      const auto sp1 = request.find(' ');
      const auto sp2 = request.find(' ', sp1 + 1);
      const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
      Answer answer{404, "not here"};
      {
        // The answer is copied out under the lock and sent after it is released, so a slow client
        // does not block set() or heads().
        std::lock_guard lock(mu_);
        heads_.push_back(request.substr(0, request.find("\r\n\r\n")));
        if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
        // The leading line break ties the match to the start of a header line. The pattern is 10
        // characters long, hence a + 10 for the value, and the search for the line's end starts at
        // a + 2 to step over that first break.
        const auto a = request.find("\r\nAccept: ");
        if (a != std::string::npos) {
          const auto e = request.find("\r\n", a + 2);
          accepts_[path] = request.substr(a + 10, e - a - 10);
        }
      }
      std::string head = "HTTP/1.1 " + std::to_string(answer.status) +
                         " X\r\nContent-Length: " + std::to_string(answer.body.size()) +
                         "\r\nConnection: close\r\n\r\n";
      // HTTP allows no body after a 204.
      std::string out = head + (answer.status == 204 ? "" : answer.body);
      std::size_t sent = 0;
      while (sent < out.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // hung up into an error return; otherwise SIGPIPE would end the test process.
        ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards answers_, accepts_ and heads_, which the test's thread and the server's thread share.
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::string> accepts_;
  std::vector<std::string> heads_;
};

// A minisign key pair made now; its public key and signatures in the base64 forms the feed uses.
class TestKey {
 public:
  TestKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    crypto_sign_keypair(pk_, sk_);
    // The same random id goes into the public key and into each signature, which is how minisign
    // matches the two.
    randombytes_buf(id_, sizeof id_);
  }
  std::string publicKey() const {
    // 2 + 8 + 32 = 42 raw bytes. They are encoded once as the key line, and the whole two-line
    // text is then encoded again.
    std::string raw = "Ed" + bytes(id_, 8) + bytes(pk_, 32);
    return update::base64Encode("untrusted comment: minisign public key\n" +
                                update::base64Encode(raw) + "\n");
  }
  // With prehashed the signature is made over the 64-byte BLAKE2b digest and tagged "ED"; without
  // it, over the content itself and tagged "Ed".
  std::string sign(const std::string& content, bool prehashed = true) const {
    std::string message = content;
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest,
                         reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                         nullptr, 0);
      message = bytes(digest, sizeof digest);
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), sk_);
    const std::string trusted = "timestamp:1700000000\tfile:update.tar.gz";
    // The second signature covers the first one plus the trusted comment, so a change to either
    // makes it fail.
    std::string global = bytes(sig, sizeof sig) + trusted;
    unsigned char gsig[crypto_sign_BYTES];
    crypto_sign_detached(gsig, nullptr, reinterpret_cast<const unsigned char*>(global.data()),
                         global.size(), sk_);
    const std::string text =
        "untrusted comment: signature from a test key\n" +
        update::base64Encode((prehashed ? "ED" : "Ed") + bytes(id_, 8) + bytes(sig, sizeof sig)) +
        "\ntrusted comment: " + trusted + "\n" + update::base64Encode(bytes(gsig, sizeof gsig)) +
        "\n";
    return update::base64Encode(text);
  }

 private:
  // The length is passed explicitly because raw key and signature bytes may contain zeros.
  static std::string bytes(const unsigned char* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  unsigned char pk_[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk_[crypto_sign_SECRETKEYBYTES];
  unsigned char id_[8];
};

struct TarEntry {
  std::string name;
  char type = '0';      // '0' file, '5' folder, '2' symlink, '1' hard link, '3' character device
  std::string content;  // file content, or the link's target
  unsigned mode = 0644;
};

// Names, types and link targets are written without any check, so a test can build hostile
// entries. Each entry is a 512-byte ustar header, followed for files by the content padded to
// whole blocks.
inline std::string tarGz(const std::vector<TarEntry>& entries) {
  std::string tar;
  for (const auto& e : entries) {
    char h[512];
    std::memset(h, 0, sizeof h);
    std::strncpy(h, e.name.c_str(), 100);
    std::snprintf(h + 100, 8, "%07o", e.mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    // Only plain files carry data; a link's content goes into the header's target field instead.
    const std::size_t size = e.type == '0' ? e.content.size() : 0;
    std::snprintf(h + 124, 12, "%011zo", size);
    std::snprintf(h + 136, 12, "%011o", 0);
    h[156] = e.type;
    if (e.type == '1' || e.type == '2') std::strncpy(h + 157, e.content.c_str(), 100);
    // The literal is split because "\000" would be read as a single octal escape. The pieces give
    // "ustar", a zero byte and the version "00", 8 bytes in all.
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    // The checksum is defined with its own field counted as spaces, so they must be in place
    // before the sum is taken.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    // Six octal digits and a zero byte fill seven of the eight places; the last keeps its space.
    std::snprintf(h + 148, 8, "%06o", sum);
    tar.append(h, sizeof h);
    if (size) {
      tar += e.content;
      // 5 bytes of content get 507 zeros; exactly 512 get none, thanks to the outer remainder.
      tar.append((512 - size % 512) % 512, '\0');
    }
  }
  // Two zero blocks mark the end of the archive.
  tar.append(1024, '\0');
  // gzip through zlib's stream interface (windowBits 15 + 16 writes the gzip wrapper).
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // The extra 64 bytes leave room for the gzip wrapper, which is larger than zlib's, so one
  // deflate call can finish the stream.
  std::string out(compressBound(tar.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(tar.data());
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A file that cannot be opened reads as an empty string.
inline std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeAll(const std::filesystem::path& p, const std::string& s) {
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream is closed at the end of the statement, so the content is written out
  // before the function returns.
  std::ofstream(p, std::ios::binary) << s;
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "rk-update-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace rk::test
