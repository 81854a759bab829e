/*
 * Formats a date-time as the status bar's zero-padded month/day hour:minute stamp, either for a
 * given moment or for the current time.
 */
#include "console/now_stamp.h"

namespace mirant::console {

QString NowStamp(const QDateTime& when) {
    const QDate date = when.date();
    const QTime time = when.time();
    return QString::asprintf("%.2d/%.2d %.2d:%.2d", date.month(), date.day(), time.hour(),
                             time.minute());
}

QString NowStamp() { return NowStamp(QDateTime::currentDateTime()); }

}  // namespace mirant::console
