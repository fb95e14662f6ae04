#pragma once
// A wide-character text (std::wstring underneath) with the operations of a desktop class library's
// string; and Utf8, the file-system form of a wide text. Indexes and counts are 32-bit; "not found" is
// 0xFFFFFFFF. Format() grows its buffer from 256 characters by doubling up to formatLimit characters,
// and gives the empty text when the output does not fit (or cannot be encoded) by then.

#include <cstdint>
#include <string>

class CStringX {
public:
    static constexpr std::uint32_t npos = 0xFFFFFFFF;
    static constexpr std::size_t formatLimit = 1 << 20;

    CStringX() = default;
    CStringX(const wchar_t* text) : text_(text ? text : L"") {}
    // A count of characters; copying stops at a zero character and the rest is zeros.
    CStringX(const wchar_t* text, std::uint32_t count) { assign(text, count); }
    explicit CStringX(std::wstring text) : text_(std::move(text)) {}

    void assign(const wchar_t* text, std::uint32_t count);
    CStringX& operator=(const wchar_t* text);
    CStringX& operator+=(const wchar_t* text);
    CStringX& operator+=(const CStringX& other);
    CStringX& operator+=(wchar_t c);
    CStringX& operator*=(std::uint32_t n);

    friend CStringX operator+(const CStringX& a, const CStringX& b) { return combine(a, b); }
    friend CStringX operator+(const CStringX& a, const wchar_t* b) { return combine(a, CStringX(b)); }
    friend CStringX operator+(const wchar_t* a, const CStringX& b) { return combine(CStringX(a), b); }
    friend CStringX operator+(const CStringX& a, wchar_t c) {
        CStringX r(a);
        r += c;
        return r;
    }
    friend auto operator<=>(const CStringX& a, const CStringX& b) { return a.compare(b) <=> 0; }
    friend bool operator==(const CStringX& a, const CStringX& b) { return a.compare(b) == 0; }

    operator const wchar_t*() const { return text_.c_str(); }
    const std::wstring& str() const { return text_; }

    bool IsEmpty() const { return text_.empty(); }
    std::uint32_t GetLength() const { return std::uint32_t(text_.size()); }
    void Empty() { text_.clear(); }
    // A buffer of at least n characters (plus terminator) to write into; ReleaseBuffer then sets the length.
    wchar_t* GetBuffer(std::uint32_t n);
    void ReleaseBuffer(std::uint32_t n);
    void ReleaseBuffer();
    // Returns the length of the text made.
    std::uint32_t Format(const wchar_t* format, ...);
    void Delete(std::uint32_t index, std::uint32_t count);
    std::uint32_t Find(const wchar_t* text, std::uint32_t start = 0) const;
    std::uint32_t Find(wchar_t c, std::uint32_t start = 0) const;
    std::uint32_t FindOneOf(const wchar_t* set, std::uint32_t start = 0) const;
    CStringX Left(std::uint32_t n) const;
    CStringX Right(std::uint32_t n) const;
    CStringX Mid(std::uint32_t start) const;
    CStringX Mid(std::uint32_t start, std::uint32_t n) const;
    void TrimRight();
    void MakeUpper();
    void MakeLower();

    static CStringX combine(const CStringX& a, const CStringX& b);
    // The wide form of a UTF-8 text (a path handed over by the controllers); bad sequences give U+FFFD.
    static CStringX FromUtf8(const char* text);

private:
    int compare(const CStringX& other) const;
    std::wstring text_;
};

// A wide text in the file system's form (UTF-8).
class Utf8 {
public:
    explicit Utf8(const wchar_t* text);
    const char* c_str() const { return text_.c_str(); }
    operator const char*() const { return text_.c_str(); }

private:
    std::string text_;
};
