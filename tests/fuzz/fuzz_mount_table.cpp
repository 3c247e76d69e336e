// Any bytes as /proc/self/mountinfo. Home comes first, and every place after it is an absolute
// path listed once.

#include <QSet>

#include <sys/sysmacros.h>

#include "engine/fs/mount_places.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QHash<quint64, QString> labels{{makedev(8, 17), QStringLiteral("Data")}};
    const QByteArray mountInfo(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<Place> places = placesFrom(mountInfo, "/home/alice", {}, labels);
    FUZZ_CHECK(!places.isEmpty());
    FUZZ_CHECK(places.first().path == "/home/alice");
    QSet<QByteArray> seen;
    for (const Place &place : places) {
        FUZZ_CHECK(place.path.startsWith('/'));
        FUZZ_CHECK(!seen.contains(place.path));
        seen.insert(place.path);
    }
    return 0;
}
