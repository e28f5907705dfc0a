#include "plugins/mimesplit/MailMessage.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "plugins/ArchPlugin.h"
#include "plugins/Limits.h"

namespace mimesplit {
namespace {

constexpr std::size_t kMaxCharset = 49;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trim(const char* text) {
  std::string s = text == nullptr ? std::string() : std::string(text);
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string StreamBytes(GMimeStream* stream) {
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Text converted between character sets by the kit's tables; false when the text is not
// valid in the source set (the caller keeps the bytes as they are).
bool Convert(const std::string& in, const char* to, const char* from, std::string& out) {
  gsize written = 0;
  GError* error = nullptr;
  gchar* converted = g_convert(in.data(), static_cast<gssize>(in.size()), to, from, nullptr, &written, &error);
  if (converted == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  out.assign(converted, written);
  g_free(converted);
  return true;
}

bool HasField(GMimeObject* object, const char* name) { return g_mime_object_get_header(object, name) != nullptr; }

// The part's character set: its "charset" parameter, or us-ascii without a Content-Type.
std::string Charset(GMimeObject* object) {
  if (!HasField(object, "Content-Type")) return "us-ascii";
  GMimeContentType* type = g_mime_object_get_content_type(object);
  const char* charset = type == nullptr ? nullptr : g_mime_content_type_get_parameter(type, "charset");
  return charset == nullptr ? std::string() : std::string(charset).substr(0, kMaxCharset);
}

// Whether the text holds a MIME part that no delimiter took: a line that opens like a
// delimiter ("--" and a boundary) right before a header line of a part ("Content-...:").
// Damage to a delimiter, a boundary, a header or a mailbox's "From " line leaves parts of
// the message in such text.
bool HoldsLostPart(std::string_view text) {
  bool afterDelimiter = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (afterDelimiter && line.size() > 8 && line.find(':') != std::string_view::npos &&
        Lower(std::string(line.substr(0, 8))) == "content-")
      return true;
    afterDelimiter = line.size() > 2 && line.substr(0, 2) == "--" && line[2] != ' ' && line[2] != '\t';
  }
  return false;
}

// A part's body as the message carries it, before decoding.
std::string RawBody(GMimeObject* object) {
  GMimeDataWrapper* content = GMIME_IS_PART(object) ? g_mime_part_get_content(GMIME_PART(object)) : nullptr;
  GMimeStream* raw = content == nullptr ? nullptr : g_mime_data_wrapper_get_stream(content);
  if (raw == nullptr) return {};
  GMimeStream* copy = g_mime_stream_mem_new();
  g_mime_stream_reset(raw);
  g_mime_stream_write_to_stream(raw, copy);
  g_mime_stream_reset(raw);
  std::string body = StreamBytes(copy);
  g_object_unref(copy);
  return body;
}

// Whether a leaf part's body may hold lost parts: a delimiter that did not parse leaves the
// next part in the body before it, which is text, or encoded text whose alphabet has no
// such line. Other bodies (a message file attached as it is) are what they say.
bool MayHoldLostParts(GMimeObject* object) {
  if (!HasField(object, "Content-Type")) return true;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type != nullptr && g_mime_content_type_is_type(type, "text", "*")) return true;
  const char* field = g_mime_object_get_header(object, "Content-Transfer-Encoding");
  return field != nullptr && Lower(Trim(field)) == "base64";
}

}  // namespace

void StartKit() {
  static std::once_flag started;
  std::call_once(started, [] { g_mime_init(); });
}

MailMessage::~MailMessage() {
  if (message_ != nullptr) g_object_unref(message_);
  for (GMimeMessage* m : more_) g_object_unref(m);
}

std::uint32_t MailMessage::Setup(const char* text, std::size_t size) {
  // The whole length is parsed: parts after a NUL byte are members too.
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text, size);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // A mailbox holds messages one after another, each behind its "From " line: all are read,
  // an attachment of the last as much as one of the first.
  const bool mailbox = size >= 5 && std::memcmp(text, "From ", 5) == 0;
  g_mime_parser_set_format(parser, mailbox ? GMIME_FORMAT_MBOX : GMIME_FORMAT_MESSAGE);
  message_ = g_mime_parser_construct_message(parser, nullptr);
  GMimeMessage* overBound = nullptr;
  // Each turn takes a message or ends the loop, and their count is bounded.
  while (mailbox && message_ != nullptr && !g_mime_parser_eos(parser)) {
    GMimeMessage* next = g_mime_parser_construct_message(parser, nullptr);
    if (next == nullptr) break;
    if (more_.size() + 1 >= plugin_limits::kMailMaxMessages) {
      overBound = next;
      break;
    }
    more_.push_back(next);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  if (message_ == nullptr) return STAT_FATAL_PARSE;

  GMimeObject* top = g_mime_message_get_mime_part(message_);
  GMimeObject* whole = GMIME_OBJECT(message_);
  const bool multipart = HasField(whole, "MIME-Version") &&
                         (HasField(whole, "Content-Type") || (top != nullptr && HasField(top, "Content-Type"))) &&
                         top != nullptr && GMIME_IS_MULTIPART(top);
  if (!multipart && more_.empty() && overBound == nullptr && top != nullptr && GMIME_IS_PART(top)) {
    const std::string body = RawBody(top);
    uuencodeMode_ = !body.empty() && SplitUuencoded(body, uu_);
  }
  if (uuencodeMode_) {
    count_ = 2;
  } else {
    Collect(top, 0);
    for (GMimeMessage* m : more_) Collect(g_mime_message_get_mime_part(m), 0);
    // The rest of a mailbox past the bound: offered whole, and reported as past it when read.
    if (overBound != nullptr) {
      more_.push_back(overBound);
      parts_.push_back({GMIME_OBJECT(overBound), true});
    }
    count_ = static_cast<std::uint32_t>(parts_.size());
  }
  index_ = 0;
  return count_ == 0 ? STAT_FATAL_PARSE : STAT_OK;
}

void MailMessage::Collect(GMimeObject* node, int depth) {
  if (node == nullptr) return;
  if (!HasField(node, "Content-Type")) {
    parts_.push_back({node, false, HoldsLostPart(RawBody(node))});
    return;
  }
  const bool container = GMIME_IS_MULTIPART(node) || GMIME_IS_MESSAGE_PART(node);
  if (container && depth >= plugin_limits::kMailMaxDepth) {
    parts_.push_back({node, true});
    return;
  }
  if (GMIME_IS_MULTIPART(node)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(node);
    const int count = g_mime_multipart_get_count(multipart);
    CollectUnplaced(node, g_mime_multipart_get_prologue(multipart), count == 0);
    for (int i = 0; i < count; ++i) Collect(g_mime_multipart_get_part(multipart, i), depth + 1);
    CollectUnplaced(node, g_mime_multipart_get_epilogue(multipart), false);
  } else if (GMIME_IS_MESSAGE_PART(node)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(node));
    if (inner != nullptr) Collect(g_mime_message_get_mime_part(inner), depth + 1);
  } else {
    parts_.push_back({node, false, MayHoldLostParts(node) && HoldsLostPart(RawBody(node))});
  }
}

void MailMessage::CollectUnplaced(GMimeObject* node, const char* text, bool noParts) {
  if (text == nullptr) return;
  const std::string_view unplaced(text);
  // A multipart whose delimiters took nothing lost all of its text.
  const bool lost = noParts ? unplaced.find_first_not_of(" \t\r\n") != std::string_view::npos : HoldsLostPart(unplaced);
  if (lost) parts_.push_back({node, false, true, text});
}

bool MailMessage::Step() {
  if (index_ < count_) ++index_;
  return index_ < count_;
}

void MailMessage::Select(std::uint32_t i) { index_ = std::min(i, count_); }

std::uint32_t MailMessage::Content(const std::string*& bytes) {
  bytes = &decoded_;
  if (!HasCurrent()) return STAT_FAILED;
  if (decodedIndex_ == index_) return decodedStatus_;
  decodedIndex_ = index_;
  decoded_.clear();
  decodedStatus_ = STAT_FAILED;
  if (uuencodeMode_) {
    decoded_ = index_ == 0 ? uu_.text : uu_.data;
    return decodedStatus_ = STAT_OK;
  }
  const Leaf& leaf = parts_[index_];
  if (leaf.unplaced != nullptr) {
    decoded_ = leaf.unplaced;
    return decodedStatus_ = STAT_FATAL_PARSE;
  }
  if (leaf.tooDeep) {
    // Offered whole, and reported as past the bound when read.
    char* text = g_mime_object_to_string(leaf.object, nullptr);
    if (text != nullptr) decoded_ = text;
    g_free(text);
    return decodedStatus_ = STAT_FATAL_LIMIT;
  }
  if (!GMIME_IS_PART(leaf.object)) return decodedStatus_;
  const char* field = g_mime_object_get_header(leaf.object, "Content-Transfer-Encoding");
  const std::string encoding = field == nullptr ? "7bit" : Lower(Trim(field));
  // uuencoded parts are decoded by the kit as the others are.
  if (encoding != "" && encoding != "7bit" && encoding != "8bit" && encoding != "binary" &&
      encoding != "quoted-printable" && encoding != "base64" && encoding != "x-uuencode" && encoding != "uuencode" &&
      encoding != "x-uue")
    return decodedStatus_;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(leaf.object));
  if (content != nullptr) {
    GMimeStream* out = g_mime_stream_mem_new();
    const gint64 written = g_mime_data_wrapper_write_to_stream(content, out);
    decoded_ = StreamBytes(out);
    g_object_unref(out);
    if (written < 0) {
      decoded_.clear();
      return decodedStatus_;
    }
  }
  const std::string charset = Charset(leaf.object);
  std::string converted;
  if (!charset.empty() && Convert(decoded_, "UTF-8", g_mime_charset_iconv_name(charset.c_str()), converted))
    decoded_.swap(converted);
  return decodedStatus_ = leaf.damaged ? STAT_FATAL_PARSE : STAT_OK;
}

std::string MailMessage::PartName(std::uint32_t i) const {
  if (uuencodeMode_) return i == 1 ? uu_.name : std::string();
  if (i >= parts_.size()) return {};
  GMimeObject* object = parts_[i].object;
  if (HasField(object, "Content-Type")) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const char* name = type == nullptr ? nullptr : g_mime_content_type_get_parameter(type, "name");
    if (name != nullptr && *name != 0) return name;
  }
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  const char* file =
      disposition == nullptr ? nullptr : g_mime_content_disposition_get_parameter(disposition, "filename");
  if (file != nullptr && *file != 0) return file;
  const char* description = g_mime_object_get_header(object, "Content-Description");
  return description == nullptr ? std::string() : std::string(description);
}

std::string MailMessage::Name() const {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "EmbeddedItem_%u_", index_);
  return std::string(prefix) + PartName(index_);
}

bool MailMessage::Replace(const std::uint8_t* data, std::size_t size) {
  if (!HasCurrent()) return false;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Invalidate();
  if (uuencodeMode_) {
    if (index_ == 0) {
      uu_.text = bytes;
      uuTextReplaced_ = true;
    } else {
      uu_.data = bytes;
    }
    return true;
  }
  const Leaf& leaf = parts_[index_];
  if (leaf.tooDeep || leaf.unplaced != nullptr || !GMIME_IS_PART(leaf.object)) return false;
  GMimeObject* object = leaf.object;
  g_mime_object_set_header(object, "Content-Disposition", "attachment", nullptr);
  if (HasField(object, "Content-Transfer-Encoding"))
    g_mime_object_set_header(object, "Content-Transfer-Encoding", "", nullptr);
  g_mime_object_remove_header(object, "Content-ID");
  std::string body = bytes;
  const std::string charset = HasField(object, "Content-Type") ? Charset(object) : std::string();
  std::string converted;
  if (!charset.empty() && Convert(body, g_mime_charset_iconv_name(charset.c_str()), "UTF-8", converted))
    body.swap(converted);
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(body.data(), body.size());
  GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
  g_mime_part_set_content(GMIME_PART(object), content);
  g_object_unref(content);
  g_object_unref(stream);
  return true;
}

}  // namespace mimesplit
