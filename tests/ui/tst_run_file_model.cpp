/*
 * Feeds a RunFileModel with made-up run events and reads its rows back as text, with no encoder or
 * controller involved. take() brings the start and end of a file, takeProgress() the totals behind
 * the row of waiting files, and updatePercents() compares a temporary MP3's size on disk with the
 * size expected. The helpers started() and ended() build the same name and temporary path for a
 * file, so that its end belongs to its start.
 */
#include "ui/run_file_model.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "engine/run/run_events.h"
#include "engine/run/run_progress.h"
#include "tests/helpers/heap_in_use.h"

using namespace Qt::StringLiterals;
using Kind = RunEvent::Kind;

namespace {

RunEvent started(const QString &name, quint64 expectedBytes = 0)
{
    return {.kind = Kind::Started,
            .file = name,
            .mp3 = u"Title of "_s + name,
            .path = "/t/.cantorel-" + name.toUtf8() + ".mp3",
            .bytes = expectedBytes};
}

// Serves good and bad ends alike, so the output holds an error line even for a file that landed.
// The 1500 ms are what the time column shows as "1.5 s".
RunEvent ended(Kind kind, const QString &name, const QString &reason = {})
{
    return {.kind = kind,
            .file = name,
            .text = reason,
            .path = "/t/.cantorel-" + name.toUtf8() + ".mp3",
            .output = "line one\nError writing mp3 output\n",
            .elapsedMs = 1500};
}

// Each row as "NAME: STATE", or with `mp3s` "NAME > MP3: STATE".
QStringList rows(const RunFileModel &model, bool mp3s = false)
{
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row) {
        QString name = model.index(row, RunFileModel::NameColumn).data().toString();
        if (mp3s)
            name += u" > "_s + model.index(row, RunFileModel::Mp3Column).data().toString();
        shown.append(name + u": "_s
                     + model.index(row, RunFileModel::StateColumn).data().toString());
    }
    return shown;
}

} // namespace

class TestRunFileModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statesFollowTheRun();
    void percentFromTheTemporarysSize();
    void memoryStaysFlat();
};

void TestRunFileModel::statesFollowTheRun()
{
    RunFileModel model;
    RunProgress progress;
    progress.total = 6;
    model.take(started(u"a.wav"_s));
    model.take(started(u"b.wav"_s));
    model.take(started(u"c.wav"_s));
    model.take({.kind = Kind::UpToDate, .file = u"d.wav"_s});
    // The waiting row is the total less those started: 6 - 3 gives "3 more files" here, and 6 - 5
    // gives "1 more file", in the singular, further down.
    progress.started = 3;
    model.takeProgress(progress);
    QCOMPARE(rows(model),
             (QStringList{u"a.wav: encoding"_s, u"b.wav: encoding"_s, u"c.wav: encoding"_s,
                          u"d.wav: up to date"_s, u"3 more files: waiting"_s}));

    // b.wav ends before a.wav, though it started later, so each end has to find its own row and
    // not simply the oldest.
    model.take(ended(Kind::Landed, u"b.wav"_s));
    model.take(ended(Kind::Failed, u"a.wav"_s, u"exit code 1"_s));
    model.take(ended(Kind::WaveKept, u"c.wav"_s));
    // Failed before its encoder started: no temporary, a row of its own.
    model.take({.kind = Kind::Failed, .file = u"e.wav"_s, .text = u"unsafe MP3 name"_s});
    progress.started = 5;
    model.takeProgress(progress);
    // Failures come first, in the order they failed, then the other ended files in the order they
    // ended (d, b, c), and the waiting row last.
    QCOMPARE(rows(model),
             (QStringList{u"a.wav: failed: exit code 1"_s, u"e.wav: failed: unsafe MP3 name"_s,
                          u"d.wav: up to date"_s, u"b.wav: done"_s, u"c.wav: stopped"_s,
                          u"1 more file: waiting"_s}));
    // Each MP3 named as the run named it, beside its wave, through to its end.
    QCOMPARE(
        rows(model, true).mid(0, 5),
        (QStringList{u"a.wav > Title of a.wav: failed: exit code 1"_s,
                     u"e.wav > : failed: unsafe MP3 name"_s, u"d.wav > : up to date"_s,
                     u"b.wav > Title of b.wav: done"_s, u"c.wav > Title of c.wav: stopped"_s}));
    const QModelIndex failed = model.index(0, RunFileModel::NameColumn);
    QCOMPARE(failed.data(RunFileModel::ReasonRole).toString(), u"exit code 1"_s);
    QVERIFY(failed.data(RunFileModel::OutputRole).toByteArray().contains("Error writing"));
    // Row 3 is b.wav, after the two failures and d.wav.
    QCOMPARE(model.index(3, RunFileModel::TimeColumn).data().toString(), u"1.5 s"_s);

    // The waiting row comes from the progress and not from a file, and it must go as well: 0 rows
    // are left, not 1.
    model.clear();
    QCOMPARE(model.rowCount(), 0);
}

void TestRunFileModel::percentFromTheTemporarysSize()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray temporary = QFile::encodeName(dir.filePath(u".cantorel-x.mp3"_s));
    RunFileModel model;
    model.take({.kind = Kind::Started, .file = u"x.wav"_s, .path = temporary, .bytes = 1000});
    // No size is expected for this one and its path is never written, so it stays without a
    // percentage throughout.
    model.take({.kind = Kind::Started, .file = u"unknown.wav"_s, .path = temporary + "2"});
    const auto state = [&model](int row) {
        return model.index(row, RunFileModel::StateColumn).data().toString();
    };

    // Not written yet: busy, as where no length is known.
    model.updatePercents();
    QCOMPARE(state(0), u"encoding"_s);
    QFile file(QFile::decodeName(temporary));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(420, 'x'));
    // QFile buffers what is written, while the model can see only what has reached the file;
    // without the flush it could still find it empty. The 420 bytes of 1000 expected then give 42
    // %.
    file.flush();
    model.updatePercents();
    QCOMPARE(state(0), u"encoding, 42 %"_s);
    QCOMPARE(state(1), u"encoding"_s);
    // An MP3 larger than foreseen is not done before it is proven.
    file.write(QByteArray(2000, 'x'));
    file.flush();
    // The file now has 420 + 2000 = 2420 bytes, which would be 242 % of the 1000 expected; the
    // model stops at 99.
    model.updatePercents();
    QCOMPARE(state(0), u"encoding, 99 %"_s);
}

void TestRunFileModel::memoryStaysFlat()
{
    RunFileModel model;
    // Measured once the model exists, so that the difference shows what the events add to it.
    const qint64 before = heapInUse();
    for (int i = 0; i < 100000; ++i) {
        const QString name = u"take%1.wav"_s.arg(i);
        model.take(started(name));
        // The failures are i = 0, 1000, up to 99000, which makes 100. Of the 99,900 that land,
        // only the latest RecentFiles keep a row, and no progress is taken, so there is no waiting
        // row to count.
        model.take(ended(i % 1000 == 0 ? Kind::Failed : Kind::Landed, name, u"exit code 1"_s));
    }
    // The latest that ended well, and every failure.
    QCOMPARE(model.rowCount(), int(RunFileModel::RecentFiles) + 100);
    // 99999 % 1000 is 999, so this file landed, and as the newest it stands last, below the
    // failures.
    QCOMPARE(model.index(model.rowCount() - 1, 0).data().toString(), u"take99999.wav"_s);
    // Rows shown are not all it could hold: 300 entries take some tens of kilobytes, 100,000
    // would take megabytes.
    const qint64 held = heapInUse() - before;
    QVERIFY2(held < 1024 * 1024, qPrintable(u"The model holds %1 bytes more"_s.arg(held)));
}

QTEST_MAIN(TestRunFileModel)
#include "tst_run_file_model.moc"
