#include "MailKit.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace mailtest {
namespace {

std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return pclose(pipe) == 0 ? out : std::string();
}

struct Folder {
  std::filesystem::path path;
  Folder() {
    char pattern[] = "/tmp/mailtest_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path / name, std::ios::binary) << bytes;
    return (path / name).string();
  }
};

std::string Python(const Folder& folder, const std::string& script) {
  const std::string file = folder.Write("make.py", script);
  return Run("/usr/bin/python3 '" + file + "' '" + folder.path.string() + "'");
}

constexpr const char* kPrelude = R"(import sys, os
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.base import MIMEBase
from email.mime.message import MIMEMessage
from email import encoders, message_from_bytes
from email.policy import compat32
d = sys.argv[1]
def read(n):
    with open(os.path.join(d, n), 'rb') as f:
        return f.read()
m = MIMEMultipart()
m['From'] = 'sender@example.invalid'
m['To'] = 'user@example.invalid'
m['Subject'] = 'test message'
m.attach(MIMEText(read('text').decode('utf-8'), 'plain', 'utf-8'))
)";

}  // namespace

std::string Multipart(const std::string& text, const std::vector<Attachment>& attachments) {
  Folder folder;
  folder.Write("text", text);
  std::string script = kPrelude;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    folder.Write("a" + std::to_string(i), attachments[i].bytes);
    script += "p = MIMEBase('application', 'octet-stream')\n"
              "p.set_payload(read('a" +
              std::to_string(i) + "'))\n";
    script += attachments[i].encoding == "base64" ? "encoders.encode_base64(p)\n" : "encoders.encode_quopri(p)\n";
    script += "p.add_header('Content-Disposition', 'attachment', filename='" + attachments[i].name +
              "')\n"
              "m.attach(p)\n";
  }
  script += "sys.stdout.buffer.write(m.as_bytes())\n";
  return Python(folder, script);
}

std::string WithAttachedMessage(const std::string& inner) {
  Folder folder;
  folder.Write("text", "before the message\n");
  folder.Write("inner", inner);
  std::string script = kPrelude;
  script += "m.attach(MIMEMessage(message_from_bytes(read('inner'), policy=compat32)))\n"
            "m.attach(MIMEText('after the message\\n', 'plain', 'utf-8'))\n"
            "sys.stdout.buffer.write(m.as_bytes())\n";
  return Python(folder, script);
}

std::string Uuencode(const std::string& name, const std::string& bytes) {
  Folder folder;
  const std::string file = folder.Write("data", bytes);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  return Run("uuencode '" + file + "' '" + name + "'");
}

}  // namespace mailtest
