// The file, string and time support classes: the edge cases the CSR file classes rely on.

#include "dfu_library/CFieX/CFileX.h"
#include "dfu_library/CFieX/CStringListX.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

std::wstring wide(const fs::path& p) {
    return p.wstring();
}

TEST(CStringX, EditingAndSearching) {
    CStringX abc(L"abc");
    // A failed search gives npos, so a result has to be compared with it before it is used as an
    // index.
    EXPECT_EQ(abc.Find(L"zz"), CStringX::npos);
    EXPECT_EQ(abc.Find(L'c'), 2u);
    // Gives the position in the searched text of the first character found in the set: b at 1
    // comes before c at 2, whatever the order within the set.
    EXPECT_EQ(abc.FindOneOf(L"xcb", 0), 1u);
    // Starts and counts past the end are cut to the text rather than refused: Mid(5) of three
    // characters is empty, and Mid(1, 10) gives the two that are left.
    EXPECT_TRUE(abc.Mid(5).IsEmpty());
    EXPECT_EQ(abc.Mid(1, 10).str(), L"bc");
    EXPECT_EQ(abc.Right(10).str(), L"abc");
    EXPECT_EQ(abc.Left(2).str(), L"ab");
    CStringX gone(L"anything");
    gone.Delete(0, 99);
    EXPECT_TRUE(gone.IsEmpty());
    CStringX middle(L"abcdef");
    middle.Delete(2, 2);
    EXPECT_EQ(middle.str(), L"abef");
    // The count is cut to what remains: from index 3 of "abef" only the f can go.
    middle.Delete(3, 99);
    EXPECT_EQ(middle.str(), L"abe");
    // A start beyond the end deletes nothing.
    middle.Delete(9, 1);
    EXPECT_EQ(middle.str(), L"abe");

    CStringX padded(L"abc \t ");
    padded.TrimRight();
    EXPECT_EQ(padded.str(), L"abc");
    CStringX blank(L" \t");
    blank.TrimRight();
    EXPECT_TRUE(blank.IsEmpty());

    CStringX ab(L"ab");
    ab *= 3;
    EXPECT_EQ(ab.str(), L"ababab");
    // Repeating zero times empties the text.
    ab *= 0;
    EXPECT_TRUE(ab.IsEmpty());
    EXPECT_EQ((CStringX(L"x") + L"y" + L'z').str(), L"xyz");
    EXPECT_TRUE(CStringX(L"a") < CStringX(L"b"));
    EXPECT_TRUE(CStringX(L"a") == CStringX(L"a"));

    CStringX counted(L"ab\0cd", 4);  // copying stops at the zero; the rest is zeros
    EXPECT_EQ(counted.GetLength(), 4u);
    EXPECT_EQ(counted.str(), std::wstring(L"ab\0\0", 4));
    CStringX self(L"self");
    // Source and destination are the same object, so the first two characters must survive the
    // string's own rewriting.
    self.assign(self, 2);
    EXPECT_EQ(self.str(), L"se");

    CStringX buffer;
    wcscpy(buffer.GetBuffer(10), L"hello");
    // Without an argument the length is found from the terminating zero that wcscpy wrote, giving
    // 5 although room for 10 was asked for. With an argument the length is set to that number.
    buffer.ReleaseBuffer();
    EXPECT_EQ(buffer.str(), L"hello");
    buffer.ReleaseBuffer(0);
    EXPECT_TRUE(buffer.IsEmpty());
}

TEST(CStringX, FormatGrowsAndStopsAtItsBound) {
    CStringX s;
    EXPECT_EQ(s.Format(L"%d-%ls", 42, L"x"), 4u);
    EXPECT_EQ(s.str(), L"42-x");
    // A thousand characters, to make the formatting buffer grow beyond a short first guess.
    const std::wstring big(1000, L'q');
    s.Format(L"%ls", big.c_str());
    EXPECT_EQ(s.str(), big);
    s.Format(L"%*d", int(CStringX::formatLimit) + 10, 1);  // never fits: the empty text, no endless loop
    EXPECT_TRUE(s.IsEmpty());
    s.Format(L"");
    EXPECT_TRUE(s.IsEmpty());
}

TEST(CStringListX, PositionsWalkAndEdit) {
    CStringListX list;
    // The position returned for b stays usable after a new head is put before it, so InsertAfter
    // can still place c behind b.
    auto b = list.AddTail(CStringX(L"b"));
    list.AddHead(CStringX(L"a"));
    list.InsertAfter(b, CStringX(L"c"));
    EXPECT_EQ(list.GetCount(), 3u);
    auto pos = list.GetHeadPosition();
    std::wstring walked;
    // GetNext returns the text at the position and moves the position on. After the last element
    // the position tests false, which ends the loop.
    while (pos)
        walked += list.GetNext(pos).str();
    EXPECT_EQ(walked, L"abc");
    // Reading from a finished position gives an empty string rather than failing.
    EXPECT_TRUE(list.GetNext(pos).IsEmpty());
    EXPECT_FALSE(list.Find(CStringX(L"zz")));
    list.RemoveAt(list.Find(CStringX(L"b")));
    EXPECT_EQ(list.RemoveTail().str(), L"c");
    EXPECT_EQ(list.RemoveHead().str(), L"a");
    EXPECT_TRUE(list.IsEmpty());
}

TEST(SmartPtr, SharesAndReleasesOnce) {
    // Static because a member function of a local class cannot use the automatic variables of the
    // function around it.
    static int destroyed = 0;
    struct Counted {
        ~Counted() { ++destroyed; }
    };
    {
        SmartPtr<Counted> a(new Counted);
        SmartPtr<Counted> b = a;
        EXPECT_EQ(a.count(), 2);
        Counted* raw = a.get();
        // Taking the raw pointer as a new one would drop a share or start a second count for the
        // same object, and it would then be deleted twice.
        a = raw;  // the pointer it holds: nothing happens
        EXPECT_EQ(b.count(), 2);
        // One owner is left, so the object lives on until b goes out of scope, and the counter
        // reaches exactly 1.
        a.Release();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
    SmartPtr<std::uint8_t, true> bytes(new std::uint8_t[4]{1, 2, 3, 4});
    EXPECT_EQ(bytes[3], 4);
}

class CFileXTest : public ::testing::Test {
protected:
    orvik::testing::TempDir scratch;
    // Declared after scratch because it is initialised from it.
    fs::path dir = scratch.path();
};

TEST_F(CFileXTest, OpenModes) {
    CFileX f;
    const auto path = wide(dir / "a.bin");
    // A share flag alone gives no access, so Open fails and, as the next line shows, creates no
    // file.
    EXPECT_FALSE(f.Open(path.c_str(), CFileX::shareExclusive));  // neither read nor write
    EXPECT_FALSE(fs::exists(dir / "a.bin"));
    EXPECT_FALSE(f.Open(path.c_str(), CFileX::modeRead));
    ASSERT_TRUE(f.Open(path.c_str(), CFileX::modeWrite | CFileX::modeCreate | CFileX::shareExclusive));
    f.Write("0123456789", 10);
    f.Close();
    EXPECT_EQ(fs::file_size(dir / "a.bin"), 10u);
    // modeCreate empties an existing file unless modeNoTruncate is given with it: here the 10
    // bytes stay, and the same call without the flag leaves 0.
    ASSERT_TRUE(f.Open(path.c_str(), CFileX::modeWrite | CFileX::modeCreate | CFileX::modeNoTruncate));
    f.Close();
    EXPECT_EQ(fs::file_size(dir / "a.bin"), 10u);
    ASSERT_TRUE(f.Open(path.c_str(), CFileX::modeWrite | CFileX::modeCreate));
    f.Close();
    EXPECT_EQ(fs::file_size(dir / "a.bin"), 0u);
    // The path is still known after Close.
    EXPECT_EQ(f.GetFilePath().str(), path);
}

TEST_F(CFileXTest, TheReadingPatternOfTheFileClasses) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(dir / "b.bin") << "HEADERDATA0123456789abcdef";
    CFileX f;
    ASSERT_TRUE(f.Open(wide(dir / "b.bin").c_str(), CFileX::modeRead));
    const auto length = f.GetLength();
    EXPECT_EQ(length, 26u);
    // The file has 10 + 16 bytes, so the tail starts at offset 10 and the read takes exactly the
    // last 16.
    f.Seek(-16, CFileX::end);
    char tail[16];
    EXPECT_EQ(f.Read(tail, 16), 16u);
    EXPECT_EQ(std::string(tail, 16), "0123456789abcdef");
    f.Seek(0, CFileX::begin);
    std::vector<char> all(100);
    EXPECT_EQ(f.Read(all.data(), 100), 26u);  // fewer at the end of the file
    EXPECT_THROW(f.Seek(-100, CFileX::begin), CExceptionX);
    CFileX::FileStatus status;
    EXPECT_TRUE(CFileX::GetStatus(wide(dir / "b.bin").c_str(), status));
    EXPECT_EQ(status.m_size, 26);
    EXPECT_FALSE(CFileX::GetStatus(wide(dir / "none").c_str(), status));
    CFileX closed;
    // Asking a file that was never opened for its length or position throws; it does not answer 0.
    EXPECT_THROW(closed.GetLength(), CExceptionX);
    EXPECT_THROW(closed.GetPosition(), CExceptionX);
}

TEST(CMemFileX, ReadsWritesAndSeeks) {
    CMemFileX m;
    EXPECT_EQ(m.GetLength(), 0u);
    EXPECT_EQ(m.GetPosition(), 0u);
    const std::uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    m.Write(ten, 10);
    // Four bytes before the end of ten is position 6, so a read of 8 returns the 4 that are left,
    // starting with the value 6.
    m.Seek(-4, CFileX::end);
    std::uint8_t out[8] = {};
    EXPECT_EQ(m.Read(out, 8), 4u);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(m.GetPosition(), 10u);

    m.Seek(-100, CFileX::end);  // before the start: nothing is read, nothing written
    EXPECT_EQ(m.Read(out, 8), 0u);
    EXPECT_THROW(m.Write(ten, 1), CExceptionX);
    // A negative offset from the beginning is refused at once, whereas one from the end that lands
    // before the start is accepted and shows up only at the next read or write.
    EXPECT_THROW(m.Seek(-1, CFileX::begin), CExceptionX);

    m.Seek(2, CFileX::begin);
    // Shrinking does not move the position: it stays at 2, beyond the new end, where a read
    // returns 0 bytes.
    m.SetLength(0);
    EXPECT_EQ(m.GetPosition(), 2u);
    EXPECT_EQ(m.Read(out, 8), 0u);
    // The image is empty here, so two bytes written at 20 give a length of 22.
    m.Seek(20, CFileX::begin);  // a write past the end grows the image
    m.Write(ten, 2);
    EXPECT_EQ(m.GetLength(), 22u);
}

TEST(CTimeX, ComparesSeconds) {
    CTimeX a(100), b(200);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a != b);
    EXPECT_EQ((b - a).GetTotalSeconds(), 100);
    EXPECT_EQ((a + CTimeSpanX(-50)).GetTime(), 50);
    EXPECT_EQ((CTimeSpanX(-3) * 2).GetTotalSeconds(), -6);
    EXPECT_GT(CTimeX::GetCurrentTime().GetTime(), 1600000000);
}

TEST(Utf8, ConvertsWideText) {
    // The four characters need one, two, three and four bytes in UTF-8, which covers each sequence
    // length.
    EXPECT_STREQ(Utf8(L"a\u00e9\u4e2d\U0001F600").c_str(), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    // A null pointer is taken as an empty text.
    EXPECT_STREQ(Utf8(nullptr).c_str(), "");
}

}  // namespace
