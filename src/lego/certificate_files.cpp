/*
 * Deletes the files stored for one certificate name, one ending at a time, after checking that the
 * name is a plain path component. That check admits no slash, so every joined path stays directly
 * below the certificates directory.
 */
#include "lego/certificate_files.hpp"

#include <cerrno>
#include <unistd.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "lego/lego.hpp"

namespace aw {

namespace {

// The certificate first: once it is gone, nothing takes the rest for a certificate.
constexpr std::string_view kEndings[] = {".crt", ".key", ".issuer.crt", ".json", ".pem", ".pfx"};

}  // namespace

std::span<const std::string_view> legoCertificateFileEndings() { return kEndings; }

bool isPlainCertificateName(std::string_view certName) {
  if (certName.empty() || certName == "." || certName == ".." || certName.front() == '-') return false;
  // Explicit ranges keep the answer independent of the locale; a byte of a non-ASCII letter is
  // refused.
  for (char c : certName) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-' || c == '@';
    if (!plain) return false;
  }
  return true;
}

Result<std::vector<std::string>> removeLegoCertificateFiles(const std::string& legoPath, const std::string& certName) {
  if (!isPlainCertificateName(certName)) return fail("invalid certificate name {}", quote(certName));
  if (trimView(legoPath).empty()) return fail("lego_path is empty");
  std::vector<std::string> removed;
  for (std::string_view ending : kEndings) {
    const std::string path = legoCertificateFile(legoPath, certName, ending);
    if (::unlink(path.c_str()) == 0) {
      removed.push_back(path);
    } else if (errno != ENOENT) {
      // A later call gets past the files already gone through ENOENT and tries this one again, but
      // returns only the paths it removed itself.
      return fail(sysError("remove", path, errno));
    }
  }
  return removed;
}

}  // namespace aw
