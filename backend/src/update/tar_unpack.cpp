/*
 * Reads the archive once from front to back as 512-byte blocks and builds the tree under the
 * destination as it goes. Extension entries carry a long name or link text forward to the entry
 * after them. Folders, files and hard links are made at once, while symbolic links are queued and
 * made when the end has been reached. Since the stream is read forward, an entry's body and its
 * padding must be read or skipped in full, or the next header would be taken from the wrong place.
 */
#include "update/tar_unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/system_error.h"
#include "lib/unique_fd.h"
#include "update/manifest.h"

namespace rk::update {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t BLOCK = 512;

// Lets the unique_ptr close the gzip file on each way out, a thrown error included.
struct GzCloser {
  void operator()(gzFile_s* f) const { gzclose(f); }
};

class GzReader {
 public:
  explicit GzReader(const fs::path& path) {
    file_.reset(gzopen(path.c_str(), "rb"));
    if (!file_)
      throw UpdateError("the update package could not be opened: " + systemErrorText(errno));
    gzbuffer(file_.get(), 1 << 16);
  }
  // Reads exactly `size` bytes; a short read is a damaged archive.
  void read(char* out, std::size_t size) {
    while (size > 0) {
      // gzread returns its count as an int, so one call asks for at most 1 GiB and the loop takes
      // the rest.
      const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
      const int got = gzread(file_.get(), out, chunk);
      if (got <= 0) {
        int code = 0;
        const char* message = gzerror(file_.get(), &code);
        throw UpdateError(std::string("the update archive is damaged: ") +
                          (got == 0 ? "unexpected end of data" : message));
      }
      out += got;
      size -= static_cast<std::size_t>(got);
    }
  }
  // Reads the bytes and throws them away, so a body cut short is still reported as damage.
  void skip(std::size_t size) {
    std::array<char, 1 << 14> sink{};
    while (size > 0) {
      const std::size_t n = std::min(size, sink.size());
      read(sink.data(), n);
      size -= n;
    }
  }

 private:
  std::unique_ptr<gzFile_s, GzCloser> file_;
};

// A field that fills its whole width has no closing NUL, hence strnlen with the width as its
// limit.
std::string field(const char* header, std::size_t offset, std::size_t length) {
  const char* start = header + offset;
  return std::string(start, strnlen(start, length));
}

// Skips leading spaces and stops at the first character that is no octal digit, such as the
// closing NUL: 00000001750 gives 512 + 448 + 40 = 1000. The widest field read has 12 digits, or 36
// bits, so the value cannot overflow.
std::uint64_t octal(const char* header, std::size_t offset, std::size_t length) {
  // A set high bit marks a binary number in place of octal digits, which tar uses for sizes past
  // the octal range.
  if (static_cast<unsigned char>(header[offset]) & 0x80) {
    throw UpdateError("the update archive has an entry too large to unpack");
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = header[offset + i];
    if (c == ' ' && value == 0) continue;
    if (c < '0' || c > '7') break;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The sum runs over the whole header with the checksum's own eight bytes counted as spaces, since
// the stored sum cannot include itself.
bool checksumOk(const char* header) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < BLOCK; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  }
  return sum == octal(header, 148, 8);
}

// Bodies fill whole blocks: 700 bytes take 1024, 512 take 512 and 0 take none.
std::size_t padded(std::uint64_t size) {
  return static_cast<std::size_t>((size + BLOCK - 1) / BLOCK * BLOCK);
}

// Pax records: "<length> <key>=<value>\n".
void readPax(const std::string& data, std::string& path, std::string& linkpath) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t space = data.find(' ', pos);
    if (space == std::string::npos) break;
    const std::size_t length = std::strtoull(data.c_str() + pos, nullptr, 10);
    if (length == 0 || pos + length > data.size()) break;
    // The length counts its own digits, the space and the newline. In "12 path=a/b" plus newline
    // the space is at 2, so 12 - 2 - 2 = 8 characters are taken, "path=a/b", and the next record
    // starts at 12.
    std::string record = data.substr(space + 1, pos + length - space - 2);
    const std::size_t eq = record.find('=');
    if (eq != std::string::npos) {
      const std::string key = record.substr(0, eq);
      if (key == "path") path = record.substr(eq + 1);
      if (key == "linkpath") linkpath = record.substr(eq + 1);
    }
    pos += length;
  }
}

// The entry's name relative to the tree ("./" leaders dropped, trailing "/" dropped), or a
// refusal when it would land outside the tree.
fs::path safeRelative(const std::string& name) {
  if (name.empty() || name.front() == '/') {
    throw UpdateError("the update archive has an entry outside the new tree (" + name + ")");
  }
  // Built up from the parts that name something: "./a//b/" becomes a/b, and "./" becomes an empty
  // path, which the caller takes as the tree itself.
  fs::path rel;
  for (const auto& part : fs::path(name)) {
    const std::string p = part.string();
    if (p.empty() || p == ".") continue;
    // Refused wherever it stands, even in a/../b, which would end up inside the tree.
    if (p == "..")
      throw UpdateError("the update archive has an entry outside the new tree (" + name + ")");
    rel /= part;
  }
  return rel;
}

// Where a link's target points, lexically, relative to the tree; refused when outside it.
fs::path linkTargetInside(const fs::path& linkRel, const std::string& target,
                          const std::string& name) {
  if (target.empty() || target.front() == '/') {
    throw UpdateError("the update archive has a link that points outside the new tree (" + name +
                      ")");
  }
  // Starts in the link's own folder. For lib/x/link, the target ../y leads to lib/y, while
  // ../../../y uses up lib and x and is refused at its third step.
  fs::path resolved = linkRel.parent_path();
  bool descended = false;
  for (const auto& part : fs::path(target)) {
    const std::string p = part.string();
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      // ".." after a name climbs from wherever that name leads, which may itself be a link:
      // only leading ".." components are taken.
      if (resolved.empty() || descended) {
        throw UpdateError("the update archive has a link that points outside the new tree (" +
                          name + ")");
      }
      resolved = resolved.parent_path();
      continue;
    }
    resolved /= part;
    descended = true;
  }
  return resolved;
}

// A link reached through another link could point anywhere that link leads; refused.
void noLinkOnTheWay(const fs::path& root, const fs::path& rel, const std::string& name) {
  // Checks the folders above the entry, not the entry itself. A folder that does not exist yet is
  // no link and passes.
  fs::path at = root;
  for (const auto& part : rel.parent_path()) {
    at /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) {
      throw UpdateError("the update archive has an entry inside a link (" + name + ")");
    }
  }
}

void makeParents(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw UpdateError("the new tree could not be written: " + systemErrorText(ec.value()));
}

void writeFile(GzReader& in, const fs::path& path, std::uint64_t size, unsigned mode,
               const std::string& name) {
  makeParents(path);
  // O_EXCL turns a repeated name into an error instead of an overwrite, and O_NOFOLLOW refuses a
  // link as the last component.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     (mode & 0777) | 0600));
  if (!fd.valid()) {
    if (errno == EEXIST)
      throw UpdateError("the update archive holds an entry twice (" + name + ")");
    throw UpdateError("the new tree could not be written: " + systemErrorText(errno));
  }
  std::vector<char> buffer(1 << 16);
  std::uint64_t left = size;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    in.read(buffer.data(), n);
    std::size_t written = 0;
    while (written < n) {
      // write may take fewer bytes than asked, so the loop goes on from where it stopped.
      const ssize_t w = ::write(fd.get(), buffer.data() + written, n - written);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw UpdateError("the new tree could not be written: " + systemErrorText(errno));
      }
      written += static_cast<std::size_t>(w);
    }
    left -= n;
  }
  // Moves on to the next header: 700 bytes of content leave 324 of padding.
  in.skip(padded(size) - size);
  // No set-id or sticky bits from a downloaded archive.
  ::fchmod(fd.get(), mode & 0777);
}

// A symbolic link held back until the archive has been read. target is the link text as stored,
// and name serves the error messages.
struct PendingLink {
  fs::path rel;
  std::string target;
  std::string name;
};

}  // namespace

void unpackTarGz(const fs::path& archive, const fs::path& destination) {
  GzReader in(archive);
  std::vector<PendingLink> links;
  std::string longName, longLink, paxPath, paxLink;
  std::array<char, BLOCK> header{};
  int zeroBlocks = 0;
  while (true) {
    in.read(header.data(), BLOCK);
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == 0; })) {
      // Two zero blocks in a row end the archive; one alone is passed over. An archive that lacks
      // them runs into the short-read error.
      if (++zeroBlocks == 2) break;
      continue;
    }
    zeroBlocks = 0;
    if (!checksumOk(header.data()))
      throw UpdateError("the update archive is damaged: a header checksum is wrong");
    const char type = header[156];
    const std::uint64_t size = octal(header.data(), 124, 12);
    const unsigned mode = static_cast<unsigned>(octal(header.data(), 100, 8));

    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      // Limits the allocation below to 1 MiB, as the size comes from the archive.
      if (size > (1u << 20)) throw UpdateError("the update archive has an oversized header entry");
      std::string data(size, '\0');
      in.read(data.data(), size);
      in.skip(padded(size) - size);
      // c_str() cuts the text at its first NUL, which the stored size may count. The content of a
      // g entry is read and dropped.
      if (type == 'L') longName = data.c_str();
      if (type == 'K') longLink = data.c_str();
      if (type == 'x') readPax(data, paxPath, paxLink);
      continue;
    }

    std::string name = field(header.data(), 0, 100);
    const std::string prefix = field(header.data(), 345, 155);
    if (std::memcmp(header.data() + 257, "ustar", 5) == 0 && !prefix.empty())
      name = prefix + "/" + name;
    // Later assignments win: the pax path over the long name, and that over the header's own
    // fields.
    if (!longName.empty()) name = longName;
    if (!paxPath.empty()) name = paxPath;
    std::string linkName = field(header.data(), 157, 100);
    if (!longLink.empty()) linkName = longLink;
    if (!paxLink.empty()) linkName = paxLink;
    // A carried value serves one entry; kept longer, it would rename the next one too.
    longName.clear();
    longLink.clear();
    paxPath.clear();
    paxLink.clear();

    const fs::path rel = safeRelative(name);
    const fs::path target = destination / rel;
    if (type == '5') {
      in.skip(padded(size));
      if (rel.empty()) continue;  // the tree itself
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec)
        throw UpdateError("the new tree could not be written: " + systemErrorText(ec.value()));
      // The owner keeps full access, so files can still be put into a folder listed as 0555, which
      // becomes 0755.
      fs::permissions(target, static_cast<fs::perms>((mode & 0777) | 0700), ec);
      continue;
    }
    if (rel.empty())
      throw UpdateError("the update archive has an entry outside the new tree (" + name + ")");
    // Old archives mark a plain file with a zero byte, and type 7 is unpacked as a plain file too.
    if (type == '0' || type == '\0' || type == '7') {
      writeFile(in, target, size, mode, name);
    } else if (type == '2') {
      linkTargetInside(rel, linkName, name);
      links.push_back({rel, linkName, name});
      in.skip(padded(size));
    } else if (type == '1') {
      // A hard link names another entry of the archive, relative to the tree's top.
      fs::path source;
      try {
        source = safeRelative(linkName);
      } catch (const UpdateError&) {
        // A refused name becomes an empty path, so it gets the message below, which names the link
        // entry.
        source.clear();
      }
      std::error_code ec;
      // The source must already be unpacked as a regular file. A later entry, or a symbolic link
      // still queued, is not there yet and is refused.
      if (source.empty() || !fs::is_regular_file(fs::symlink_status(destination / source, ec))) {
        throw UpdateError("the update archive has a link that points outside the new tree (" +
                          name + ")");
      }
      makeParents(target);
      fs::create_hard_link(destination / source, target, ec);
      if (ec)
        throw UpdateError("the new tree could not be written: " + systemErrorText(ec.value()));
      in.skip(padded(size));
    } else {
      throw UpdateError("the update archive has an entry that is not a file, folder or link (" +
                        name + ")");
    }
  }
  for (const auto& link : links) {
    // Repeated for each link because one made earlier in this loop may stand in the path: once a
    // is a link, a/b is refused. It comes before makeParents, which would create folders through
    // such a link.
    noLinkOnTheWay(destination, link.rel, link.name);
    makeParents(destination / link.rel);
    std::error_code ec;
    fs::create_symlink(link.target, destination / link.rel, ec);
    if (ec) {
      if (ec == std::errc::file_exists) {
        throw UpdateError("the update archive holds an entry twice (" + link.name + ")");
      }
      throw UpdateError("the new tree could not be written: " + systemErrorText(ec.value()));
    }
  }
}

}  // namespace rk::update
