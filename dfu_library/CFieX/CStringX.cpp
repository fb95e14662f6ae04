/*
 * Carries out the editing, searching and formatting of a wide text, and converts between wide text
 * and UTF-8. The string methods work on one std::wstring, and search results are narrowed to 32
 * bits with its "not found" mapped to npos. Both conversions treat a wchar_t as a whole code point
 * and put U+FFFD in place of what cannot be represented.
 */
#include "dfu_library/CFieX/CStringX.h"

#include <cstdarg>
#include <cwchar>
#include <cwctype>
#include <vector>

void CStringX::assign(const wchar_t* text, std::uint32_t count) {
    // The length becomes count whatever the text holds: L"ab" with count 4 gives 'a', 'b' and two
    // zeros. Building a separate string lets text point into this object's own storage.
    std::wstring copy(count, L'\0');
    for (std::uint32_t i = 0; text && i < count && text[i]; ++i)
        copy[i] = text[i];
    text_ = std::move(copy);
}

CStringX& CStringX::operator=(const wchar_t* text) {
    text_ = text ? text : L"";
    return *this;
}

CStringX& CStringX::operator+=(const wchar_t* text) {
    if (text)
        text_ += text;
    return *this;
}

CStringX& CStringX::operator+=(const CStringX& other) {
    text_ += other.text_;
    return *this;
}

CStringX& CStringX::operator+=(wchar_t c) {
    text_ += c;
    return *this;
}

CStringX& CStringX::operator*=(std::uint32_t n) {
    std::wstring repeated;
    repeated.reserve(text_.size() * n);
    // Repeats into a separate string, since appending text_ to itself would double it each round.
    // With n = 0 the text becomes empty.
    for (std::uint32_t i = 0; i < n; ++i)
        repeated += text_;
    text_ = std::move(repeated);
    return *this;
}

CStringX CStringX::combine(const CStringX& a, const CStringX& b) {
    CStringX r(a);
    r.text_ += b.text_;
    return r;
}

int CStringX::compare(const CStringX& other) const {
    // Comparison stops at the first zero character, so a text padded with zeros by assign equals
    // the unpadded one.
    return std::wcscmp(text_.c_str(), other.text_.c_str());
}

wchar_t* CStringX::GetBuffer(std::uint32_t n) {
    if (!text_.empty() && text_.capacity() >= n)
        return text_.data();
    text_.resize(n);
    return text_.data();
}

void CStringX::ReleaseBuffer(std::uint32_t n) {
    text_.resize(n);
}

void CStringX::ReleaseBuffer() {
    text_.resize(std::wcslen(text_.c_str()));
}

std::uint32_t CStringX::Format(const wchar_t* format, ...) {
    text_.clear();
    if (!format)
        return 0;
    // vswprintf reports only failure, not the size it needed, so larger buffers are tried in turn.
    for (std::size_t size = 256; size <= formatLimit; size *= 2) {
        std::vector<wchar_t> buffer(size);
        va_list args;
        // A va_list is used up by the call, so each attempt starts its own.
        va_start(args, format);
        const int n = std::vswprintf(buffer.data(), size, format, args);
        va_end(args);
        if (n >= 0 && std::size_t(n) < size) {
            text_.assign(buffer.data(), std::size_t(n));
            break;
        }
    }
    return GetLength();
}

void CStringX::Delete(std::uint32_t index, std::uint32_t count) {
    // erase throws for an index past the end; this makes it a no-op. A count beyond the end is cut
    // by erase itself.
    if (count == 0 || index >= text_.size())
        return;
    text_.erase(index, count);
}

std::uint32_t CStringX::Find(const wchar_t* text, std::uint32_t start) const {
    if (!text)
        return npos;
    auto at = text_.find(text, start);
    return at == std::wstring::npos ? npos : std::uint32_t(at);
}

std::uint32_t CStringX::Find(wchar_t c, std::uint32_t start) const {
    auto at = text_.find(c, start);
    return at == std::wstring::npos ? npos : std::uint32_t(at);
}

std::uint32_t CStringX::FindOneOf(const wchar_t* set, std::uint32_t start) const {
    if (!set)
        return npos;
    auto at = text_.find_first_of(set, start);
    return at == std::wstring::npos ? npos : std::uint32_t(at);
}

CStringX CStringX::Left(std::uint32_t n) const {
    return CStringX(text_.substr(0, n));
}

CStringX CStringX::Right(std::uint32_t n) const {
    // The test keeps the subtraction from wrapping. For L"abcde" and n = 2 the copy starts at 3
    // and gives L"de".
    return n >= text_.size() ? *this : CStringX(text_.substr(text_.size() - n));
}

CStringX CStringX::Mid(std::uint32_t start) const {
    // substr throws when start is past the end, hence the empty text here.
    return start >= text_.size() ? CStringX() : CStringX(text_.substr(start));
}

CStringX CStringX::Mid(std::uint32_t start, std::uint32_t n) const {
    return start >= text_.size() ? CStringX() : CStringX(text_.substr(start, n));
}

void CStringX::TrimRight() {
    while (!text_.empty() && std::iswspace(wint_t(text_.back())))
        text_.pop_back();
}

void CStringX::MakeUpper() {
    for (auto& c : text_)
        c = wchar_t(std::towupper(wint_t(c)));
}

void CStringX::MakeLower() {
    for (auto& c : text_)
        c = wchar_t(std::towlower(wint_t(c)));
}

CStringX CStringX::FromUtf8(const char* text) {
    std::wstring out;
    auto bytes = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*bytes) {
        const unsigned char lead = *bytes++;
        // The lead byte's high bits give the number of bytes that follow; 4 marks a byte that
        // cannot start a sequence.
        unsigned follow = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : 4;
        std::uint32_t c = follow == 0 ? lead : follow == 1 ? lead & 0x1F : follow == 2 ? lead & 0x0F : lead & 0x07;
        bool bad = follow == 4;
        for (unsigned i = 0; !bad && i < follow; ++i) {
            // The offending byte is not consumed, so decoding resumes with it. The terminating
            // zero fails this test too, which keeps a truncated sequence from reading past the
            // end.
            if ((*bytes & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            // E2 82 AC: the lead leaves 0x02, then 0x82, then 0x20AC.
            c = (c << 6) | (*bytes++ & 0x3F);
        }
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        // bad must be tested first, because least has no entry for follow = 4. The minimum rejects
        // overlong forms: C0 80 decodes to 0, below 0x80.
        if (bad || c < least[follow] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        out += wchar_t(c);
    }
    return CStringX(std::move(out));
}

Utf8::Utf8(const wchar_t* text) {
    for (; text && *text; ++text) {
        std::uint32_t c = std::uint32_t(*text);
        // Surrogates and values above 0x10FFFF have no UTF-8 form.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            text_ += char(c);
        } else if (c < 0x800) {
            text_ += char(0xC0 | (c >> 6));
            text_ += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4 + 6 + 6 bits: 0x20AC becomes E2 82 AC.
            text_ += char(0xE0 | (c >> 12));
            text_ += char(0x80 | ((c >> 6) & 0x3F));
            text_ += char(0x80 | (c & 0x3F));
        } else {
            text_ += char(0xF0 | (c >> 18));
            text_ += char(0x80 | ((c >> 12) & 0x3F));
            text_ += char(0x80 | ((c >> 6) & 0x3F));
            text_ += char(0x80 | (c & 0x3F));
        }
    }
}
