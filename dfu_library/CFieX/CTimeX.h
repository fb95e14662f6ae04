/*
 * Does time arithmetic in whole seconds. A span keeps its sign and magnitude apart and joins them
 * when its total is asked for; sums and differences use that signed total, while multiplication
 * works on the two parts. Subtracting one time from another gives a span, and adding or
 * subtracting a span moves a time.
 */
#pragma once
// A calendar time in seconds since 1970 and a signed span of seconds.

#include <compare>
#include <cstdint>

class CTimeSpanX {
public:
    CTimeSpanX() = default;
    CTimeSpanX(std::int64_t seconds)
        : negative_(seconds < 0), magnitude_(seconds < 0 ? std::uint64_t(-seconds) : std::uint64_t(seconds)) {}
    std::int64_t GetTotalSeconds() const { return negative_ ? -std::int64_t(magnitude_) : std::int64_t(magnitude_); }
    bool IsNegative() const { return negative_; }
    CTimeSpanX& operator*=(std::int64_t n) {
        // The parts are handled separately: -5 times -3 makes the magnitude 15 and flips the sign
        // to positive.
        magnitude_ *= std::uint64_t(n < 0 ? -n : n);
        if (n < 0)
            negative_ = !negative_;
        return *this;
    }
    CTimeSpanX operator*(std::int64_t n) const {
        CTimeSpanX r(*this);
        r *= n;
        return r;
    }
    CTimeSpanX operator-() const { return CTimeSpanX(-GetTotalSeconds()); }
    CTimeSpanX operator+(const CTimeSpanX& o) const { return CTimeSpanX(GetTotalSeconds() + o.GetTotalSeconds()); }
    CTimeSpanX operator-(const CTimeSpanX& o) const { return CTimeSpanX(GetTotalSeconds() - o.GetTotalSeconds()); }

private:
    bool negative_ = false;
    std::uint64_t magnitude_ = 0;
};

class CTimeX {
public:
    CTimeX() = default;
    // Not explicit, so a plain number of seconds converts to a time.
    CTimeX(std::int64_t seconds) : seconds_(seconds) {}
    CTimeX& operator=(std::int64_t seconds) {
        seconds_ = seconds;
        return *this;
    }
    std::int64_t GetTime() const { return seconds_; }
    static CTimeX GetCurrentTime();
    friend auto operator<=>(const CTimeX&, const CTimeX&) = default;

    CTimeX& operator+=(const CTimeSpanX& span) {
        seconds_ += span.GetTotalSeconds();
        return *this;
    }
    CTimeX& operator-=(const CTimeSpanX& span) {
        seconds_ -= span.GetTotalSeconds();
        return *this;
    }
    CTimeX operator+(const CTimeSpanX& span) const { return CTimeX(seconds_ + span.GetTotalSeconds()); }
    CTimeX operator-(const CTimeSpanX& span) const { return CTimeX(seconds_ - span.GetTotalSeconds()); }
    // Negative when other is later: 100 - 160 gives a span of -60.
    CTimeSpanX operator-(const CTimeX& other) const { return CTimeSpanX(seconds_ - other.seconds_); }

private:
    std::int64_t seconds_ = 0;
};
