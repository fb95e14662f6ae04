#pragma once
// Whether bytes are well-formed UTF-8 (Unicode's table of well-formed byte sequences: no overlong forms,
// no surrogates, nothing past U+10FFFF, no sequence cut short at the end). Plain ASCII is checked eight
// bytes at a time. Pure function; any thread.
//   if (!orvik::bytes::isUtf8(text)) return refuse("not UTF-8");

#include <string_view>

namespace orvik::bytes {

bool isUtf8(std::string_view bytes);

}  // namespace orvik::bytes
