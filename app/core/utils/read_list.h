#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace tarnovella {

// Writes the log line of a stored record that a list read leaves out: "⚠️ <what> <id> could not be read and
// is left out: <reason>".
void logUnreadableRecord(const QString& what, const QString& id, const QString& reason);

// The text of an error caught while reading a stored record.
QString unreadableReason(const std::exception_ptr& error);

// The records of a list read, and how many stored records it left out because they did not read. Other
// writers (the public web app among them) write these documents too, so one damaged record must never hide
// the rest: each is left out, logged with its document id and the reason, and counted, so that the screen
// can say how many could not be read. A failed query is no list: it stays a failure.
template <typename T>
class ReadList : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  ReadList() = default;
  ReadList(std::vector<T> items, int unreadable = 0)  // NOLINT: a plain list left nothing out
      : std::vector<T>(std::move(items)), unreadable(unreadable) {}

  // Adds the record that `read` makes (no arguments, gives a T), or leaves it out when reading throws.
  template <typename Read>
  void readOrLeaveOut(const QString& what, const QString& id, Read&& read) {
    if (std::optional<T> record = tryRead(what, id, std::forward<Read>(read))) this->push_back(std::move(*record));
  }
  // The record that `read` makes, or nothing when reading throws: then it is left out (logged and counted).
  template <typename Read>
  std::optional<T> tryRead(const QString& what, const QString& id, Read&& read) {
    std::exception_ptr error;
    try {
      return std::optional<T>(std::forward<Read>(read)());
    } catch (...) {
      error = std::current_exception();
    }
    leaveOut(what, id, unreadableReason(error));
    return std::nullopt;
  }
  void leaveOut(const QString& what, const QString& id, const QString& reason) {
    logUnreadableRecord(what, id, reason);
    ++unreadable;
  }

  // The same count over a list of another kind of record (entities made from models, say).
  template <typename U, typename Convert>
  ReadList<U> mapped(Convert&& convert) const {
    ReadList<U> out;
    out.reserve(this->size());
    for (const T& item : *this) out.push_back(convert(item));
    out.unreadable = unreadable;
    return out;
  }

  bool operator==(const ReadList&) const = default;

  int unreadable = 0;
};

// What a screen says of a read that left records out: "1 album could not be read", "3 albums could not be
// read"; nothing when it left none out.
QString unreadableNotice(int count, const QString& one, const QString& many);

}  // namespace tarnovella
