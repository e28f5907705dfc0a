// Mail messages for tests, made by independent writers: the email module of Debian's
// python3 and uuencode (sharutils).
#pragma once

#include <string>
#include <vector>

namespace mailtest {

struct Attachment {
  std::string name;
  std::string bytes;
  std::string encoding = "base64";  // or "quoted-printable"
};

// multipart/mixed: a text part, then the attachments; empty when python3 failed.
std::string Multipart(const std::string& text, const std::vector<Attachment>& attachments);
// multipart/mixed holding a text part, the message `inner` as message/rfc822, and a
// closing text part.
std::string WithAttachedMessage(const std::string& inner);
// The lines uuencode writes for the bytes under that name, mode 644.
std::string Uuencode(const std::string& name, const std::string& bytes);

}  // namespace mailtest
