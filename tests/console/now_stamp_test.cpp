/*
 * Checks that NowStamp renders a date and time as zero-padded month/day hour:minute, dropping the
 * year and the seconds.
 */
#include "console/now_stamp.h"

#include <gtest/gtest.h>

namespace mirant::console {
namespace {

TEST(NowStampTest, MonthDayHourMinuteWithLeadingZeros) {
    struct Case {
        QDate date;
        QTime time;
        const char* expected;
    };
    // 09:05:59 still gives 09:05, so seconds are cut off, not rounded into the minute.
    const Case cases[] = {
        {QDate(2024, 3, 7), QTime(9, 5, 59), "03/07 09:05"},
        {QDate(2023, 12, 31), QTime(23, 59), "12/31 23:59"},
        {QDate(2025, 1, 1), QTime(0, 0), "01/01 00:00"},
        {QDate(2024, 10, 15), QTime(13, 40), "10/15 13:40"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NowStamp(QDateTime(c.date, c.time)).toStdString(), c.expected)
            << c.date.toString(Qt::ISODate).toStdString();
    }
}

}  // namespace
}  // namespace mirant::console
