#include "engine/run/encoding_run_private.h"

using namespace Qt::StringLiterals;

// A slot of this run with no encoder in it; a window's earlier run may have made more slots
// than this one may use.
EncoderSlot *EncodingRun::Private::freeSlot()
{
    const auto usable = std::min(slots.size(), std::size_t(qMax(1, options.jobs)));
    for (std::size_t i = 0; i < usable; ++i) {
        if (!slots[i].isBusy())
            return &slots[i];
    }
    return nullptr;
}

int EncodingRun::Private::busySlots() const
{
    int busy = 0;
    for (const EncoderSlot &slot : slots)
        busy += slot.isBusy() ? 1 : 0;
    return busy;
}

// Starts files in walk order while a slot is free; the walk goes on from the event loop when an
// encoder ends.
void EncodingRun::Private::advance()
{
    startDueAlbumCommands();
    int dryRunFiles = 0;
    for (;;) {
        // A dry run starts nothing, so it needs no slot.
        EncoderSlot *slot = options.dryRun ? nullptr : freeSlot();
        if (!slot && !options.dryRun)
            return;
        // While the count is on its way, one encoder works and the others wait for its sizes,
        // briefly: on a local disk it is in within milliseconds, and the longest waves then
        // start first instead of after a round of short ones.
        if (slot && countPending && countWait.isActive() && busySlots() > 0)
            return;
        if (options.dryRun && ++dryRunFiles > DryRunFilesPerTurn) {
            QTimer::singleShot(0, q, [this] { advance(); });
            return;
        }
        if (slot && !stopRequested) {
            if (const std::optional<SizedWave> wave = startOrder.takeAhead()) {
                startAhead(*wave, slot);
                continue;
            }
        }
        if (current && current->nextWaveFile < current->listing.waveFiles.size()) {
            // Read through at(): the names are shared with the frame's DirectoryNames, and the
            // writable operator[] would copy them all first.
            const QByteArray &waveName = current->listing.waveFiles.at(current->nextWaveFile++);
            // Nothing starts ahead of a dry run's walk.
            if (slot)
                startOrder.walked(current->path, waveName);
            beginFile(*current, waveName, slot);
            continue;
        }
        if (!enterNextDirectory())
            break;
    }
    walkEnded = true;
    finishWhenDone();
}

// Makes the walk's next directory the one whose files are handed out; false at the walk's end.
bool EncodingRun::Private::enterNextDirectory()
{
    if (current)
        directoryWalked(*current);
    current.reset();
    if (stopRequested || !walk) {
        endWalk();
        return false;
    }
    while (std::optional<TreeWalk::Directory> visited = walk->next()) {
        if (!visited->listing.readable) {
            ++summary.unreadableDirectories;
            Q_EMIT q->directoryUnreadable(withoutTrailingSlash(visited->path));
            continue;
        }
        for (qsizetype i = 0; i < visited->listing.subdirectories.size(); ++i)
            report({.kind = RunEvent::Kind::Queueing});
        enterFrame(current, std::move(visited->path), std::move(visited->listing),
                   std::move(visited->descriptor));
        return true;
    }
    endWalk();
    return false;
}

// Makes `frame` the directory at `path` with `listing`, its MP3 directory and its names to hand
// out: the walk's next directory and one named ahead of the walk are named alike.
void EncodingRun::Private::enterFrame(std::optional<Frame> &frame, QByteArray path,
                                      DirectoryListing listing, SharedDescriptor descriptor)
{
    Frame &entered = frame.emplace();
    entered.descriptor = std::move(descriptor);
    entered.mp3Directory = mp3DirectoryFor(rootPath, options.outputDirectory, path);
    entered.path = std::move(path);
    entered.listing = std::move(listing);
    entered.names.emplace(entered.mp3Directory, entered.listing.waveFiles,
                          options.outputDirectory.isEmpty() ? &entered.listing.mp3Names : nullptr);
}

void EncodingRun::Private::counted(const WaveCount &found)
{
    countPending = false;
    totalKnown = true;
    waveTotal = found.waveFiles;
    waveBytesTotal = found.waveBytes;
    summary.counted = found.waveFiles;
    startOrder.setLargest(found.largest);
    countWait.stop();
    reportProgress();
    if (walk)
        advance();
    finishWhenDone();
}

// Names `wave` as the walk will when it reaches it (every wave before it in its directory is
// named first, in order) and starts it now; the walk then passes it by.
void EncodingRun::Private::startAhead(const SizedWave &wave, EncoderSlot *slot)
{
    if (ahead && ahead->path == wave.directory && ahead->nextWaveFile > 0
        && listingOrderLess(ahead->listing.waveFiles.at(ahead->nextWaveFile - 1), wave.waveName)) {
        // Further on in the directory named last: its names so far still hold.
    } else {
        ahead.reset();
        // Reached from the root as the walk reaches it: a directory put in its place since the
        // count went by, by a link, is not entered.
        if (!rootDescriptor || !wave.directory.startsWith(rootPath))
            return;
        SharedDescriptor descriptor = shareDescriptor(openDirectoryBeneath(
            rootDescriptor->get(), QByteArrayView(wave.directory).sliced(rootPath.size())));
        DirectoryListing listing =
            listDirectory(descriptor ? descriptor->get() : -1, Subdirectories::Skip);
        if (!listing.readable)
            return; // the walk will say so when it comes there
        enterFrame(ahead, wave.directory, std::move(listing), std::move(descriptor));
    }
    Frame &frame = *ahead;
    const qsizetype at = frame.listing.waveFiles.indexOf(wave.waveName, frame.nextWaveFile);
    if (at < 0)
        return; // gone since the count: the walk goes by what is there when it comes
    for (; frame.nextWaveFile < at; ++frame.nextWaveFile) {
        const QByteArray &before = frame.listing.waveFiles.at(frame.nextWaveFile);
        frame.names->claim(before, listTitleFor(options, frame.path, before));
    }
    ++frame.nextWaveFile;
    startOrder.startedAhead(wave.path());
    beginFile(frame, wave.waveName, slot);
}

// Names the file, builds its command and starts it in `slot` (none in a dry run).
void EncodingRun::Private::beginFile(Frame &frame, const QByteArray &waveName, EncoderSlot *slot)
{
    const QByteArray &directory = frame.path;
    if (options.useTranslation && options.fileTexts)
        report({.kind = RunEvent::Kind::LookingUpName});
    const std::optional<QString> listTitle = listTitleFor(options, directory, waveName);
    if (stopRequested) {
        endWalk();
        return;
    }
    if (!(ahead && &frame == &*ahead) && startOrder.passBy(directory, waveName)) {
        // Named again, so that the names after it come out as they did; but started once.
        frame.names->claim(waveName, listTitle);
        return;
    }
    const FilePlan plan =
        planFile(options, *frame.names, directory, frame.mp3Directory, waveName, listTitle);
    if (plan.step == FilePlan::Step::Fail) {
        ++summary.failedBeforeStart;
        fail(waveName, plan.failure);
        return;
    }
    if (plan.step == FilePlan::Step::Skip) {
        if (AlbumDirectory *album = albumOf(frame))
            album->tracks.push_back({directory + waveName, plan.mp3Name, {}});
        ++summary.skipped;
        report({.kind = RunEvent::Kind::UpToDate, .file = displayPath(waveName)});
        return;
    }

    startPlanned(frame, waveName, plan, listTitle, slot);
}

// Starts the file whose MP3 name `plan` has claimed (in a dry run: reports its line).
void EncodingRun::Private::startPlanned(Frame &frame, const QByteArray &waveName,
                                        const FilePlan &plan,
                                        const std::optional<QString> &listTitle, EncoderSlot *slot)
{
    const QByteArray &directory = frame.path;
    ++summary.handedToEncoder;
    if (options.fileTexts) {
        report({.kind = RunEvent::Kind::Encoding,
                .file = displayPath(waveName),
                .mp3 = displayPath(plan.mp3Name),
                .number = summary.handedToEncoder,
                .total = totalKnown ? std::optional(waveTotal) : std::nullopt});
    }

    if (!templateWords.ok()) {
        report({.kind = RunEvent::Kind::TemplateProblem, .text = templateWords.error});
        fail(waveName, u"cannot start"_s);
        return;
    }
    if (plan.step == FilePlan::Step::Start && !frame.mp3Descriptor) {
        if (const QString problem = openMp3Directory(frame); !problem.isEmpty()) {
            // Else every later file of the directory would fail alike.
            if (volumeIsFull(frame.mp3Directory))
                recordOutOfRoom(waveName, frame.mp3Directory, problem);
            else
                fail(waveName, problem);
            return;
        }
    }
    if (plan.step == FilePlan::Step::DryRun) {
        if (!options.jobLineWords.isEmpty()) {
            dryRunCommand = options.jobLineWords;
            if (options.writeTags) {
                // Counted now, while every wave of the directory is still there.
                if (!frame.trackTotal)
                    frame.trackTotal = trackTotalFor(options, directory, frame.listing.waveFiles);
                dryRunCommand << "--track-total="
                                     + QByteArray::number(frame.trackTotal->value_or(0));
            }
            dryRunCommand << directory + waveName << frame.mp3Directory + plan.mp3Name;
            Q_EMIT q->commandReady(dryRunCommand);
            return;
        }
        // Its lines are run by hand, with no rename after them: they name the MP3 itself.
        setWaveTemplateValues(dryRunValues, options, tags, directory, waveName, frame.mp3Directory,
                              plan.mp3Name, listTitle);
        ExpandTemplateWordsInto(dryRunCommand, templateWords, dryRunValues);
        Q_EMIT q->commandReady(dryRunCommand);
        // The directory's album command, printed after its last file, names the MP3s they write.
        if (AlbumDirectory *album = albumOf(frame)) {
            album->tracks.push_back({directory + waveName, plan.mp3Name, {}});
            album->written = true;
        }
        return;
    }
    if (const QString problem = claimMp3Directory(frame); !problem.isEmpty()) {
        if (volumeIsFull(frame.mp3Directory))
            recordOutOfRoom(waveName, frame.mp3Directory, problem);
        else
            fail(waveName, problem);
        return;
    }
    const TemplateValues target = waveTemplateValues(options, tags, directory, waveName,
                                                     frame.mp3Directory, plan.mp3Name, listTitle);
    std::optional<Mp3Tags> mp3Tags;
    if (options.writeTags) {
        if (!frame.trackTotal && options.trackTotal) {
            frame.trackTotal.emplace(*options.trackTotal > 0 ? options.trackTotal
                                                             : std::optional<int>());
        }
        if (!frame.trackTotal)
            frame.trackTotal = trackTotalFor(options, directory, frame.listing.waveFiles);
        mp3Tags = mp3TagsFrom(target, *frame.trackTotal);
    }
    EncodingJob job(target, std::move(mp3Tags));
    if (const QString problem =
            job.prepare({frame.descriptor, frame.mp3Descriptor, frame.ownership->workspace()},
                        plan.wave, summary.handedToEncoder);
        !problem.isEmpty()) {
        fail(waveName, problem);
        return;
    }
    const QList<QByteArray> arguments = job.arguments(templateWords);
    Q_EMIT q->commandReady(arguments);
    // What its MP3 should come to, for a view of how far it has got.
    const quint64 expectedBytes =
        job.waveSeconds() ? quint64(*job.waveSeconds() * options.bitrate.toDouble() / 8) : 0;
    const QByteArray temporaryPath = job.temporaryPath();
    // Read beside the encoder, which takes far longer, the wave costs the run no time of its own.
    if (options.replayGain != ReplayGainMode::Off) {
        // The file is encoded all the same; the measurement refuses it as well.
        if (const QString refusal = loudnessRefusal(job.openWavePath()); !refusal.isEmpty()) {
            report({.kind = RunEvent::Kind::LoudnessNotMeasured,
                    .file = displayPath(waveName),
                    .text = refusal});
        }
        job.startMeasuringLoudness();
    }
    if (AlbumDirectory *album = albumOf(frame)) {
        ++album->encoding;
        // Only album gain measures ahead; an album command waits for the files alone.
        if (writesAlbumGain())
            album->measuring.push_back(
                {{job.wavePath(), job.mp3Name(), std::nullopt}, job.loudness()});
    }
    slot->runner()->setInheritedDescriptors(job.inheritedDescriptors());
    slot->take(std::move(job), frame.ownership, clock.elapsed());
    slot->runner()->start(arguments);
    report({.kind = RunEvent::Kind::Started,
            .file = displayPath(waveName),
            .mp3 = displayPath(plan.mp3Name),
            .number = summary.handedToEncoder,
            .path = temporaryPath,
            .bytes = expectedBytes});
    lastStarted = displayPath(waveName);
    reportProgress();
}

// Opens the frame's MP3 directory: the directory itself, or its place in the output tree, made
// where it is missing, from the tree's root without following a link. An empty text, or why no
// MP3 can go there.
QString EncodingRun::Private::openMp3Directory(Frame &frame)
{
    if (!outputRoot) {
        frame.mp3Descriptor = frame.descriptor;
        return {};
    }
    frame.mp3Descriptor = shareDescriptor(makeDirectoriesBeneath(
        outputRoot->get(), QByteArrayView(frame.path).sliced(rootPath.size())));
    if (frame.mp3Descriptor)
        return {};
    return withError(u"cannot create the MP3's directory"_s, errno);
}

// Takes this run's claim on the temporaries of the frame's MP3 directory, once, before the first
// encoder writes one there. An empty text, or why no encoder may write there.
QString EncodingRun::Private::claimMp3Directory(Frame &frame)
{
    if (frame.ownership)
        return {};
    DirectoryClaims::Claim claim = claims.claim(frame.mp3Descriptor);
    frame.ownership = std::move(claim.ownership);
    reportLeftovers(claim.leftovers, frame.mp3Directory);
    return claim.problem;
}

void EncodingRun::Private::reportLeftovers(const LeftoverCleanup &leftovers,
                                           const QByteArray &directory)
{
    const QString shown = displayPath(withoutTrailingSlash(directory));
    if (leftovers.removed > 0) {
        report(
            {.kind = RunEvent::Kind::LeftoversRemoved, .text = shown, .number = leftovers.removed});
    }
    if (leftovers.readLocksIgnored > 0) {
        report({.kind = RunEvent::Kind::LeftoverLockIgnored,
                .text = shown,
                .number = leftovers.readLocksIgnored});
    }
}
