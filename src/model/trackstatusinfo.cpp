/*
 * Builds, on first use, one table of track statuses, each row holding its bit value, a text id, a
 * translated label and a colour. A map keyed by value points into those rows, and a list derived
 * from it gives the same rows in ascending value order for lookups by position. Labels are
 * translated once, when the table is built.
 */
#include "model/trackstatusinfo.h"

#include <QCoreApplication>
#include <QMap>
#include <QVector>

namespace {

const QMap<int, const TrackStatusInfo *> &statusMap()
{
    static const QMap<int, const TrackStatusInfo *> map = [] {
        const auto row = [](TrackStatus status, const char *id, const char *label, QColor color) {
            // Labels are looked up in the "QObject" context, matching the QT_TRANSLATE_NOOP marks
            // below.
            return TrackStatusInfo{static_cast<int>(status), QString::fromLatin1(id),
                                   QCoreApplication::translate("QObject", label), color};
        };
        // Rows live until exit; the map points into this array.
        static const TrackStatusInfo rows[] = {
            row(TrackStatus::Unknown, "unknown", QT_TRANSLATE_NOOP("QObject", "Unknown"), Qt::transparent),
            row(TrackStatus::Unsure, "unsure", QT_TRANSLATE_NOOP("QObject", "Unsure"), Qt::lightGray),
            row(TrackStatus::AlreadyFixed, "alreadyfixed", QT_TRANSLATE_NOOP("QObject", "Already Fixed"),
                Qt::darkGreen),
            row(TrackStatus::ReadyToFix, "readytofix", QT_TRANSLATE_NOOP("QObject", "Ready to Fix"), Qt::green),
            row(TrackStatus::NeedsFixing, "needsfixing", QT_TRANSLATE_NOOP("QObject", "Needs Fixing"), Qt::yellow),
            row(TrackStatus::CannotFix, "cannotfix", QT_TRANSLATE_NOOP("QObject", "Cannot Fix"), Qt::red),
            row(TrackStatus::ErrorFixing, "errorfixing", QT_TRANSLATE_NOOP("QObject", "Error Fixing"), Qt::darkRed),
            row(TrackStatus::Fixed, "fixed", QT_TRANSLATE_NOOP("QObject", "Fixed"), Qt::blue),
            row(TrackStatus::DontFix, "dontfix", QT_TRANSLATE_NOOP("QObject", "Don't Fix"), Qt::cyan),
            row(TrackStatus::Mixed, "mixed", QT_TRANSLATE_NOOP("QObject", "Mixed"), Qt::darkGray),
            row(TrackStatus::Missing, "missing", QT_TRANSLATE_NOOP("QObject", "Missing"), Qt::darkRed),
            row(TrackStatus::Duplicate, "duplicate", QT_TRANSLATE_NOOP("QObject", "Duplicate"), QColor(255, 102, 0)),
            row(TrackStatus::DontRemove, "dontremove", QT_TRANSLATE_NOOP("QObject", "Don't Remove"),
                QColor(0, 102, 255)),
            row(TrackStatus::Removed, "removed", QT_TRANSLATE_NOOP("QObject", "Removed"), QColor(102, 255, 0)),
        };
        QMap<int, const TrackStatusInfo *> m;
        for (const TrackStatusInfo &info : rows) {
            // Values are distinct bits, so no row replaces another and the map holds all 14.
            m.insert(info.value, &info);
        }
        return m;
    }();
    return map;
}

const QVector<const TrackStatusInfo *> &statusList()
{
    // QMap::values() follows ascending keys: index 0 is Unknown (1), index 13 is Removed (8192).
    static const QVector<const TrackStatusInfo *> list = statusMap().values().toVector();
    return list;
}

} // namespace

const TrackStatusInfo *trackStatusInfo(int value)
{
    // A mask of several statuses, such as 3 (Unknown|Unsure), is no key and yields null.
    return statusMap().value(value, nullptr);
}

const TrackStatusInfo *trackStatusInfoAt(int index)
{
    return statusList().at(index);
}

int trackStatusCount()
{
    // The list is built from this map, so both have the same size.
    return statusMap().size();
}
