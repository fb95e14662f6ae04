#pragma once
// The two file forms of a property list and the date forms they share; used by plist.cpp only.
// Readers walk with a stack of their own and stop at kMaxDepth nested arrays and dictionaries,
// so hostile input can neither exhaust the stack nor make the reader work long before it refuses.

#include "platform/plist/plist.h"

#include <string>
#include <string_view>

namespace orvik::plist::format {

// Far deeper than any property list the suite reads or writes.
constexpr std::size_t kMaxDepth = 128;

ReadResult readXml(std::string_view bytes);
ReadResult readBinary(std::string_view bytes);
// The text of a list; *refusal (when given) says why it would not read back as the same
// value (text XML cannot carry, nesting past kMaxDepth), and stays empty when it would.
std::string writeXml(const Value& value, std::string* refusal = nullptr);

// ISO 8601 in UTC, "2023-11-14T22:13:20Z", in whole seconds (a fraction is dropped, earlier in time); the
// reader also takes a fraction of up to nine digits.
std::string dateToText(Date date);
std::optional<Date> dateFromText(std::string_view text);
// Binary lists count seconds, as a double, from 2001-01-01 UTC.
std::optional<Date> dateFromReferenceSeconds(double seconds);

}  // namespace orvik::plist::format
