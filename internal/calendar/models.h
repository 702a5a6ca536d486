// The calendar's records: the event as stored and handed out, the two requests that carry a
// client's input, the store's error values and the text form of a date.
//
// All of these are plain values: copies are independent and a value may be read from any
// thread. The error objects are made once; compare them by address, never by text.
#ifndef INTERNAL_CALENDAR_MODELS_H_
#define INTERNAL_CALENDAR_MODELS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace calendar {

// Event is one calendar entry. Date is 00:00:00 UTC of the event's day.
struct Event {
  std::int64_t ID = 0;      // given by the store: 1, 2, 3, ... in order of creation
  std::int64_t UserID = 0;  // the owner; never 0 for a stored event
  std::chrono::sys_days Date{};
  std::string Title;  // never empty for a stored event; any bytes

  friend bool operator==(const Event&, const Event&) = default;
};

// CreateEventRequest is the input of a creation; Date is in the date text form (ParseDate).
struct CreateEventRequest {
  std::int64_t UserID = 0;
  std::string Date;
  std::string Title;
};

// UpdateEventRequest is the input of an update: ID names the event to change; an empty Date or
// Title keeps the stored one. The owner cannot be changed.
struct UpdateEventRequest {
  std::int64_t ID = 0;
  std::string Date;
  std::string Title;
};

// StoreError is one kind of store failure; text is what a client is shown.
struct StoreError {
  std::string_view text;
};

// The store's errors. Being inline variables, each is one object with one address in the whole
// program, which is what callers compare against.
inline constexpr StoreError ErrEventNotFound{"event not found"};
inline constexpr StoreError ErrInvalidDate{"invalid date"};
inline constexpr StoreError ErrInvalidInput{"invalid input"};

// StoreResult is a store operation's answer: a value, or an error and a default value.
template <class T>
struct [[nodiscard]] StoreResult {
  T value{};                        // meaningful only when err == nullptr
  const StoreError* err = nullptr;  // &ErrEventNotFound, &ErrInvalidDate, ... or nullptr
};

// ParseDate reads the date text form "YYYY-MM-DD": exactly ten characters, a four-digit year
// 0000-9999, a two-digit month 01-12 and a two-digit day that exists in that month (proleptic
// Gregorian calendar, so 0000 is a leap year). No sign, blank, time of day or zone is accepted.
// Returns the day, or nullopt for any other text.
std::optional<std::chrono::sys_days> ParseDate(std::string_view text);

}  // namespace calendar

#endif  // INTERNAL_CALENDAR_MODELS_H_
