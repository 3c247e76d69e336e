/*
 * Turns a run's events into the words of its status line and sorts them for displays that show
 * only some. statusText builds the sentence, hasWords tells which kinds have none, and statusKind
 * gives the group. The three switch on the same kinds separately and share no table, so a new kind
 * has to be considered in each.
 */
#include "engine/run/run_events.h"

using namespace Qt::StringLiterals;

QString statusText(const RunEvent &event)
{
    switch (event.kind) {
    case RunEvent::Kind::Queueing:
        return u"Queueing directories for later encoding."_s;
    case RunEvent::Kind::LookingUpName:
        return u"Looking up name for MP3 file."_s;
    case RunEvent::Kind::UpToDate:
        return u"Skipping "_s + event.file + u": MP3 is up to date"_s;
    case RunEvent::Kind::Encoding: {
        // Made for every file, so put together directly rather than through arg().
        QString text;
        // The fixed pieces take 21 characters, which leaves 19 for the digits of the two numbers;
        // longer ones only cost a reallocation.
        text.reserve(40 + event.file.size() + event.mp3.size());
        text.append(u"Encoding "_s)
            .append(event.file)
            .append(u" into "_s)
            .append(event.mp3)
            .append(u" - ("_s)
            .append(QString::number(event.number));
        // Until the count is in, the text ends in "(3)"; afterwards in "(3/12)".
        if (event.total)
            text.append(u'/').append(QString::number(*event.total));
        return text.append(u')');
    }
    case RunEvent::Kind::Deleting:
        return u"Deleting "_s + event.file;
    case RunEvent::Kind::AlbumCommand:
        return u"Running the album command for "_s + event.file;
    case RunEvent::Kind::WaveKeptUnproven:
        return u"Kept "_s + event.file + u": "_s + event.text;
    case RunEvent::Kind::LoudnessNotMeasured:
        return event.file + u": "_s + event.text + u"; its MP3 gets no ReplayGain tags."_s;
    case RunEvent::Kind::LeftoversRemoved:
        // The directory comes in `text`. It is filled in together with the plural ending, so a
        // "%1" in its name is not taken for a place marker.
        return u"Removed %1 leftover temporary file%2 in %3."_s.arg(event.number)
            .arg(event.number == 1 ? u""_s : u"s"_s, event.text);
    case RunEvent::Kind::LeftoverLockIgnored:
        return u"Ignored a read lock that someone else holds on %1 dead run%2 lock file in %3."_s
            .arg(event.number == 1 ? u"a"_s : QString::number(event.number),
                 event.number == 1 ? u"'s"_s : u"s'"_s, event.text);
    case RunEvent::Kind::TemplateProblem:
    case RunEvent::Kind::Ended:
        return event.text;
    case RunEvent::Kind::NoRoomLeft:
        return u"No space left on %1: no further file starts."_s.arg(event.text);
    case RunEvent::Kind::Stopping:
        return u"Waiting for current job to finish before stopping."_s;
    // These must stay the same kinds that hasWords turns down. An Ended event may also give an
    // empty text, although hasWords accepts its kind.
    case RunEvent::Kind::Started:
    case RunEvent::Kind::Landed:
    case RunEvent::Kind::WaveKept:
    case RunEvent::Kind::Failed:
        return {};
    }
    // The switch has no default, so a compiler can warn of a kind left out; only a value outside
    // the enumerators gets here.
    return event.text;
}

bool hasWords(RunEvent::Kind kind)
{
    return kind != RunEvent::Kind::Started && kind != RunEvent::Kind::Landed
           && kind != RunEvent::Kind::WaveKept && kind != RunEvent::Kind::Failed;
}

StatusKind statusKind(RunEvent::Kind kind)
{
    switch (kind) {
    case RunEvent::Kind::Queueing:
    case RunEvent::Kind::LookingUpName:
    case RunEvent::Kind::UpToDate:
    case RunEvent::Kind::LeftoversRemoved:
    case RunEvent::Kind::LeftoverLockIgnored:
        return StatusKind::Routine;
    case RunEvent::Kind::Encoding:
    case RunEvent::Kind::Deleting:
    case RunEvent::Kind::AlbumCommand:
    case RunEvent::Kind::Started:
    case RunEvent::Kind::Landed:
    case RunEvent::Kind::WaveKept:
        return StatusKind::FileStep;
    // Failed lands here too, though it has no words, and so does a new kind that is not listed
    // above.
    default:
        return StatusKind::Other;
    }
}
