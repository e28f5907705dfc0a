// One message held by a context: parsed by the MIME kit (GMime), offered as its leaf body
// parts decoded, or, when it is no multipart message but carries a uuencoded file, as the
// text without the file and the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/mimesplit/UuBlock.h"

typedef struct _GMimeMessage GMimeMessage;
typedef struct _GMimeObject GMimeObject;

namespace mimesplit {

// Starts the kit once per process.
void StartKit();

class MailMessage {
 public:
  MailMessage() = default;
  ~MailMessage();
  MailMessage(const MailMessage&) = delete;
  MailMessage& operator=(const MailMessage&) = delete;

  // Parses the whole text, NUL bytes included: one message, or every message of a mailbox
  // (text that begins with a "From " line). STAT_OK, or STAT_FATAL_PARSE when it cannot be
  // parsed or holds no member. Afterwards the first member is current.
  std::uint32_t Setup(const char* text, std::size_t size);

  std::uint32_t count() const { return count_; }
  // Index of the current member; count() when past the last.
  std::uint32_t index() const { return index_; }
  bool HasCurrent() const { return index_ < count_; }
  // Moves to the next member; false (and none current) after the last.
  bool Step();
  // Makes member i current (i < count()).
  void Select(std::uint32_t i);

  // The current member, decoded: STAT_OK, STAT_FAILED (no member, or it cannot be
  // decoded), STAT_FATAL_LIMIT (a part below the nesting bound, offered whole) or
  // STAT_FATAL_PARSE (text that holds parts of the message lost to damage: a delimiter or
  // header that did not parse; offered as it is, and reported).
  std::uint32_t Content(const std::string*& bytes);
  // The current member's name, UTF-8: "EmbeddedItem_<index>_<part name>".
  std::string Name() const;
  // Replaces the current member's content in the message held here.
  bool Replace(const std::uint8_t* data, std::size_t size);

 private:
  struct Leaf {
    GMimeObject* object;
    bool tooDeep;          // a container below the nesting bound, offered whole
    bool damaged = false;  // holds parts lost to damage
    // Text of a multipart outside its parts (what its delimiters did not take), offered
    // as it is when it holds lost parts.
    const char* unplaced = nullptr;
  };
  // A multipart's text outside its parts, as a member when parts were lost in it.
  void CollectUnplaced(GMimeObject* node, const char* text, bool noParts);
  void Collect(GMimeObject* node, int depth);
  std::string PartName(std::uint32_t i) const;
  void Invalidate() { decodedIndex_ = UINT32_MAX; }

  GMimeMessage* message_ = nullptr;
  // A mailbox's further messages, after the first.
  std::vector<GMimeMessage*> more_;
  std::vector<Leaf> parts_;
  bool uuencodeMode_ = false;
  UuFile uu_;
  bool uuTextReplaced_ = false;
  std::uint32_t count_ = 0;
  std::uint32_t index_ = 0;
  // The current member decoded, kept until the walk moves.
  std::uint32_t decodedIndex_ = UINT32_MAX;
  std::uint32_t decodedStatus_ = 0;
  std::string decoded_;
};

}  // namespace mimesplit
