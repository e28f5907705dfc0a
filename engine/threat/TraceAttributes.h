// A trace element's `attr` children, gathered in one walk over them so that a trace
// class reads each of its attributes without walking the children again.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "engine/common/XMLParser/CustomXMLParser.h"

class TraceAttributes {
 public:
  // Nothing is gathered without a parser, from a null element, or from an element still
  // waiting for a parent: every lookup then fails.
  TraceAttributes(const CustomXMLParser* parser, XmlNode element);
  // Nothing gathered yet: the caller adds the children itself, in document order.
  TraceAttributes() : usable_(true) {}
  TraceAttributes(const TraceAttributes&) = delete;
  TraceAttributes& operator=(const TraceAttributes&) = delete;

  enum class Lookup {
    kFound,
    kMissing,   // no `attr` child carries the name
    kNoValue,   // the first that carries it has no `v`
    kBadInput,  // no parser or element, or a name no child may be asked by
  };
  // The `v` text of the first `attr` child whose `n` is exactly name; later children
  // with the same name never count. The text lives as long as the document.
  Lookup Find(std::string_view name, std::string_view& value) const;

  // Whether a missing attribute's debug line can go anywhere: asked once for all the
  // lookups of one trace.
  bool Quiet() const;

  // One `attr` child: its `n`, and its `v` when it has one. Both must outlive every
  // lookup.
  void Add(std::string_view name, std::string_view value) {
    Add({name.data(), name.size(), value.data(), value.size(), true, Refused(name)});
  }
  // The same for a name its reader knows to hold no quote and no NUL, which Add would
  // look for.
  void AddPlainName(std::string_view name, std::string_view value) {
    Add({name.data(), name.size(), value.data(), value.size(), true, false});
  }
  void AddWithoutValue(std::string_view name) { Add({name.data(), name.size(), nullptr, 0, false, Refused(name)}); }

 private:
  // Plain pointers and lengths: an array of these is left unfilled.
  struct Entry {
    const char* name;
    std::size_t nameLength;
    const char* value;
    std::size_t valueLength;
    bool hasValue;  // false: the child has no `v`
    bool refused;   // the name is one no lookup may ask by
  };
  // A name holding a quote or a NUL: no attribute the writer makes has one.
  static bool Refused(std::string_view name);
  void Add(const Entry& entry) {
    if (held_ < kHeld) {
      entries_[held_++] = entry;
    } else {
      more_.push_back(entry);
    }
  }
  // Enough for every class's attributes; a hostile document's extra children spill over.
  static constexpr std::size_t kHeld = 16;

  bool usable_ = false;
  // Quiet() once asked: -1 before.
  mutable signed char quiet_ = -1;
  std::size_t held_ = 0;
  // Only the first held_ are ever read: left unfilled, as a trace is read for every one.
  std::array<Entry, kHeld> entries_;
  std::vector<Entry> more_;
};
