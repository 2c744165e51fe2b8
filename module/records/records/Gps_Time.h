// Gps_Time: a point on the GPS time scale as a 16-bit week number and the
// seconds within that week. Only Norm and the shifting operators keep the
// seconds inside one week; the week wraps modulo 65536.
#pragma once

#include "records/Export.h"

class QZ_EXPORT Gps_Time {
public:
    // Week 0, second 0.
    Gps_Time();
    // Stored as given, not normalised.
    Gps_Time(unsigned short week, double seconds);
    // Splits seconds since the GPS epoch; a negative count keeps negative
    // seconds and a wrapped week.
    Gps_Time(double secondsSinceEpoch);
    Gps_Time(const Gps_Time& other);
    Gps_Time& operator=(const Gps_Time& other);

    // The week read as unsigned, times the week length, plus the seconds.
    double secondsSinceGPS() const;
    // Carries whole weeks between the seconds and the week number.
    void Norm();

    Gps_Time& operator+=(double seconds);
    Gps_Time& operator-=(double seconds);
    // Normalised copies; the operand keeps its fields.
    Gps_Time operator+(double seconds);
    Gps_Time operator-(double seconds);

    // Seconds from the other time to this one. The weeks are not wrapped
    // here, and neither side needs to be normalised.
    double operator-(const Gps_Time& other) const;
    // Exact comparisons of the difference with zero: 1 or 0.
    int operator<(const Gps_Time& other) const;
    int operator<=(const Gps_Time& other) const;
    int operator>(const Gps_Time& other) const;
    int operator>=(const Gps_Time& other) const;
    int operator==(const Gps_Time& other) const;
    int operator!=(const Gps_Time& other) const;

    double m_dSeconds;
    unsigned short m_nWeek;
};
